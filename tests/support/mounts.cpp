#include "mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "run_texeol.h"

namespace texeol_test {

bool mount_through_bindfs(const std::string& source, const std::string& directory) {
    return run_command("/", {BINDFS_PROGRAM, source, directory}).status == 0;
}

bindfs_mount::bindfs_mount() : mounted_(mount_through_bindfs(source_.path(), mount_.path())) {}

bindfs_mount::~bindfs_mount() {
    if (mounted_) {
        run_command("/", {FUSERMOUNT_PROGRAM, "-u", mount_.path()});
    }
}

void mounted_at::unmount() {
    if (path_.empty()) {
        return;
    }
    const std::vector<std::string> command =
        fuse_ ? std::vector<std::string>{FUSERMOUNT_PROGRAM, "-u", path_}
              : std::vector<std::string>{"/bin/umount", path_};
    for (int attempt = 0; attempt < 100 && run_command("/", command).status != 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    path_.clear();
}

bool make_xfs_image(const std::string& image, long mebibytes) {
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, off_t{mebibytes} << 20) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return sized && run_command("/", {MKFS_XFS_PROGRAM, "-q", image}).status == 0;
}

namespace {

bool is_mount_point(const std::string& directory) {
    struct stat here;
    struct stat parent;
    return ::stat(directory.c_str(), &here) == 0 &&
           ::stat((directory + "/..").c_str(), &parent) == 0 && here.st_dev != parent.st_dev;
}

}  // namespace

// Once, under load, mount said it had mounted the image again just after
// its unmount, and the kernel had mounted nothing: the test then read the
// empty directory beneath. A mount is believed only when the directory
// shows another file system, and is tried again for up to 5 s.
bool mount_loop_image(const std::string& image, const std::string& directory) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (run_command("/", {"/bin/mount", "-o", "loop", image, directory}).status != 0) {
            return false;
        }
        if (is_mount_point(directory)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool cut_the_power_of(const std::string& directory) {
    return run_command("/", {XFS_IO_PROGRAM, "-x", "-c", "shutdown -f", directory}).status == 0;
}

}  // namespace texeol_test
