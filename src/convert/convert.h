// In-place conversion of one file to DOS or Unix text.
#pragma once

#include "platform/byte_stream.h"
#include "platform/replacement.h"

namespace texeol {

// Rewrites the file named by pass_context.file_name into the convention of
// run_settings.target, through a temporary file in the file's own directory
// that replaces the original only once it is complete. Prints "done." or
// ends the run with the original untouched. Force mode: the file is opened
// here, and never through a symbolic link.
void convert_file();

// The same for a file that the check has just read through `checked`,
// which the conversion reads again from its start.
void convert_checked_file(original_file& original, byte_stream& checked);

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
