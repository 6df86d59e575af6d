/*
 * Carries out a byte_stream's handle operations with Win32 calls. A HANDLE travels as an intptr_t,
 * and handle_of turns it back for each call; opening attaches the new handle to the stream.
 */
#include <windows.h>

#include "platform/io/byte_stream.h"
#include "platform/io/handles.h"

namespace texeol {

namespace {

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::ptrdiff_t read_handle(std::intptr_t handle, unsigned char* buffer, std::size_t capacity) {
    DWORD count = 0;
    if (!::ReadFile(handle_of(handle), buffer, static_cast<DWORD>(capacity), &count, nullptr)) {
        // A pipe whose writer has gone is at its end, not broken.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    // A successful read of 0 bytes is how the end of a file shows, and it goes back as that same
    // 0.
    return static_cast<std::ptrdiff_t>(count);
}

bool write_handle(std::intptr_t handle, const unsigned char* buffer, std::size_t length) {
    while (length > 0) {
        DWORD count = 0;
        // A write that succeeds without taking a byte counts as failed: `length` would not shrink,
        // and the loop could go on forever.
        if (!::WriteFile(handle_of(handle), buffer, static_cast<DWORD>(length), &count, nullptr) ||
            count == 0) {
            return false;
        }
        buffer += count;
        length -= count;
    }
    return true;
}

bool sync_handle(std::intptr_t handle) {
    return ::FlushFileBuffers(handle_of(handle)) != 0;
}

bool seek_to_start(std::intptr_t handle) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    return ::SetFilePointerEx(handle_of(handle), start, nullptr, FILE_BEGIN) != 0;
}

bool seek_to(std::intptr_t handle, std::int64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = offset;
    return ::SetFilePointerEx(handle_of(handle), position, nullptr, FILE_BEGIN) != 0;
}

bool close_handle(std::intptr_t handle) {
    return ::CloseHandle(handle_of(handle)) != 0;
}

bool create_for_writing(const char* path, byte_stream& stream) {
    // Others may read the file while it is being written, but not open it for writing. An existing
    // file is emptied.
    HANDLE handle = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA reports failure by this value and not by null, so a null test would miss it.
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    stream_access::attach(stream, reinterpret_cast<std::intptr_t>(handle), true, false);
    return true;
}

}  // namespace texeol
