/*
 * Looks up facts about a path with direct system calls, and changes them with shell lines run
 * through run_command(). A failed look-up gives a plain value, such as zeros, false or an empty
 * string, rather than an error.
 */
#include "file_facts.h"

#include <sys/xattr.h>

#include <filesystem>

#include "run_texeol.h"

namespace texeol_test {

struct stat status_of(const std::string& path) {
    struct stat status = {};
    ::lstat(path.c_str(), &status);
    return status;
}

bool has_access_acl(const std::string& path) {
    // Given no buffer and size 0, getxattr returns just the value's length, so an ACL of whatever
    // size is found.
    return ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

std::string attribute_of(const std::string& path, const char* name) {
    char value[4096];
    ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "" : std::string(value, static_cast<std::size_t>(length));
}

std::vector<std::string> temporary_names(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("texeol-")) {
            names.push_back(name);
        }
    }
    return names;
}

bool shell(const std::string& command_line) {
    return run_command("/", {"/bin/sh", "-c", command_line}).status == 0;
}

}  // namespace texeol_test
