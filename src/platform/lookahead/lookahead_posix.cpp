#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/lookahead/lookahead.h"

namespace texeol {

std::size_t free_descriptors(std::size_t wanted) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // A descriptor takes the lowest free number, so what counts is how many
    // numbers below the soft limit are free, wherever the open ones stand.
    std::size_t end = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX
                          ? static_cast<std::size_t>(INT_MAX)
                          : static_cast<std::size_t>(limit.rlim_cur);
    std::size_t free = 0;
    for (std::size_t fd = 0; fd < end && free < wanted; ++fd) {
        if (::fcntl(static_cast<int>(fd), F_GETFD) < 0 && errno == EBADF) {
            ++free;
        }
    }
    return free;
}

bool names_regular_file(const char* name, bool follow_link) {
    struct stat status;
    int found = follow_link ? ::stat(name, &status) : ::lstat(name, &status);
    return found == 0 && S_ISREG(status.st_mode);
}

}  // namespace texeol
