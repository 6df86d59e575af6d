// File names as a file's policies are looked up by: made absolute, and
// told apart by where they lead in the directory tree.
#pragma once

#include <string>

namespace texeol {

// `name` made absolute against the current directory, with its "." and
// ".." steps and doubled separators taken out by name alone, as git reads
// the names it is given (a ".." at the root stays there). False when the
// current directory cannot be had; last_system_error() then says why.
bool absolute_path(const std::string& name, std::string& absolute);

// Whether the absolute path `path` is `directory` or lies within it.
bool path_is_within(const std::string& path, const std::string& directory);

// What reading a file that a library will open by name would meet.
enum class file_access {
    MISSING,      // nothing by that name, or no directory on the way
    READABLE,     // a regular file that this process can read
    UNREADABLE,   // there, but not to be read: `error_number` says why
    NOT_REGULAR,  // a directory, a FIFO or a device, which is never read
};
file_access access_to(const std::string& path, int& error_number);

}  // namespace texeol
