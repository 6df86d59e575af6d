// The handle operations that byte_stream is built on, implemented once per
// platform. Internal to src/platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/io/byte_stream.h"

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

// Moves the read position to `offset` from the start; false on failure.
bool seek_to(std::intptr_t handle, std::int64_t offset);

// Releases the handle; false on failure.
bool close_handle(std::intptr_t handle);

// ---- Reading a file in place ------------------------------------------------
// A window of a file mapped into memory is read where the system keeps the
// file, not copied into a buffer. Should a byte of the window be lost while
// it is read (the file cut short under it, or a page the system cannot
// read), the bus error that would end the process is caught: from that page
// on the window reads as NULs, and window_held() says so.

// The size of the file behind `handle` when it is a regular file that may be
// read in place; -1 for anything else (a FIFO, a device, a platform that
// reads nothing in place, a size not known).
std::int64_t size_to_read_in_place(std::intptr_t handle);

// Readies `view` for windows of `window` bytes; false when none can be read
// in place (the bus error handler could not be had, or every entry of its
// table is in use), and the stream copies instead.
bool open_view(file_view& view, std::size_t window);

// Maps [offset, offset + length) of the file, a multiple of the granularity
// from its start, in place of the view's last window. False, with no window
// mapped, when the system refuses or reading ahead has been cancelled.
bool map_window(std::intptr_t handle, std::int64_t offset, std::size_t length, file_view& view);

// Whether the bytes read through the view's window are the file's own: no
// bus error met them, and the file still holds `up_to` bytes. `size` is set
// to the file's size now. False with the reason in the error number: EIO for
// a page that could not be read, ENODATA for a file cut short, or that of the
// failed look at the file.
bool window_held(std::intptr_t handle, file_view& view, std::int64_t up_to, std::int64_t& size);

// Unmaps the window and gives the view's entry back.
void close_view(file_view& view);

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
