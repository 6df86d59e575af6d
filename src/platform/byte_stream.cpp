#include "platform/byte_stream.h"

#include <new>
#include <utility>

#include "platform/handles.h"

namespace texeol {

namespace {

// The system copies into a buffer that starts on a page about three times
// as fast as into one that starts 16 bytes into it (a check of 256 MiB
// took 0.20 s instead of 0.07 s).
constexpr std::size_t BUFFER_ALIGNMENT = 4096;

// Buffers of streams that have gone, kept for the next streams of the same
// thread: a buffer this large would otherwise be mapped afresh and faulted
// in for every file of a tree. Plain storage without a destructor, since
// registering a thread's destructor takes memory and the C library ends the
// process when it cannot have it: release_spare_buffers() gives them back.
constexpr int SPARE_BUFFERS = 4;
thread_local constinit unsigned char* spares[SPARE_BUFFERS] = {};

unsigned char* take_buffer() {
    for (unsigned char*& buffer : spares) {
        if (buffer != nullptr) {
            return std::exchange(buffer, nullptr);
        }
    }
    return static_cast<unsigned char*>(
        ::operator new (READ_BUFFER_SIZE, std::align_val_t{BUFFER_ALIGNMENT}));
}

void give_back_buffer(unsigned char* buffer) {
    for (unsigned char*& spare : spares) {
        if (spare == nullptr) {
            spare = buffer;
            return;
        }
    }
    ::operator delete (buffer, std::align_val_t{BUFFER_ALIGNMENT});
}

}  // namespace

void release_spare_buffers() {
    for (unsigned char*& buffer : spares) {
        ::operator delete (buffer, std::align_val_t{BUFFER_ALIGNMENT});
        buffer = nullptr;
    }
}

byte_stream::~byte_stream() {
    discard();
    if (buffer_ != nullptr) {
        give_back_buffer(buffer_);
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
    handle_ = handle;
    buffer_offset_ = 0;
    writing_ = writing;
    durable_ = durable;
    at_end_ = false;
    read_failed_ = false;
    write_failed_ = false;
}

void byte_stream::release_buffer() {
    if (buffer_ != nullptr && buffer_length_ == 0) {
        give_back_buffer(buffer_);
        buffer_ = nullptr;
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
    std::ptrdiff_t count = read_handle(handle_, buffer_, READ_BUFFER_SIZE);
    if (count <= 0) {
        // The end stays the end: a terminal or FIFO is not read again.
        at_end_ = true;
        read_failed_ = count < 0;
        return END_OF_STREAM;
    }
    buffer_length_ = static_cast<std::size_t>(count);
    read_position_ = 1;
    return buffer_[0];
}

bool byte_stream::rewind() {
    if (handle_ == NO_HANDLE || writing_ || !seek_to_start(handle_)) {
        return false;
    }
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
    if (buffer_length_ > 0 && !write_handle(handle_, buffer_, buffer_length_)) {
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
    bool ok = finish();
    ok = close_handle(handle_) && ok;
    handle_ = NO_HANDLE;
    buffer_length_ = 0;
    read_position_ = 0;
    return ok;
}

void byte_stream::discard() {
    if (handle_ != NO_HANDLE) {
        close_handle(handle_);
        handle_ = NO_HANDLE;
    }
    buffer_length_ = 0;
    read_position_ = 0;
}

}  // namespace texeol
