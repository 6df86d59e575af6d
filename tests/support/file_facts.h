// What the tests look up about a file or directory beyond its bytes: its
// status, ACL and extended attributes, the temporary files left beside it;
// and the shell's tools (setfacl, setfattr, chattr) that change them.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace texeol_test {

// The file's status, not following a link; all zeros when it has none.
struct stat status_of(const std::string& path);

// True when the file has an access ACL.
bool has_access_acl(const std::string& path);

// The value of an extended attribute, or "" when the file has none of it.
std::string attribute_of(const std::string& path, const char* name);

// The names in a directory that look like texeol's temporary files.
std::vector<std::string> temporary_names(const std::string& directory);

// Runs a shell command line (setfacl, chattr, ...); true when it succeeded.
bool shell(const std::string& command_line);

}  // namespace texeol_test
