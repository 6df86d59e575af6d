/*
 * Wraps the descriptor calls that a byte_stream is built on, with success or failure told by the
 * return value. Opening hands a new descriptor to the stream through stream_access, and the other
 * calls take it as an intptr_t and narrow it back to int.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io/byte_stream.h"
#include "platform/io/handles.h"

namespace texeol {

std::ptrdiff_t read_handle(std::intptr_t handle, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t count = ::read(static_cast<int>(handle), buffer, capacity);
        // EINTR means that the signal came before any byte was read, so asking again loses
        // nothing.
        if (count >= 0 || errno != EINTR) {
            return count;
        }
    }
}

bool write_handle(std::intptr_t handle, const unsigned char* buffer, std::size_t length) {
    while (length > 0) {
        ssize_t count = ::write(static_cast<int>(handle), buffer, length);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // The system may take only part: of 10 bytes with 4 taken, the next round starts 4 further
        // on with 6 left.
        buffer += count;
        length -= static_cast<std::size_t>(count);
    }
    return true;
}

bool sync_handle(std::intptr_t handle) {
#if defined(F_FULLFSYNC)
    // macOS's fsync leaves the data in the drive's cache; this reaches the
    // medium. Where the file system refuses it, fsync is the best there is.
    if (::fcntl(static_cast<int>(handle), F_FULLFSYNC) == 0) {
        return true;
    }
#endif
    return ::fsync(static_cast<int>(handle)) == 0;
}

bool seek_to_start(std::intptr_t handle) {
    return ::lseek(static_cast<int>(handle), 0, SEEK_SET) == 0;
}

bool seek_to(std::intptr_t handle, std::int64_t offset) {
    // lseek returns the position reached, so a failure's -1 is unequal to a valid offset.
    return ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_SET) == offset;
}

bool close_handle(std::intptr_t handle) {
    return ::close(static_cast<int>(handle)) == 0;
}

bool create_for_writing(const char* path, byte_stream& stream) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    stream_access::attach(stream, fd, true, false);
    return true;
}

}  // namespace texeol
