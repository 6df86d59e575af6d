/*
 * Callers push descriptors onto a waiting list under the lock; the thread swaps that list for its
 * own empty one and lets go of the batch with the lock released. One count, of what is handed over
 * and not yet let go of, both limits the list and tells waiters when it is drained. With the list
 * full, not started or finishing, the caller does the work itself.
 */
#include "driver/old_text_releaser.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/signals/interrupts.h"

namespace texeol {

old_text_releaser::~old_text_releaser() {
    finish();
}

void old_text_releaser::start(std::size_t room) {
    if (room == 0) {
        return;
    }
    try {
        waiting_.reserve(room);
        releasing_.reserve(room);
        thread_ = std::thread([this] { run(); });
        // Set last: if the thread cannot be made, the room stays 0 and let_go queues nothing.
        room_ = room;
    } catch (const std::bad_alloc&) {
        // No thread: every old text is let go of where it is handed over.
    } catch (const std::system_error&) {
        // The same.
    }
}

void old_text_releaser::let_go(int old_text) {
    bool handed_over = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!finishing_ && held_ < room_) {
            waiting_.push_back(old_text);
            ++held_;
            handed_over = true;
        }
    }
    if (handed_over) {
        handed_over_.notify_one();
    } else {
        let_go_of_(old_text);
    }
}

void old_text_releaser::wait_until_all_let_go() {
    std::unique_lock<std::mutex> guard(lock_);
    all_let_go_.wait(guard, [this] { return held_ == 0; });
}

void old_text_releaser::finish() {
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

void old_text_releaser::run() {
    leave_interrupts_to_the_main_thread();
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (held_ == 0) {
            all_let_go_.notify_all();
        }
        handed_over_.wait(guard, [this] { return finishing_ || !waiting_.empty(); });
        if (waiting_.empty()) {
            return;
        }
        // Swapped, not copied: both keep their room.
        std::swap(waiting_, releasing_);
        guard.unlock();
        for (int old_text : releasing_) {
            let_go_of_(old_text);
        }
        guard.lock();
        // Counted off only after the batch is let go of, since its descriptors take up room until
        // then.
        held_ -= releasing_.size();
        releasing_.clear();
    }
}

}  // namespace texeol
