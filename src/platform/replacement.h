// Replacing a file in place without ever putting its text at risk. The
// original is opened once; a conversion holds the directory that contains
// it and from then on reaches the file only through that directory and the
// name's last component. The new text goes into a temporary file there
// (unnamed until the last moment where the system allows), is forced to the
// disk, gets the original's rights, and takes the original's place in one
// rename, and only while the name still holds the very file that was read,
// unchanged since it was opened.
#pragma once

#include <cstdint>
#include <string>

#include "platform/byte_stream.h"

namespace texeol {

struct file_time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const file_time&) const = default;
};

// What was true of a file when it was opened, before reading it could change
// its access time.
struct file_facts {
    std::uint64_t device = 0;  // on Windows the volume's serial number
    std::uint64_t inode = 0;   // on Windows the file index
    std::int64_t size = 0;
    std::uint32_t mode = 0;  // type and permission bits (POSIX)
    std::int64_t owner = -1;
    std::int64_t group = -1;
    file_time access;
    file_time modify;
    file_time change;  // POSIX only
    bool regular = false;
    bool known = false;  // the facts of a file that was opened
};

// A file opened to be read and perhaps replaced.
struct original_file {
    const char* name = "";  // the name as given, for the system's lookups
    file_facts facts;
    // Held from the moment a conversion is due: the directory that holds the
    // file, and the name's last component within it (on Windows, the whole
    // name and no directory handle).
    std::intptr_t directory = -1;
    std::string entry;
    // The held directory's own device and inode, so that renames in one
    // directory can share its fsync; 0 where they are not known.
    std::uint64_t directory_device = 0;
    std::uint64_t directory_inode = 0;

    original_file() = default;
    original_file(const original_file&) = delete;
    original_file& operator=(const original_file&) = delete;
    ~original_file();
};

// Opens a file to be checked, as any reader would: a symbolic link is
// followed, and a FIFO or a device is read as a stream. Directories are
// refused.
open_result open_for_checking(const char* name, original_file& original, byte_stream& stream);

// Opens a file to be converted without being checked first. A name whose
// last component is a symbolic link (or reparse point) is never followed:
// NOT_REPLACEABLE, unless the link leads nowhere (CANNOT_OPEN). Anything but
// a regular file is NOT_REPLACEABLE and is not read.
open_result open_for_conversion(const char* name, original_file& original, byte_stream& stream);

// Makes a file opened for checking ready to be converted: holds its
// directory, makes sure the name is not a link and still holds the file that
// was checked, and rewinds the stream. False if it may not be replaced.
bool hold_for_conversion(original_file& original, byte_stream& stream);

// The file the new text is written to, in the original's directory.
struct temporary_file {
    byte_stream text;              // durable: finish() forces it to the disk
    std::intptr_t directory = -1;  // the original's, borrowed (POSIX)
    std::string name;              // empty while the file has no name
    int registration = -1;         // its place among the files a signal removes
};

// Makes a new temporary file beside the original, readable by its owner
// alone while it is written. From here until replace_original() or
// remove_temporary_file(), an interrupting signal removes it before it ends
// the process. False if no file could be made.
bool create_temporary_file(const original_file& original, temporary_file& temporary);

// Gives the finished new text the original's owner and group, permission
// bits and extended attributes (its access ACL among them) and, when
// `keep_time_stamp`, its access and modification times. Where the owner
// cannot be kept the set-user-ID bit goes; where the group cannot be kept
// its rights go; where an ACL or attribute cannot be carried over, nothing
// is granted and the result is false.
bool carry_over_file_facts(const byte_stream& input, temporary_file& temporary,
                           const original_file& original, bool keep_time_stamp);

// True when the original may be replaced: the user may write it and it has
// at least one write permission bit (a file without any is read-only to
// everyone, root included).
bool may_replace(const original_file& original);

// Puts the finished temporary file in the original's place in one atomic
// step, so that the name always holds either the old or the new text, and
// only if the name still holds the very file that was opened (no link, the
// same file) with the same size, modification and change times: a writer
// that added to it meanwhile keeps every byte. On failure the temporary file
// is removed. Either way it no longer needs removing on a signal. The new
// name is durable only after sync_directory().
bool replace_original(const original_file& original, temporary_file& temporary);

// Forces the original's directory, with every rename made in it so far, to
// the disk. False if that failed: the renames may not survive a crash.
bool sync_directory(const original_file& original);

// Removes the temporary file (after a failure); it no longer needs removing
// on a signal.
void remove_temporary_file(temporary_file& temporary);

}  // namespace texeol
