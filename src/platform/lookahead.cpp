/*
 * Pairs a mark for each thread with one flag for the process, so that a cancellation, which
 * nothing here takes back, shows only in threads that marked themselves.
 */
#include "platform/lookahead.h"

#include <atomic>

namespace texeol {

namespace {

thread_local constinit bool reads_ahead = false;
std::atomic<bool> cancelled{false};

}  // namespace

void read_ahead_in_this_thread() {
    reads_ahead = true;
}

bool this_thread_reads_ahead() {
    return reads_ahead;
}

void cancel_reading_ahead() {
    cancelled.store(true, std::memory_order_relaxed);
}

bool reading_ahead_cancelled() {
    return reads_ahead && cancelled.load(std::memory_order_relaxed);
}

}  // namespace texeol
