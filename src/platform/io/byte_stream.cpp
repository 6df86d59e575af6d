#include "platform/io/byte_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <utility>

#include "platform/io/handles.h"

namespace texeol {

namespace {

// The system copies into a buffer that starts on a page about three times
// as fast as into one that starts 16 bytes into it (a check of 256 MiB
// took 0.20 s instead of 0.07 s).
constexpr std::size_t BUFFER_ALIGNMENT = 4096;

// Reading in place, measured as a check of one file of 256 MiB held in the
// page cache, pinned to one core, beside `wc -l` (which copies 16 KiB at a
// time), medians of 11 to 15 rounds on a shared 15-core machine: copying
// 128 KiB at a time took 0.85-0.96 of `wc -l`'s time, three fifths of it in
// the system's copy. Read in place, what is left is the scan over memory
// and the system's mapping of each window's pages. In the first sets of
// rounds 1 MiB windows took 0.73-0.81 against 0.85-0.96 by copies; in later
// ones, beside heavier builds and test runs (load 6 to 16), memory was the
// bound and every way of reading came within a few per cent of the others:
// copies 0.89-0.98, 512 KiB 0.81-0.95, 768 KiB 0.83-0.96, 1 MiB 0.83-0.94.
// A window's pages count in the resident memory (the peak /usr/bin/time
// reports, three runs each): 3.2-3.6 MiB with 512 KiB, 3.5-3.9 MiB with
// 768 KiB, and 3.8-4.1 MiB with 1 MiB, whose check of a file dense in solo
// CRs passed the 4 MiB a single file may take; 768 KiB is the largest window
// that keeps within it. Over windows of 2 MiB, which the system maps as one
// huge page where it keeps the file in huge pages, a test program running
// this scan took 0.42-0.52 in the first rounds (texeol so built, 0.82-0.90
// in the later ones), but such a check peaked at 4.8-5.1 MiB.
std::atomic<std::size_t> plan_first_read{READ_BUFFER_SIZE};
std::atomic<std::size_t> plan_window{READ_WINDOW_SIZE};

}  // namespace

void choose_read_plan(read_plan plan) {
    std::size_t first_read = plan.first_read == 0 ? READ_BUFFER_SIZE : plan.first_read;
    plan_first_read.store(std::min(first_read, READ_BUFFER_SIZE), std::memory_order_relaxed);
    plan_window.store(plan.window, std::memory_order_relaxed);
}

read_plan chosen_read_plan() {
    return {plan_first_read.load(std::memory_order_relaxed),
            plan_window.load(std::memory_order_relaxed)};
}

namespace {

unsigned char* new_buffer() {
    return static_cast<unsigned char*>(
        ::operator new (READ_BUFFER_SIZE, std::align_val_t{BUFFER_ALIGNMENT}));
}

void delete_buffer(unsigned char* buffer) {
    ::operator delete (buffer, std::align_val_t{BUFFER_ALIGNMENT});
}

}  // namespace

buffer_pool::~buffer_pool() {
    for (std::atomic<unsigned char*>& spare : spares_) {
        if (unsigned char* buffer = spare.exchange(nullptr)) {
            delete_buffer(buffer);
        }
    }
}

unsigned char* buffer_pool::take() {
    for (std::atomic<unsigned char*>& spare : spares_) {
        if (unsigned char* buffer = spare.exchange(nullptr)) {
            return buffer;
        }
    }
    return new_buffer();
}

void buffer_pool::give_back(unsigned char* buffer) {
    for (std::atomic<unsigned char*>& spare : spares_) {
        unsigned char* empty = nullptr;
        if (spare.compare_exchange_strong(empty, buffer)) {
            return;
        }
    }
    delete_buffer(buffer);
}

byte_stream::~byte_stream() {
    discard();
    give_back_buffer();
}

unsigned char* byte_stream::take_buffer() {
    return resources_.buffers != nullptr ? resources_.buffers->take() : new_buffer();
}

void byte_stream::give_back_buffer() {
    if (buffer_ == nullptr) {
        return;
    }
    if (resources_.buffers != nullptr) {
        resources_.buffers->give_back(buffer_);
    } else {
        delete_buffer(buffer_);
    }
    buffer_ = nullptr;
}

bool byte_stream::cancelled() const {
    return resources_.cancel != nullptr && resources_.cancel->cancelled();
}

void byte_stream::record_failure(const call_result& failure) {
    if (!failure_.failed()) {
        failure_ = failure;
    }
}

void byte_stream::attach(std::intptr_t handle, bool writing, bool durable) {
    discard();
    if (buffer_ == nullptr) {
        try {
            buffer_ = take_buffer();
        } catch (const std::bad_alloc&) {
            // The handle is the stream's from the call on: without a buffer
            // it is released, not left open behind the failure.
            close_handle(handle);
            throw;
        }
    }
    bytes_ = buffer_;
    may_read_in_place_ = false;
    bytes_read_in_place_ = 0;
    handle_ = handle;
    buffer_offset_ = 0;
    writing_ = writing;
    durable_ = durable;
    at_end_ = false;
    read_failed_ = false;
    write_failed_ = false;
    failure_ = {};
}

void byte_stream::release_buffer() {
    bool unwritten = writing_ && handle_ != NO_HANDLE && buffer_length_ != 0;
    if (buffer_ != nullptr && !unwritten && (writing_ || handle_ == NO_HANDLE)) {
        give_back_buffer();
        buffer_length_ = 0;
        read_position_ = 0;
    }
}

int byte_stream::refill_and_get() {
    if (at_end_ || handle_ == NO_HANDLE) {
        return END_OF_STREAM;
    }
    buffer_offset_ += static_cast<std::int64_t>(buffer_length_);
    read_position_ = 0;
    buffer_length_ = 0;
    std::ptrdiff_t count = reading_in_place_ ? map_next_window() : copy_next_part();
    if (count <= 0) {
        // The end stays the end: a terminal or FIFO is not read again.
        at_end_ = true;
        read_failed_ = count < 0;
        return END_OF_STREAM;
    }
    buffer_length_ = static_cast<std::size_t>(count);
    read_position_ = 1;
    return bytes_[0];
}

// Reads the next part into the buffer. A first read that fills what the
// plan gives it tells a file large enough to be read in place from there.
std::ptrdiff_t byte_stream::copy_next_part() {
    read_plan plan = chosen_read_plan();
    bool first = buffer_offset_ == 0;
    std::size_t capacity = first && may_read_in_place_ ? plan.first_read : READ_BUFFER_SIZE;
    std::ptrdiff_t count = -1;
    if (cancelled()) {
        record_failure(failed_call("read", ECANCELED));
    } else {
        count = read_handle(handle_, buffer_, capacity);
        if (count < 0) {
            record_failure(failed_call("read"));
        }
    }
    bytes_ = buffer_;
    if (first && may_read_in_place_ && plan.window > 0 &&
        count == static_cast<std::ptrdiff_t>(capacity)) {
        start_reading_in_place(count, plan.window);
    }
    return count;
}

void byte_stream::start_reading_in_place(std::int64_t next, std::size_t window) {
    if (next % static_cast<std::int64_t>(read_in_place_granularity()) != 0) {
        return;
    }
    std::int64_t size = size_to_read_in_place(handle_);
    if (size >= next + static_cast<std::int64_t>(window) && open_view(view_, window)) {
        reading_in_place_ = true;
        file_size_ = size;
    }
}

// Unmaps the window; any of its bytes not yet read are not read.
void byte_stream::stop_reading_in_place() {
    if (reading_in_place_) {
        close_view(view_);
        reading_in_place_ = false;
        bytes_ = buffer_;
        buffer_length_ = read_position_;
    }
}

// Maps the window that starts where the last one ended, once the last one
// is known to have held the file's own bytes. Past the file's size, or where
// no window can be mapped, what follows is copied as a read finds it: a file
// that grew is read to its new end, and a file that could not be mapped is
// read as exactly.
std::ptrdiff_t byte_stream::map_next_window() {
    if (view_.bytes != nullptr && !window_held(handle_, view_, buffer_offset_, file_size_)) {
        record_failure(failed_call("mmap"));
        stop_reading_in_place();
        return -1;
    }
    std::int64_t left = file_size_ - buffer_offset_;
    if (left > 0) {
        std::size_t length =
            static_cast<std::size_t>(std::min(left, static_cast<std::int64_t>(view_.window)));
        // A cancelled stream maps nothing: its next read fails instead.
        if (!cancelled() && map_window(handle_, buffer_offset_, length, view_)) {
            bytes_ = view_.bytes;
            bytes_read_in_place_ += static_cast<std::int64_t>(length);
            return static_cast<std::ptrdiff_t>(length);
        }
    }
    stop_reading_in_place();
    if (!seek_to(handle_, buffer_offset_)) {
        record_failure(failed_call("lseek"));
        return -1;
    }
    return copy_next_part();
}

bool byte_stream::confirm_bytes_read() {
    if (!reading_in_place_ || view_.bytes == nullptr || read_failed_) {
        return !read_failed_;
    }
    if (window_held(handle_, view_, offset(), file_size_)) {
        return true;
    }
    record_failure(failed_call("mmap"));
    stop_reading_in_place();
    at_end_ = true;
    read_failed_ = true;
    return false;
}

bool byte_stream::rewind() {
    if (handle_ == NO_HANDLE || writing_) {
        record_failure(failed_call("lseek", EBADF));
        return false;
    }
    if (!seek_to_start(handle_)) {
        record_failure(failed_call("lseek"));
        return false;
    }
    stop_reading_in_place();
    may_read_in_place_ = false;
    bytes_ = buffer_;
    buffer_offset_ = 0;
    read_position_ = 0;
    buffer_length_ = 0;
    at_end_ = false;
    read_failed_ = false;
    return true;
}

bool byte_stream::write_buffer() {
    if (write_failed_ || handle_ == NO_HANDLE) {
        return false;
    }
    if (buffer_length_ > 0 && cancelled()) {
        record_failure(failed_call("write", ECANCELED));
        write_failed_ = true;
        return false;
    }
    if (buffer_length_ > 0 && !write_handle(handle_, buffer_, buffer_length_)) {
        record_failure(failed_call("write"));
        write_failed_ = true;
        return false;
    }
    buffer_length_ = 0;
    return true;
}

bool byte_stream::finish() {
    if (!writing_) {
        return handle_ != NO_HANDLE;
    }
    if (!write_buffer()) {
        return false;
    }
    if (durable_) {
        // Forced once: a later close need not force it again.
        durable_ = false;
        if (!sync_handle(handle_)) {
            record_failure(failed_call("fsync"));
            write_failed_ = true;
            return false;
        }
    }
    return true;
}

bool byte_stream::close() {
    if (handle_ == NO_HANDLE) {
        return false;
    }
    stop_reading_in_place();
    bool ok = finish();
    if (!close_handle(handle_)) {
        record_failure(failed_call("close"));
        ok = false;
    }
    handle_ = NO_HANDLE;
    buffer_length_ = 0;
    read_position_ = 0;
    return ok;
}

void byte_stream::discard() {
    stop_reading_in_place();
    if (handle_ != NO_HANDLE) {
        close_handle(handle_);
        handle_ = NO_HANDLE;
    }
    buffer_length_ = 0;
    read_position_ = 0;
}

}  // namespace texeol
