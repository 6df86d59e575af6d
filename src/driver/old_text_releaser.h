// Lets go of the old texts of files the run has renamed, on a thread of its
// own. Once renamed, an old text has no name, and the close that lets go of
// it frees its blocks: made on the thread that renames, it came after each
// rename; made here, it overlaps the renames that follow.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "convert/commit_group.h"
#include "platform/replace/replacement.h"

namespace texeol {

class old_text_releaser final : public old_text_sink {
  public:
    // Lets go of each old text by `let_go_of` (the platform's own but in
    // tests).
    explicit old_text_releaser(void (*let_go_of)(int) = let_go_of_old_text)
        : let_go_of_(let_go_of) {}
    ~old_text_releaser() override;
    old_text_releaser(const old_text_releaser&) = delete;
    old_text_releaser& operator=(const old_text_releaser&) = delete;

    // Starts the thread, with room for `room` old texts waiting for it
    // (each holds a descriptor, which the run counts). Without room,
    // memory or a thread, every old text is let go of where it is handed
    // over.
    void start(std::size_t room);
    // Hands the old text over, or, when none more can wait, lets go of it
    // now. Takes no memory: the commit that hands it over may not.
    void let_go(int old_text) override;
    // Waits until every old text handed over is let go of: the room on the
    // disk that they took is free again.
    void wait_until_all_let_go();
    // Lets go of every old text handed over and ends the thread; from here
    // on every old text is let go of where it is handed over.
    void finish();

  private:
    void run();

    void (*let_go_of_)(int);
    std::mutex lock_;
    std::condition_variable handed_over_;
    std::condition_variable all_let_go_;
    // Guarded by `lock_`: the old texts waiting, and how many are handed
    // over and not yet let go of (those waiting and those the thread lets
    // go of now), within the room, which bounds the descriptors they hold.
    std::vector<int> waiting_;
    std::size_t held_ = 0;
    std::size_t room_ = 0;
    bool finishing_ = false;
    // The thread's own: the old texts it lets go of now.
    std::vector<int> releasing_;
    std::thread thread_;
};

}  // namespace texeol
