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

// Rewrites the file named by pass_context.file_name into the convention of
// run_settings.target, through a temporary file in the file's own directory
// that replaces the original only once it is complete. Prints "done." or
// ends the run with the original untouched. Force mode: the file is opened
// here, and never through a symbolic link.
void convert_file();

// The same for a file that the check has just read through `checked`,
// which the conversion reads again from its start.
void convert_checked_file(original_file& original, byte_stream& checked);

// The steps of a conversion, for a file prepared ahead of its turn. Each
// leaves nothing behind when it fails.
// Opens the file to be converted without a check (force mode).
file_failure open_to_convert(const char* name, original_file& original, byte_stream& input);
// Readies a file the check has just read, to be read again from its start.
file_failure ready_checked_file(original_file& original, byte_stream& checked);
// Writes the new text into a temporary file beside the original, gives it
// the original's rights and forces it to the disk, reporting diagnostics as
// it goes; closes `input`.
file_failure prepare_conversion(original_file& original, byte_stream& input,
                                temporary_file& temporary);
// In the file's turn: the read-only refusal, then the replacement. The new
// name is durable once sync_directory() has run.
file_failure put_in_place(original_file& original, temporary_file& temporary);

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
