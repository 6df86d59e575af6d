// Replacing a file in place without ever putting its text at risk. The
// original is opened once; a conversion holds the directory that contains
// it and from then on reaches the file only through that directory and the
// name's last component. The new text goes into a temporary file there
// (unnamed until the last moment where the system allows), is forced to the
// disk, gets exactly the original's rights, and takes the original's place
// in one step, and only while the name still holds the very file that was
// read, unchanged since it was opened.
//
// Where the system allows (Linux, a local file system, the owner or root),
// the original is held under a read lease from the moment it is opened, so
// that any program that opens it for writing or truncates it is seen, and
// the new text is swapped with it by renameat2(RENAME_EXCHANGE), so that
// what came out of the name can be inspected, and swapped back, before the
// old text is removed. Elsewhere the name is inspected just before a plain
// rename. On Windows the original is held without write sharing while it is
// converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/io/byte_stream.h"
#include "platform/process/call_result.h"

namespace texeol {

// The most files this platform can hold prepared ahead of their turn at
// once: each holds a temporary file and a lease, and the registers that a
// signal handler reads (of the temporary files, of the leases) have room
// for that many, for the largest group waiting, and a few more.
constexpr std::size_t FILES_AHEAD_CAPACITY = 32;
// The most conversions a group of renames may gather before its commit,
// past the window where descriptors allow: each holds its temporary file
// and its lease until its rename, which the registers must have room for.
constexpr std::size_t LARGEST_GROUP = 256;
static_assert(LARGEST_GROUP >= FILES_AHEAD_CAPACITY, "a group holds at least a window");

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

// An extended attribute of a file, as carried over to its new text.
struct carried_attribute {
    std::string name;
    std::string value;
    bool readable = true;  // false: a trusted attribute not ours to read
    bool operator==(const carried_attribute&) const = default;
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
    // The read lease taken when the file was opened (Linux): a descriptor
    // of the same open file description, and its place among the leases a
    // signal gives up; -1 when none is held. `writer_at_open` when none
    // could be had because another program had the file open for writing.
    // `lease_missing` says why none is held where one was due and could not
    // be had: then the file may be checked, but is not converted.
    int lease = -1;
    int lease_entry = -1;
    bool writer_at_open = false;
    // From the moment its rights are carried over to the new text until
    // the replacement (Linux): its access ACL and user. and trusted.
    // attributes as they were carried over, and a descriptor of it as it
    // was opened where no lease keeps one, so that what comes out of the
    // name at the exchange can be compared with them.
    std::vector<carried_attribute> attributes;
    int kept_descriptor = -1;
    // Once its new text is in place: a descriptor of the old text, which no
    // longer has a name. The close that lets go of it last frees its
    // blocks, so it is left to let_go_of_old_text(), which may be called on
    // another thread, or else closed with the original_file; -1 for none.
    int old_text = -1;
    call_result lease_missing;
    // A file read ahead of its turn was opened so that reading it moved no
    // access time (POSIX: O_NOATIME). When only checked, it keeps the
    // descriptor it was read by until its turn, to move the time then;
    // -1 when it keeps none.
    bool read_without_access_time = false;
    int kept_for_access_time = -1;

    original_file() = default;
    original_file(const original_file&) = delete;
    original_file& operator=(const original_file&) = delete;
    ~original_file();
};

// A file as the check leaves it for its conversion: the original held
// (its descriptor, lease and, once held for conversion, its directory) and
// the stream it was read by, which the conversion rewinds.
struct held_file {
    original_file original;
    byte_stream stream;
};

// How an open went, and why it did not.
struct open_outcome {
    open_result result = open_result::OPENED;
    call_result failure;
};

// Opens a file to be checked, as any reader would: a symbolic link is
// followed, and a FIFO or a device is read as a stream. Directories are
// refused. When `may_convert`, a regular file is held under a read lease
// where the file system grants them; a check alone takes none. A lease that
// is due and cannot be had does not stop the check: hold_for_conversion()
// refuses the conversion. Ahead of the file's turn (`ahead_of_turn`: a
// worker prepares it) it is CANNOT_OPEN, so that the file is prepared again
// in its turn; and ahead of its turn the file is opened without moving its
// access time where the system allows it (root, or the file's owner), since
// the run may never reach it.
open_outcome open_for_checking(const char* name, original_file& original, byte_stream& stream,
                               bool may_convert, bool ahead_of_turn);

// The checked file will not be converted: its lease, if it holds one, is
// given up and `stream` is closed, so that it holds nothing open of the
// file, unless it was read without moving its access time: then the
// descriptor `stream` read it by is kept for move_access_time().
void let_go_of_original(original_file& original, byte_stream& stream);

// In the turn of a checked file that was read ahead without moving its
// access time: moves it as a reader's read would, through the descriptor
// kept from that read, never through the name (which may lead to a FIFO by
// now), and releases the descriptor. True when done, or when nothing was
// kept. False when the descriptor may not be made to move it (the flag that
// spares the access time can be cleared only by the file's owner or root,
// and the file may have been given to another since) or the read failed:
// the file is then to be read again in its turn.
bool move_access_time(original_file& original);

// Whether the name, looked up again as it was given (through a link as a
// check reads it, or with `follow_link` false not through a last
// component that is one), still leads to the file that was opened; and,
// once a conversion holds a directory, whether the name's directory part
// leads to that very directory.
bool name_leads_to_original(const original_file& original, bool follow_link);

// Opens a file to be converted without being checked first. A name whose
// last component is a symbolic link (or reparse point) is never followed:
// NOT_REPLACEABLE, unless the link leads nowhere or to a directory
// (CANNOT_OPEN, as the check says of the same name). Anything but a regular
// file is NOT_REPLACEABLE and is not read. The file is held under a read
// lease where the file system grants them (on Windows, without write
// sharing); where one is due and cannot be had, NOT_REPLACEABLE, unread.
// Ahead of its turn the access time is spared as open_for_checking() spares it.
open_outcome open_for_conversion(const char* name, original_file& original, byte_stream& stream,
                                 bool ahead_of_turn);

// Makes a file opened for checking ready to be converted: holds its
// directory, makes sure the name is not a link and still holds the file that
// was checked, and rewinds the stream, which goes on reading through the
// descriptor the check used (and its lease). On Windows the file is from
// here on held without write sharing. Failed if it may not be replaced,
// a lease due and not had among the reasons.
call_result hold_for_conversion(original_file& original, byte_stream& stream);

// True when the file may have been written, truncated, replaced under its
// name or had its rights or owner changed since it was opened: its lease
// was broken or refused for a writer at work, or the name no longer holds
// it with the size, times, rights and owner it had. A file prepared ahead
// of its turn that this finds changed is stale and is prepared again in its
// turn.
bool changed_since_opened(const original_file& original);

// The file the new text is written to, in the original's directory.
//
// One let go before replace_original() or remove_temporary_file() is
// removed as remove_temporary_file() would: its register entry is given
// back and the file, if it still has a name of ours, goes. The destructor
// touches nothing else: it never removes a name a failure left on purpose
// (such a name is no longer the temporary file's), never flushes, renames
// or reports, and uses the original's directory, which it borrows, so the
// original must outlive it.
struct temporary_file {
    temporary_file() = default;
    ~temporary_file();
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    byte_stream text;              // durable: finish() forces it to the disk
    std::intptr_t directory = -1;  // the original's, borrowed (POSIX)
    std::string name;              // empty while the file has no name
    int registration = -1;         // its place among the files a signal removes
    // False when carry_over_file_facts() could not give it the original's
    // owner: it is then the converting user's.
    bool owner_kept = true;
};

// Makes a new temporary file beside the original, readable by its owner
// alone while it is written, and without a name where the file system
// allows. From here until replace_original() or remove_temporary_file(), an
// interrupting signal removes it (if it has a name) before it ends the
// process. Failed if no file could be made, or if the directory or the
// original is append-only or immutable (EPERM), so that neither the
// temporary file could be removed nor the original replaced. The new text's
// stream draws on the resources `temporary.text` was given.
call_result create_temporary_file(const original_file& original, temporary_file& temporary);

// Gives the finished new text exactly the original's access rights: its
// owner and group, permission bits and extended attributes (its access ACL
// among them, and no access ACL at all when the original has none, whatever
// the directory's default ACL gave the new file) and, when
// `keep_time_stamp`, its access and modification times. Where the owner
// cannot be kept, `owner_kept` says so (the caller decides whether such a
// file may replace the original) and the set-user-ID bit goes; on Windows
// the new file is its maker's and the owner is not looked at. Where the
// group cannot be kept
// its rights and the set-group-ID bit go (a setgid directory's group is
// given none); where an ACL or attribute cannot be carried over, nothing is
// granted and the result is the call that failed.
call_result carry_over_file_facts(const byte_stream& input, temporary_file& temporary,
                                  original_file& original, bool keep_time_stamp);

// True when the original may be replaced: the user may write it and it has
// at least one write permission bit (a file without any is read-only to
// everyone, root included).
bool may_replace(const original_file& original);

// Puts the finished temporary file in the original's place in one atomic
// step, so that the name always holds either the old or the new text, and
// only if nobody else touched the original: its lease still held, and the
// name holding the very file that was opened (no link, the same file) with
// the same size, modification and change times, rights and owner. Where
// renameat2(RENAME_EXCHANGE) is had, the two are swapped, what came out of
// the name is inspected once more (the same file, size, modification time,
// rights and owner, the ACL and attributes carried over, the lease
// unbroken), and swapped back when anything
// differs, but only while the name still holds the new text: a newer save
// there stays, and what came out stays under the temporary name. Only when
// nothing differs is the old text removed. A writer that arrived at any
// moment keeps every byte. On failure the temporary file is removed unless
// it holds what came out of the name. Either way it no longer needs
// removing on a signal, and the lease is given up; once replaced, the
// old text's last descriptor is kept in `old_text`. A change seen is the
// refusal CHANGED; otherwise a failure names the call that had it.
// The new name is durable only after sync_directory().
call_result replace_original(original_file& original, temporary_file& temporary);

// Closes the old text that a replacement left in `old_text`, freeing its
// blocks where nothing else holds it open.
void let_go_of_old_text(int old_text);

// Forces the original's directory, with every rename made in it so far, to
// the disk. Failed when that failed: the new text stands under the name, but
// a crash may yet bring back the old.
call_result sync_directory(const original_file& original);

// Removes the temporary file (after a failure); it no longer needs removing
// on a signal.
void remove_temporary_file(temporary_file& temporary);

}  // namespace texeol
