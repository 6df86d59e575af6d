/*
 * Asks the system for the descriptor limit and for the type of a named file, opening nothing.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/lookahead.h"

namespace texeol {

std::size_t descriptor_limit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        // A failed query looks the same to the caller as no limit.
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool names_regular_file(const char* name, bool follow_link) {
    struct stat status;
    int found = follow_link ? ::stat(name, &status) : ::lstat(name, &status);
    return found == 0 && S_ISREG(status.st_mode);
}

}  // namespace texeol
