// The check's fast path over buffered bytes: a kernel passes over a run of
// ordinary bytes, LFs and CR LF pairs in bulk and stops at the first byte
// that the byte-at-a-time check must see for itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/processor.h"

namespace texeol {

// What a kernel passed over.
struct scan_run {
    std::size_t length = 0;        // bytes passed over, from the start
    std::uint64_t line_ends = 0;   // LFs among them, bare or ending a pair
    std::uint64_t crlf_pairs = 0;  // CR LF pairs among them
};

// Passes over bytes[0, count) up to, not including, the first NUL, the first
// ^Z, or the first CR whose LF is not the next byte in the range (a CR that
// is the range's last byte included), since each of those draws a message,
// ends the check or needs look-ahead past the range.
using scan_kernel = scan_run (*)(const unsigned char* bytes, std::size_t count);

// The kernel of a bulk path; none for BYTES.
scan_kernel scan_kernel_for(bulk_path path);

}  // namespace texeol
