// What the POSIX units of the replacement share: the original's looks, the
// attributes read back at the exchange, and the temporary file's name.
// Internal to src/platform/replace.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "platform/replace/replacement.h"

namespace texeol {

// ---- The original (original_posix.cpp) ---------------------------------------

int descriptor_of(const byte_stream& stream);

// False also when the owner cannot be read.
bool is_owned_by(int fd, std::int64_t owner);

// What `status` says of the file that was opened: the same regular file,
// unchanged (the change time aside when `renamed`).
bool holds_as_opened(const struct stat& status, const file_facts& facts, bool renamed);

// The name still holds the file as it was opened.
bool still_as_opened(const original_file& original);

// No writer has come since the file was opened, as far as a lease can tell.
bool no_writer_came(const original_file& original);

// The last look at the name before it is replaced: CHANGED when it moved.
call_result unchanged_since_opened(const original_file& original);

// Closes the descriptor kept of the original for the exchange's look.
void close_kept_descriptor(original_file& original);

// ---- Rights and attributes (attributes_posix.cpp) ----------------------------

#if defined(__linux__)
// The access ACL and the user. and trusted. attributes of the file open at
// `fd`, in the order of their names.
call_result read_carried_attributes(int fd, std::vector<carried_attribute>& attributes);
#endif

// True where the directory or the file is append-only or immutable.
bool refuses_removal(int fd);

// ---- The temporary file (temporary_file_posix.cpp) ---------------------------

#if defined(O_TMPFILE)
// Gives the unnamed file its temporary name, registered before the link.
call_result give_name(temporary_file& temporary);
#endif

// Removes the named temporary file, whatever text it holds now.
void remove_named(temporary_file& temporary);

// Leaves the temporary file where it is, no longer removed on a signal.
void keep_beside(temporary_file& temporary);

}  // namespace texeol
