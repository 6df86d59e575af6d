/*
 * Turns a name into its full form, tests whether one path equals or lies under another, and finds
 * out whether a file can be read. path_is_within compares text alone, so a relative name or a ".."
 * must be resolved before it gets there. No state is kept between calls.
 */
#include <windows.h>

#include <vector>

#include "platform/paths/paths.h"
#include "platform/process/process.h"

namespace texeol {

// GetFullPathName takes "." and ".." out by name, as git does.
bool absolute_path(const std::string& name, std::string& absolute) {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD length =
            ::GetFullPathNameA(name.empty() ? "." : name.c_str(), static_cast<DWORD>(buffer.size()),
                               buffer.data(), nullptr);
        if (length == 0) {
            return false;
        }
        if (length < buffer.size()) {
            absolute.assign(buffer.data(), length);
            return true;
        }
        // When the buffer is too small, the length returned is the size needed with the final NUL,
        // so the next pass fits.
        buffer.resize(length);
    }
}

// Windows compares names without regard to case.
bool path_is_within(const std::string& path, const std::string& directory) {
    if (path.size() < directory.size() ||
        ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.data(),
                         static_cast<int>(directory.size()), directory.data(),
                         static_cast<int>(directory.size())) != CSTR_EQUAL) {
        return false;
    }
    // A shared prefix is not enough: with "C:\work", "C:\work\a" has a separator at index 7 and is
    // within, but "C:\workshop" has 's' there and is not.
    auto separator = [](char byte) { return byte == '\\' || byte == '/'; };
    return path.size() == directory.size() || separator(directory.back()) ||
           separator(path[directory.size()]);
}

file_access access_to(const std::string& path, int& error_number) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = ::GetLastError();
        error_number = last_system_error();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? file_access::MISSING
                   : file_access::UNREADABLE;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return file_access::NOT_REGULAR;
    }
    // Attributes do not show whether reading is allowed, so the file is opened and closed again;
    // sharing everything lets others keep it open for writing.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_number = last_system_error();
        return file_access::UNREADABLE;
    }
    ::CloseHandle(file);
    return file_access::READABLE;
}

}  // namespace texeol
