// In-place conversion of one file to DOS or Unix text.
#pragma once

#include "platform/files.h"

namespace texeol {

// Rewrites the file named by pass_context.file_name into the convention of
// run_settings.target, through a temporary file in the file's own directory
// that replaces the original only once it is complete. Prints "done." or
// ends the run with the original untouched.
void convert_file();

// Every failed write of a transform ends here: the message, both streams
// closed, the temporary file removed, the run ended.
[[noreturn]] void abort_on_write_error();

// The byte-level rewrites. They read `input` to its end, write through
// put_byte() and report diagnostics against pass_context, one byte at a time.
void convert_to_dos(byte_stream& input, byte_stream& output);
void convert_to_unix(byte_stream& input, byte_stream& output);

// The same, with runs of ordinary bytes and line ends copied in bulk by the
// chosen kernel; every byte written, every diagnostic and every point at
// which a full output buffer is written are what the byte-at-a-time forms give.
void convert_to_dos_in_bulk(byte_stream& input, byte_stream& output);
void convert_to_unix_in_bulk(byte_stream& input, byte_stream& output);

inline void put_byte(byte_stream& output, unsigned char byte) {
    if (!output.put_byte(byte)) {
        abort_on_write_error();
    }
}

}  // namespace texeol
