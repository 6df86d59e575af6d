// The releaser that lets go of renamed files' work off the main thread:
// every work handed over is let go of (its old text closed) by the time the
// run waits for them or finishes, and without its thread each is let go of
// at once.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "convert/file_work.h"
#include "driver/work_releaser.h"

namespace {

// Works whose old text is the write end of a pipe of their own: the read
// end sees the end of the file once the work has been let go of.
class works_with_pipes {
  public:
    ~works_with_pipes() {
        for (int end : read_ends_) {
            ::close(end);
        }
    }

    std::unique_ptr<texeol::file_work> make() {
        int ends[2];
        EXPECT_EQ(0, ::pipe2(ends, O_CLOEXEC | O_NONBLOCK));
        read_ends_.push_back(ends[0]);
        auto work = std::make_unique<texeol::file_work>("a.tex", settings_);
        work->held.original.old_text = ends[1];
        return work;
    }

    // How many of the works made are let go of.
    std::size_t let_go() const {
        std::size_t count = 0;
        for (int end : read_ends_) {
            char byte = 0;
            count += ::read(end, &byte, 1) == 0 ? 1 : 0;
        }
        return count;
    }

  private:
    texeol::run_settings settings_;
    std::vector<int> read_ends_;
};

TEST(work_releaser, every_work_handed_over_is_let_go_of_by_the_wait_and_the_finish) {
    works_with_pipes works;
    texeol::work_releaser releaser;
    releaser.start(8);
    // More than its room: those past it are let go of as they are handed over.
    for (int i = 0; i < 40; ++i) {
        releaser.let_go(works.make());
    }
    releaser.wait_until_all_let_go();
    EXPECT_EQ(40u, works.let_go());

    for (int i = 0; i < 8; ++i) {
        releaser.let_go(works.make());
    }
    releaser.finish();
    EXPECT_EQ(48u, works.let_go());
    // Finished: a work is let go of where it is handed over.
    releaser.let_go(works.make());
    EXPECT_EQ(49u, works.let_go());
}

TEST(work_releaser, without_its_thread_a_work_is_let_go_of_at_once) {
    works_with_pipes works;
    texeol::work_releaser never_started;
    never_started.let_go(works.make());
    EXPECT_EQ(1u, works.let_go());
    never_started.wait_until_all_let_go();

    texeol::work_releaser without_room;
    without_room.start(0);
    without_room.let_go(works.make());
    EXPECT_EQ(2u, works.let_go());
}

}  // namespace
