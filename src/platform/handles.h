// The handle operations that byte_stream is built on, implemented once per
// platform. Internal to src/platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/byte_stream.h"

namespace texeol {

// Reads up to `capacity` bytes: the count read, 0 at the end of the file,
// or -1 on failure. Interrupted reads are retried.
std::ptrdiff_t read_handle(std::intptr_t handle, unsigned char* buffer, std::size_t capacity);

// Writes all `length` bytes, retrying short and interrupted writes; false
// when the system refuses any of them.
bool write_handle(std::intptr_t handle, const unsigned char* buffer, std::size_t length);

// Forces the file's data to the disk; false on failure.
bool sync_handle(std::intptr_t handle);

// Moves the read position back to the start of the file; false on failure.
bool seek_to_start(std::intptr_t handle);

// Releases the handle; false on failure.
bool close_handle(std::intptr_t handle);

// Lets the platform's open functions attach a handle to a stream and reach
// the handle of an open one.
struct stream_access {
    static void attach(byte_stream& stream, std::intptr_t handle, bool writing, bool durable) {
        stream.attach(handle, writing, durable);
    }
    static std::intptr_t handle(const byte_stream& stream) { return stream.handle_; }
    // Takes the handle out of the stream, which no longer reads it, and
    // leaves it open.
    static std::intptr_t detach(byte_stream& stream) {
        return std::exchange(stream.handle_, byte_stream::NO_HANDLE);
    }
};

}  // namespace texeol
