// The four handle operations that byte_stream is built on, implemented once
// per platform. Internal to src/platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace texeol {

// Reads up to `capacity` bytes: the count read, 0 at the end of the file,
// or -1 on failure. Interrupted reads are retried.
std::ptrdiff_t read_handle(std::intptr_t handle, unsigned char* buffer, std::size_t capacity);

// Writes all `length` bytes, retrying short and interrupted writes; false
// when the system refuses any of them.
bool write_handle(std::intptr_t handle, const unsigned char* buffer, std::size_t length);

// Forces the file's data to the disk; false on failure.
bool sync_handle(std::intptr_t handle);

// Releases the handle; false on failure.
bool close_handle(std::intptr_t handle);

// Splits the name part of a path (no directory left in it) at its last '.'
// into `name` and `extension`, the dot going with the extension.
void split_file_name(const char* name, path_parts& parts);

// Lets the platform's open functions attach a handle to a stream.
struct stream_access {
    static void attach(byte_stream& stream, std::intptr_t handle, bool writing, bool durable) {
        stream.discard();
        stream.handle_ = handle;
        stream.read_position_ = 0;
        stream.buffer_length_ = 0;
        stream.writing_ = writing;
        stream.durable_ = durable;
        stream.at_end_ = false;
        stream.read_failed_ = false;
        stream.write_failed_ = false;
    }
    static std::intptr_t handle(const byte_stream& stream) { return stream.handle_; }
};

}  // namespace texeol
