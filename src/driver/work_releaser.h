// Lets go of the work of files the run has renamed and reported, on a
// thread of its own. What that work still holds is mostly the old text's
// last descriptor, whose close frees the old text's blocks: done on the
// thread that commits, it came after each rename; done here, it overlaps
// the renames that follow.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "convert/commit_group.h"
#include "convert/file_work.h"

namespace texeol {

class work_releaser final : public finished_work_sink {
  public:
    work_releaser() = default;
    ~work_releaser() override;
    work_releaser(const work_releaser&) = delete;
    work_releaser& operator=(const work_releaser&) = delete;

    // Starts the thread, with room for `room` works waiting for it (each
    // holds descriptors, which the run counts). Without room, memory or a
    // thread, every work is let go of where it is handed over.
    void start(std::size_t room);
    // Hands the work over, or, when none can wait, lets go of it now. Takes
    // no memory: the commit that hands it over may not.
    void let_go(std::unique_ptr<file_work> work) override;
    // Waits until every work handed over is let go of: the room on the
    // disk that their old texts took is free again.
    void wait_until_all_let_go();
    // Lets go of every work handed over and ends the thread; from here on
    // every work is let go of where it is handed over.
    void finish();

  private:
    void run();

    std::mutex lock_;
    std::condition_variable handed_over_;
    std::condition_variable all_let_go_;
    // Guarded by `lock_`: the works waiting, within their reserved room,
    // and whether the thread is letting go of others.
    std::vector<std::unique_ptr<file_work>> waiting_;
    bool releasing_now_ = false;
    bool finishing_ = false;
    // The thread's own: the works it lets go of now.
    std::vector<std::unique_ptr<file_work>> releasing_;
    std::thread thread_;
};

}  // namespace texeol
