// Making new texts durable: each file forced to the disk on its own, or a
// whole group of files written first and then forced with one flush of the
// file system that holds them. A journaled file system commits its journal
// once per flush, so one flush for sixteen files costs about what one file's
// own flush does.
#pragma once

#include <cstdint>

#include "platform/io/byte_stream.h"
#include "platform/process/call_result.h"

namespace texeol {

// Starts writing the file's data to the disk without waiting for it, so
// that the group's flush finds little left to write. Where the system has
// no such call it does nothing, or (macOS) pushes the data as far as the
// drive's cache. The failed call if the system reported a failure.
call_result start_writeback(const byte_stream& stream);

enum class group_flush {
    FLUSHED,      // everything written on the file system is on the disk
    FAILED,       // the flush failed: none of the group counts as durable
    UNAVAILABLE,  // no flush of the whole file system is known to reach the
                  // disk for every file there: flush each file
};

struct file_system_flush {
    group_flush state = group_flush::UNAVAILABLE;
    call_result failure;  // why, when FAILED
    // FLUSHED, and the flush also committed every rename made on the file
    // system before it (Linux's syncfs forces the journal or log that holds
    // them); macOS's F_FULLFSYNC promises that of no directory.
    bool commits_renames = false;
};

// Forces to the disk everything written so far on the file system that
// holds `directory` (an open directory handle). On Linux that is syncfs(),
// which waits for other programs' unwritten data on that file system too,
// and only on ext2/3/4, XFS and btrfs, whose syncfs writes every dirty file
// of the mount to its disk: a FUSE mount's syncfs never reaches its daemon
// (bindfs over XFS loses every file to a power cut), and a network, overlay
// or unknown file system makes no such promise. On macOS one F_FULLFSYNC,
// which empties the drive's cache of the data each file's own fsync handed
// it.
file_system_flush flush_file_system(std::intptr_t directory);

}  // namespace texeol
