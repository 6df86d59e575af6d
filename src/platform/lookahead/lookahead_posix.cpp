#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // poll() tells a closed number by POLLNVAL, a chunk of numbers a call,
    // and looks at nothing an open descriptor holds (a timeout of 0 waits
    // for nothing): a run that may gather hundreds of files in a group asks
    // after a thousand numbers at its start.
    constexpr std::size_t CHUNK = 256;
    struct pollfd numbers[CHUNK];
    std::size_t free = 0;
    for (std::size_t first = 0; first < end && free < wanted; first += CHUNK) {
        std::size_t count = std::min(CHUNK, end - first);
        for (std::size_t i = 0; i < count; ++i) {
            numbers[i] = {static_cast<int>(first + i), 0, 0};
        }
        int polled = ::poll(numbers, static_cast<nfds_t>(count), 0);
        if (polled < 0 && errno != EINTR) {
            return free;
        }
        if (polled < 0) {
            first -= CHUNK;  // asked again
            continue;
        }
        for (std::size_t i = 0; i < count && free < wanted; ++i) {
            if ((numbers[i].revents & POLLNVAL) != 0) {
                ++free;
            }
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
