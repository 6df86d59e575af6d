#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <cerrno>

#include "platform/durability/durability.h"
#include "platform/io/handles.h"

namespace texeol {

call_result start_writeback(const byte_stream& stream) {
    int fd = static_cast<int>(stream_access::handle(stream));
#if defined(__linux__)
    // The whole file (length 0: to its end), without waiting. Not every
    // file system has it; the group's flush writes the data then.
    if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 || errno == ENOSYS ||
        errno == EINVAL || errno == ESPIPE) {
        return {};
    }
    return failed_call("sync_file_range");
#elif defined(__APPLE__)
    // fsync hands the data to the drive; the group's F_FULLFSYNC makes the
    // drive write its cache out.
    return ::fsync(fd) == 0 ? call_result{} : failed_call("fsync");
#else
    (void)fd;
    return {};
#endif
}

#if defined(__linux__)
namespace {

// The file systems whose syncfs writes every dirty file of the mount, data
// and metadata, and then flushes the drive's cache. Elsewhere (FUSE, NFS,
// SMB, overlay, tmpfs, anything unknown) each file is flushed on its own.
// tmpfs keeps nothing on a disk either way, and its fsync costs nothing.
bool syncfs_reaches_every_file(int directory) {
    struct statfs facts;
    if (::fstatfs(directory, &facts) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(facts.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // XFS
        case 0x9123683EUL:  // btrfs
            return true;
        default: return false;
    }
}

}  // namespace
#endif

file_system_flush flush_file_system(std::intptr_t directory) {
    int fd = static_cast<int>(directory);
#if defined(__linux__)
    if (!syncfs_reaches_every_file(fd)) {
        return {group_flush::UNAVAILABLE, {}};
    }
    if (::syncfs(fd) == 0) {
        return {group_flush::FLUSHED, {}, true};
    }
    if (errno == ENOSYS) {
        return {group_flush::UNAVAILABLE, {}};
    }
    return {group_flush::FAILED, failed_call("syncfs")};
#elif defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return {group_flush::FLUSHED, {}};
    }
    if (errno == ENOTSUP || errno == ENOTTY) {
        return {group_flush::UNAVAILABLE, {}};
    }
    return {group_flush::FAILED, failed_call("fcntl")};
#else
    (void)fd;
    return {group_flush::UNAVAILABLE, {}};
#endif
}

}  // namespace texeol
