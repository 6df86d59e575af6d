// The thread that lets go of renamed files' old texts: every old text
// handed over is let go of (closed) by the time the run waits for them or
// finishes, and without the thread, or past its room, each is let go of at
// once.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/old_text_releaser.h"

namespace {

// Old texts that are the write ends of pipes: the read end sees the end of
// the file once its old text has been let go of.
class pipes_as_old_texts {
  public:
    ~pipes_as_old_texts() {
        for (int end : read_ends_) {
            ::close(end);
        }
    }

    int make() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(0, ::pipe2(ends, O_CLOEXEC | O_NONBLOCK));
        read_ends_.push_back(ends[0]);
        return ends[1];
    }

    // How many of the old texts made are let go of.
    std::size_t let_go() const {
        std::size_t count = 0;
        for (int end : read_ends_) {
            char byte = 0;
            count += ::read(end, &byte, 1) == 0 ? 1 : 0;
        }
        return count;
    }

  private:
    std::vector<int> read_ends_;
};

TEST(old_text_releaser, every_old_text_handed_over_is_let_go_of_by_the_wait_and_the_finish) {
    pipes_as_old_texts old_texts;
    texeol::old_text_releaser releaser;
    releaser.start(8);
    // More than its room: those past it are let go of as they are handed
    // over.
    for (int i = 0; i < 40; ++i) {
        releaser.let_go(old_texts.make());
    }
    releaser.wait_until_all_let_go();
    EXPECT_EQ(40u, old_texts.let_go());

    for (int i = 0; i < 8; ++i) {
        releaser.let_go(old_texts.make());
    }
    releaser.finish();
    EXPECT_EQ(48u, old_texts.let_go());
    // Finished: an old text is let go of where it is handed over.
    releaser.let_go(old_texts.make());
    EXPECT_EQ(49u, old_texts.let_go());
}

// Lets go of an old text as the platform does, but on the releaser's
// thread only once the test opens the gate: until then that thread is held
// at its first.
std::mutex gate_lock;
std::condition_variable gate_changed;
bool gate_open = false;
std::thread::id test_thread;
int held_at_the_gate = 0;

void let_go_behind_the_gate(int old_text) {
    if (std::this_thread::get_id() != test_thread) {
        std::unique_lock<std::mutex> guard(gate_lock);
        ++held_at_the_gate;
        gate_changed.notify_all();
        gate_changed.wait(guard, [] { return gate_open; });
    }
    texeol::let_go_of_old_text(old_text);
}

// The room bounds the old texts held, those its thread is letting go of
// among them: past it, each is let go of as it is handed over.
TEST(old_text_releaser, past_its_room_an_old_text_is_let_go_of_as_it_is_handed_over) {
    test_thread = std::this_thread::get_id();
    pipes_as_old_texts old_texts;
    texeol::old_text_releaser releaser(let_go_behind_the_gate);
    releaser.start(4);
    releaser.let_go(old_texts.make());
    {
        std::unique_lock<std::mutex> guard(gate_lock);
        gate_changed.wait(guard, [] { return held_at_the_gate == 1; });
    }
    // One held by the thread, three waiting, six let go of at once.
    for (int i = 0; i < 9; ++i) {
        releaser.let_go(old_texts.make());
    }
    EXPECT_EQ(6u, old_texts.let_go()) << "the room held more than 4, or fewer";
    {
        std::lock_guard<std::mutex> guard(gate_lock);
        gate_open = true;
    }
    gate_changed.notify_all();
    releaser.wait_until_all_let_go();
    EXPECT_EQ(10u, old_texts.let_go());
}

TEST(old_text_releaser, without_its_thread_an_old_text_is_let_go_of_at_once) {
    pipes_as_old_texts old_texts;
    texeol::old_text_releaser never_started;
    never_started.let_go(old_texts.make());
    EXPECT_EQ(1u, old_texts.let_go());
    never_started.wait_until_all_let_go();

    texeol::old_text_releaser without_room;
    without_room.start(0);
    without_room.let_go(old_texts.make());
    EXPECT_EQ(2u, old_texts.let_go());
}

}  // namespace
