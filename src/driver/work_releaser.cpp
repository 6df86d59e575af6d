/*
 * Passes works to a second thread that destroys them. let_go() queues a work under lock_, and
 * run() swaps the whole queue out and destroys it with the lock released, so queuing need not wait
 * for that. Before start() succeeds and after finish(), let_go() destroys the work itself.
 */
#include "driver/work_releaser.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/signals/interrupts.h"

namespace texeol {

work_releaser::~work_releaser() {
    finish();
}

void work_releaser::start(std::size_t room) {
    if (room == 0) {
        return;
    }
    try {
        waiting_.reserve(room);
        releasing_.reserve(room);
        thread_ = std::thread([this] { run(); });
    } catch (const std::bad_alloc&) {
        // No thread: every work is let go of where it is handed over.
    } catch (const std::system_error&) {
        // The same.
    }
}

void work_releaser::let_go(std::unique_ptr<file_work> work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (thread_.joinable() && waiting_.size() < waiting_.capacity()) {
            waiting_.push_back(std::move(work));
        }
    }
    // Null means the queue took the work; otherwise the parameter still owns it and destroys it as
    // the call ends, outside the lock.
    if (work == nullptr) {
        handed_over_.notify_one();
    }
}

void work_releaser::wait_until_all_let_go() {
    std::unique_lock<std::mutex> guard(lock_);
    all_let_go_.wait(guard, [this] { return waiting_.empty() && !releasing_now_; });
}

void work_releaser::finish() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        finishing_ = true;
    }
    handed_over_.notify_one();
    thread_.join();
}

void work_releaser::run() {
    leave_interrupts_to_the_main_thread();
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        releasing_now_ = false;
        if (waiting_.empty()) {
            all_let_go_.notify_all();
        }
        handed_over_.wait(guard, [this] { return finishing_ || !waiting_.empty(); });
        // Empty here means finishing_ is set; works queued before finish() are released first.
        if (waiting_.empty()) {
            return;
        }
        // Swapped, not copied: both keep their room.
        std::swap(waiting_, releasing_);
        // Set before unlocking, or wait_until_all_let_go() could see an empty queue while works
        // are still being released.
        releasing_now_ = true;
        guard.unlock();
        releasing_.clear();
        guard.lock();
    }
}

}  // namespace texeol
