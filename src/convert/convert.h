// In-place conversion of one file to DOS or Unix text.
#pragma once

#include "platform/byte_stream.h"
#include "platform/replacement.h"

namespace texeol {

// How handling one file can fail, each way with its message; every one of
// them ends the run.
enum class file_failure {
    NONE,
    CANNOT_OPEN,     // "file open error"
    CANNOT_READ,     // "file read error"
    CANNOT_WRITE,    // "ERROR in file writing!"
    CANNOT_REPLACE,  // "error occurs in replacing to new file."
};

// Prints the message of a failure, naming the file where it names one;
// the gnu and github formats say why, from `problem`.
void print_failure(file_failure failure, const char* name, const file_problem& problem);

// One file as far as it goes before anything a user can see changes: its
// new text complete in a temporary file beside the original, or the failure
// that stopped it, with nothing left behind.
struct prepared_file {
    original_file original;
    temporary_file temporary;
    file_failure failure = file_failure::NONE;
    bool conversion_begun = false;  // past the check: a failure now is one of replacing it
    bool converted = false;         // its new text waits in `temporary`
    // Set before the conversion: the new text is written and its writeback
    // started, but forcing it to the disk is left to the caller, who flushes
    // a whole group of files at once.
    bool flush_left_to_caller = false;
};

// Rewrites the file named by pass_context.file_name into the convention of
// run_settings.target, through a temporary file in the file's own directory,
// up to the moment it would replace the original. Force mode: the file is
// opened here, and never through a symbolic link.
void convert_file(prepared_file& file);

// The same for a file that the check has just opened into `file` and read
// through `checked`, which the conversion reads again from its start.
void convert_checked_file(prepared_file& file, byte_stream& checked);

// The read-only refusal, then the replacement of the original by the new
// text, which must be durable by now. The new name is durable once
// sync_directory() has run. On failure the temporary file is gone.
file_failure put_in_place(prepared_file& file);

// The end of one file's conversion on its own: its new text forced to the
// disk unless it is already, the replacement and its directory forced to
// the disk; "done." may follow. On failure nothing is printed and no
// temporary file is left.
file_failure finish_conversion(prepared_file& file);

// The whole conversion of the file named by pass_context.file_name: prints
// "done." or ends the run with the original untouched.
void convert_file();

enum class transform_end {
    FINISHED,
    WRITE_FAILED,  // at the write that failed: nothing after it was reported
};

// The byte-level rewrites. They read `input` to its end, write through
// put_byte() and report diagnostics against pass_context. Runs of ordinary
// bytes and line ends are copied in bulk by the chosen kernel; every byte
// written, every diagnostic and every point at which a full output buffer
// is written are what the byte-at-a-time forms give.
transform_end convert_to_dos(byte_stream& input, byte_stream& output);
transform_end convert_to_unix(byte_stream& input, byte_stream& output);

// The same, one byte at a time: the reference for every kernel.
transform_end convert_to_dos_bytewise(byte_stream& input, byte_stream& output);
transform_end convert_to_unix_bytewise(byte_stream& input, byte_stream& output);

// Writes one byte of converted text; false when the write fails, which
// ends the transform there.
inline bool put_byte(byte_stream& output, unsigned char byte) {
    return output.put_byte(byte);
}

}  // namespace texeol
