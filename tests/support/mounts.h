// File systems a test mounts for itself, unmounted when it ends: a scratch
// directory seen through bindfs (FUSE), and a loop-mounted XFS image that
// xfs_io can cut the power of.
#pragma once

#include <string>

#include "scratch_directory.h"

namespace texeol_test {

// A scratch directory seen through bindfs at another, for the life of the
// object.
class bindfs_mount {
  public:
    bindfs_mount();
    ~bindfs_mount();
    bindfs_mount(const bindfs_mount&) = delete;
    bindfs_mount& operator=(const bindfs_mount&) = delete;
    bool mounted() const { return mounted_; }
    const scratch_directory& source() const { return source_; }
    const scratch_directory& mount() const { return mount_; }

  private:
    scratch_directory source_;
    scratch_directory mount_;
    bool mounted_ = false;
};

// Unmounts at the end of its scope whatever was mounted at `path`: a FUSE
// mount with fusermount, any other with umount.
class mounted_at {
  public:
    mounted_at(std::string path, bool fuse) : path_(std::move(path)), fuse_(fuse) {}
    ~mounted_at() { unmount(); }
    mounted_at(const mounted_at&) = delete;
    mounted_at& operator=(const mounted_at&) = delete;
    // A FUSE daemon may still hold the file system below it for a moment
    // after its own unmount: the unmount is tried again, for up to 10 s.
    void unmount();

  private:
    std::string path_;
    bool fuse_;
};

// Mounts at `directory` what bindfs shows of `source`; true when it did.
bool mount_through_bindfs(const std::string& source, const std::string& directory);

// Makes `image` a new XFS file system of `mebibytes`; true when mkfs.xfs did.
bool make_xfs_image(const std::string& image, long mebibytes);

// Mounts the image through a loop device at `directory`; false where no
// loop device can be had.
bool mount_loop_image(const std::string& image, const std::string& directory);

// Waits, for up to 30 s, until no loop device reads `image`; false if one
// still does. A mount namespace made while the image was mounted keeps a
// copy of its mount, and with it the file system and its loop device,
// past the unmount here: a mount of the image before that copy is gone
// would bring back the same file system, not one read afresh from the
// image.
bool wait_until_no_loop_device_reads(const std::string& image);

// A power cut of the file system mounted at `directory`: xfs_io's shutdown
// keeps what reached its log and drops the rest.
bool cut_the_power_of(const std::string& directory);

}  // namespace texeol_test
