/*
 * Makes names absolute by their text alone, compares the results by prefix, and tries whether a
 * file can be read. Symbolic links are not resolved in the first two, while access_to follows
 * them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/paths/paths.h"

namespace texeol {

namespace {

bool current_directory(std::string& directory) {
    std::vector<char> buffer(256);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return false;
        }
        // ERANGE means that the path did not fit, so the buffer doubles, 256 to 512 and on, until
        // it does.
        buffer.resize(buffer.size() * 2);
    }
    directory = buffer.data();
    return true;
}

}  // namespace

bool absolute_path(const std::string& name, std::string& absolute) {
    std::string whole = name;
    if (name.empty() || name.front() != '/') {
        if (!current_directory(whole)) {
            return false;
        }
        whole.append("/").append(name);
    }
    // The steps are views into `whole`, which must stay unchanged until they are joined.
    // "/a/./b//../c" leaves "a" and "c", and so gives "/a/c".
    std::vector<std::string_view> steps;
    std::string_view rest = whole;
    while (!rest.empty()) {
        std::string_view step = rest.substr(0, rest.find('/'));
        // The last step has no separator after it, and the minimum keeps the removal within what
        // is left.
        rest.remove_prefix(std::min(rest.size(), step.size() + 1));
        if (step == "..") {
            if (!steps.empty()) {
                steps.pop_back();
            }
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
    }
    absolute.clear();
    for (std::string_view step : steps) {
        absolute.append("/").append(step);
    }
    if (absolute.empty()) {
        absolute.push_back('/');
    }
    return true;
}

bool path_is_within(const std::string& path, const std::string& directory) {
    if (path.compare(0, directory.size(), directory) != 0) {
        return false;
    }
    // A shared prefix must end at a separator: "/a/bc" is not within "/a/b", but "/a/b/c" is.
    return path.size() == directory.size() || directory.back() == '/' ||
           path[directory.size()] == '/';
}

file_access access_to(const std::string& path, int& error_number) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        error_number = errno;
        return errno == ENOENT || errno == ENOTDIR ? file_access::MISSING : file_access::UNREADABLE;
    }
    if (!S_ISREG(status.st_mode)) {
        return file_access::NOT_REGULAR;
    }
    // Without waiting: a FIFO put in the file's place meanwhile must not
    // hold the run.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error_number = errno;
        return file_access::UNREADABLE;
    }
    ::close(fd);
    // Opening the file lets the system itself decide on access, where mode bits alone would not
    // tell.
    return file_access::READABLE;
}

}  // namespace texeol
