// The transforms' fast path over buffered bytes: a kernel copies a run of
// ordinary bytes and line ends from the input buffer into the output buffer,
// rewriting the line ends for the target, and stops at the first byte that
// the byte-at-a-time transform must handle itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/processor.h"

namespace texeol {

// What a kernel copied.
struct copy_run {
    std::size_t read = 0;         // input bytes passed over, from the start
    std::size_t written = 0;      // output bytes written, from the start
    std::uint64_t line_ends = 0;  // line ends that advance the pass's line number
};

// Copies from input[0, input_count) into output[0, room) and stops before
// the first ^Z, the first CR whose LF is not the next input byte (a CR that
// is the input's last byte included), or the first line end or byte whose
// output does not fit whole in what is left of `room`. A line end is never
// split, so a full output buffer is left to be written by the next put_byte,
// exactly where the byte-at-a-time transform writes it.
using copy_kernel = copy_run (*)(const unsigned char* input, std::size_t input_count,
                                 unsigned char* output, std::size_t room);

// DOS text: an LF becomes CR LF, a CR LF pair stays; every LF counts a line.
copy_kernel dos_copy_kernel_for(bulk_path path);
// Unix text: a CR LF pair becomes LF and counts a line; a bare LF does not.
copy_kernel unix_copy_kernel_for(bulk_path path);

}  // namespace texeol
