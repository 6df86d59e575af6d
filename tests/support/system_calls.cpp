/*
 * Turns a failed system call into an exception, and drains a descriptor.
 */
#include "system_calls.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace texeol_test {

// Call this right after the failure, before another call can change errno.
void fail_with_reason(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end; an error also returns what was gathered.
        if (count <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace texeol_test
