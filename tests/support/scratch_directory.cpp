/*
 * Makes a uniquely named directory for one test, fills it, reads it back, and deletes the tree
 * when the object ends. File operations take names relative to the directory and turn them into
 * full paths with at(). Listing and deletion look at entries with lstat(), so a symbolic link in
 * the tree counts as itself, not as what it points to. lay_out() and snapshot() share one map
 * form, so a tree can be laid out from a map and compared with a later snapshot.
 */
#include "scratch_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "system_calls.h"

namespace texeol_test {

namespace {

// Empties a directory before removing it, since rmdir() takes only an empty one. A path that is
// already gone ends the call quietly.
void remove_tree(const std::string& path) {
    struct stat facts;
    if (::lstat(path.c_str(), &facts) != 0) {
        return;
    }
    // A link to a directory fails this test and is unlinked, leaving its target alone. The chmod()
    // lets the owner list and empty a directory that a test left without permissions.
    if (S_ISDIR(facts.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    remove_tree(path + "/" + name);
                }
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// `relative` is empty for the root and otherwise starts with a slash, so it can be put straight
// after `root`.
void list_into(const std::string& root, const std::string& relative,
               std::vector<std::string>& names) {
    DIR* dir = ::opendir((root + relative).c_str());
    if (dir == nullptr) {
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Drops that leading slash: "/a" and the entry "b" give "a/b", and the recursion gets
        // "/a/b".
        std::string path = relative.empty() ? name : relative.substr(1) + "/" + name;
        names.push_back(path);
        struct stat facts;
        if (::lstat((root + "/" + path).c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
            list_into(root, "/" + path, names);
        }
    }
    ::closedir(dir);
}

}  // namespace

scratch_directory::scratch_directory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/texeol-test-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        fail_with_reason("mkdtemp");
    }
    path_ = buffer.data();
}

scratch_directory::~scratch_directory() {
    remove_tree(path_);
}

void scratch_directory::write(const std::string& name, const std::string& bytes,
                              mode_t mode) const {
    // Unlinking first makes a new file, so writing over a link leaves its target as it was.
    std::string path = at(name);
    ::unlink(path.c_str());
    // The umask may clear bits of this mode, so fchmod() sets it in full afterwards.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        fail_with_reason("create " + path);
    }
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fail_with_reason("write " + path);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

std::string scratch_directory::read(const std::string& name) const {
    int fd = ::open(at(name).c_str(), O_RDONLY);
    if (fd < 0) {
        fail_with_reason("open " + at(name));
    }
    std::string bytes = read_to_end(fd);
    ::close(fd);
    return bytes;
}

void scratch_directory::make_directory(const std::string& name) const {
    if (::mkdir(at(name).c_str(), 0755) != 0) {
        fail_with_reason("mkdir " + at(name));
    }
}

std::vector<std::string> scratch_directory::list() const {
    std::vector<std::string> names;
    list_into(path_, "", names);
    // readdir() promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

// Directories are not recorded, so an empty one leaves no trace in the result.
file_set snapshot(const scratch_directory& directory) {
    file_set files;
    for (const std::string& name : directory.list()) {
        struct stat facts;
        if (::lstat(directory.at(name).c_str(), &facts) != 0) {
            continue;
        }
        if (S_ISREG(facts.st_mode)) {
            files[name] = directory.read(name);
        } else if (S_ISLNK(facts.st_mode)) {
            char target[4096];
            ssize_t length = ::readlink(directory.at(name).c_str(), target, sizeof target);
            files[name] = "->" + std::string(target, static_cast<std::size_t>(std::max(
                                                         length, static_cast<ssize_t>(0))));
        }
    }
    return files;
}

void lay_out(const scratch_directory& directory, const file_set& files) {
    for (const auto& [name, bytes] : files) {
        // For "a/b/c.tex" this makes "a", then "a/b". The result of mkdir() is ignored because an
        // earlier name may have made the directory already.
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            ::mkdir(directory.at(name.substr(0, slash)).c_str(), 0755);
        }
        if (bytes.rfind("->", 0) == 0) {
            if (::symlink(bytes.c_str() + 2, directory.at(name).c_str()) != 0) {
                fail_with_reason("symlink " + directory.at(name));
            }
        } else {
            directory.write(name, bytes);
        }
    }
}

}  // namespace texeol_test
