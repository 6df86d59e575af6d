// A file's new text: its conversion to DOS or Unix text into a temporary
// file beside it, up to the moment it would replace the original; and the
// replacement itself, which a commit group makes (commit_group.h).
#pragma once

#include "platform/io/byte_stream.h"
#include "platform/replace/replacement.h"
#include "report/reporter.h"

namespace texeol {

// Opens the file `file` names for a conversion without a check (force
// mode): through its directory, and never through a symbolic link.
// CANNOT_OPEN, or CANNOT_REPLACE for a file that may not be replaced.
step_failure open_for_forced_conversion(file_context& file, held_file& held);

// A fix of one file: the convention it makes of the file, and what it
// rewrote.
struct file_fix {
    text_convention target = CONVENTION_UNIX;
    fix_counts counts;
};

// How the new text is left for the disk: flushed now, or (for a file
// prepared ahead, whose group flushes a whole file system at once) written
// with its writeback started.
enum class new_text_flush { NOW, LEFT_TO_GROUP };

// Writes the new text of the file held in `held` into `temporary`, in the
// direction the settings give (or, with --fix, as the fix to `fixed`'s
// target makes it, what it rewrote added to its counts): the file's conversion pass,
// its rights (and
// with -t its times) carried over, flushed as `flush` says. A file the check
// left held (`checked`) is first held for conversion and read again from
// its start. On failure nothing is left of the new text, and the step and
// its reason say why; either way the reading stream is closed.
step_failure write_new_text(file_context& file, held_file& held, temporary_file& temporary,
                            bool checked, new_text_flush flush, file_fix& fixed);

// The read-only refusal, the refusal of a file whose owner cannot be kept
// (unless `allow_chown`), then the replacement of the original by its new
// text, which must be durable by now. The new name is durable once
// sync_directory() has run. On failure the temporary file is gone. Takes no
// memory.
step_failure put_in_place(original_file& original, temporary_file& temporary, bool allow_chown);

enum class transform_end {
    FINISHED,
    WRITE_FAILED,  // at the write that failed: nothing after it was reported
};

// The byte-level rewrites. They read `input` to its end, write through
// put_byte() and report diagnostics against the file's pass. Runs of
// ordinary bytes and line ends are copied in bulk by the chosen kernel;
// every byte written, every diagnostic and every point at which a full
// output buffer is written are what the byte-at-a-time forms give.
transform_end convert_to_dos(file_context& file, byte_stream& input, byte_stream& output);
transform_end convert_to_unix(file_context& file, byte_stream& input, byte_stream& output);

// The same, one byte at a time: the reference for every kernel.
transform_end convert_to_dos_bytewise(file_context& file, byte_stream& input, byte_stream& output);
transform_end convert_to_unix_bytewise(file_context& file, byte_stream& input, byte_stream& output);

// Writes one byte of converted text; false when the write fails, which
// ends the transform there.
inline bool put_byte(byte_stream& output, unsigned char byte) {
    return output.put_byte(byte);
}

}  // namespace texeol
