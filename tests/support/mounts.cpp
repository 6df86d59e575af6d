/*
 * Mounts and unmounts file systems by running outside programs through run_command(), taking exit
 * status 0 as success. For XFS, a test makes an image, mounts it through a loop device, may cut
 * its power and unmounts it; it then waits for the loop device to let go before mounting the image
 * again.
 */
#include "mounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "run_texeol.h"

namespace texeol_test {

bool mount_through_bindfs(const std::string& source, const std::string& directory) {
    return run_command("/", {BINDFS_PROGRAM, source, directory}).status == 0;
}

// mounted_ is declared last, so both directories exist before bindfs runs. The destructor's body
// unmounts before either directory is destroyed.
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
    // With the path cleared, a second call does nothing, such as the destructor's after an
    // explicit unmount.
    path_.clear();
}

bool make_xfs_image(const std::string& image, long mebibytes) {
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Sets the size without writing data. The shift turns mebibytes into bytes: 300 becomes
    // 314,572,800.
    const bool sized = fd >= 0 && ::ftruncate(fd, off_t{mebibytes} << 20) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return sized && run_command("/", {MKFS_XFS_PROGRAM, "-q", image}).status == 0;
}

namespace {

// The image each loop device reads, as the kernel names it: the path it
// was set up with, marked " (deleted)" once that name is gone.
std::vector<std::string> loop_device_backing_files() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& device : std::filesystem::directory_iterator("/sys/block", error)) {
        if (!device.path().filename().string().starts_with("loop")) {
            continue;
        }
        std::ifstream read(device.path() / "loop" / "backing_file");
        std::string file;
        // A loop device with no image set up yields no line here and is left out.
        if (std::getline(read, file)) {
            files.push_back(file);
        }
    }
    return files;
}

bool some_loop_device_reads(const std::string& image) {
    std::error_code error;
    // The kernel gives the resolved path, so links in the image's name are followed before
    // comparing.
    const std::string canonical = std::filesystem::canonical(image, error).string();
    const std::vector<std::string> files = loop_device_backing_files();
    return std::find(files.begin(), files.end(), canonical) != files.end();
}

}  // namespace

bool mount_loop_image(const std::string& image, const std::string& directory) {
    return run_command("/", {"/bin/mount", "-o", "loop", image, directory}).status == 0;
}

bool wait_until_no_loop_device_reads(const std::string& image) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (!some_loop_device_reads(image)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool cut_the_power_of(const std::string& directory) {
    // xfs_io accepts shutdown only in expert mode, which -x turns on; -f flushes the log first.
    return run_command("/", {XFS_IO_PROGRAM, "-x", "-c", "shutdown -f", directory}).status == 0;
}

}  // namespace texeol_test
