#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/handles.h"

namespace texeol {

byte_stream::~byte_stream() {
    discard();
}

int byte_stream::refill_and_get() {
    if (at_end_ || handle_ == NO_HANDLE) {
        return END_OF_STREAM;
    }
    read_position_ = 0;
    buffer_length_ = 0;
    std::ptrdiff_t count = read_handle(handle_, buffer_, STREAM_BUFFER_SIZE);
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

bool byte_stream::close() {
    if (handle_ == NO_HANDLE) {
        return false;
    }
    bool ok = true;
    if (writing_) {
        ok = write_buffer();
        if (ok && durable_) {
            ok = sync_handle(handle_);
        }
    }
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

void split_file_name(const char* name, path_parts& parts) {
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) {
        parts.name = name;
    } else {
        parts.name.assign(name, static_cast<std::size_t>(dot - name));
        parts.extension = dot;
    }
}

// Shared by both platforms: whatever standard output still holds goes out
// before the process ends.
void end_process(int status) {
    if (!flush_standard_output() && status == 0) {
        status = 1;
    }
    std::exit(status);
}

}  // namespace texeol
