// The bulk paths of the check and the transforms: kernels that pass over
// or copy runs of ordinary bytes and line ends in a buffer, each a pure
// function over a pointer and a length that says how far it got. The
// byte-at-a-time logic of the check and of the transforms is the reference
// every kernel matches and finishes whatever a kernel stops at.
#pragma once

#include <cstddef>
#include <cstdint>

namespace texeol {

enum class bulk_path {
    BYTES,  // byte at a time: the reference, and no kernel at all
    WORDS,  // eight bytes at a time in a general register, on any processor
    SSE2,   // x86-64, whose every processor has SSE2
    AVX2,   // x86-64 processors that have it, chosen at run time
    NEON,   // arm64
};

// What a scan kernel passed over.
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

// What a copy kernel copied.
struct copy_run {
    std::size_t read = 0;         // input bytes passed over, from the start
    std::size_t written = 0;      // output bytes written, from the start
    std::uint64_t line_ends = 0;  // LFs among the input read, bare or ending a pair
};

// Copies from input[0, input_count) into output[0, room) and stops before
// the first ^Z, the first CR whose LF is not the next input byte (a CR that
// is the input's last byte included), or the first line end or byte whose
// output does not fit whole in what is left of `room`. A line end is never
// split, so a full output buffer is left to be written by the next put_byte,
// exactly where the byte-at-a-time transform writes it.
//   DOS text: an LF becomes CR LF, a CR LF pair stays.
//   Unix text: a CR LF pair becomes LF, a bare LF stays.
using copy_kernel = copy_run (*)(const unsigned char* input, std::size_t input_count,
                                 unsigned char* output, std::size_t room);

// The kernels of one bulk path; all three are null for BYTES.
struct bulk_kernels {
    bulk_path path;
    const char* name;
    scan_kernel scan;
    copy_kernel to_dos;
    copy_kernel to_unix;
};

// The kernels of the fastest path this build and processor can run, found
// on first use and kept for the rest of the run.
const bulk_kernels& chosen_kernels();
bulk_path chosen_bulk_path();

// Whether this build and processor can run `path`.
bool can_run(bulk_path path);

// The name of a path, for test reports.
const char* path_name(bulk_path path);

// Makes chosen_kernels() answer `path` from now on (a path this machine
// cannot run is ignored). For tests and the fuzz target, which run every
// path over the same input; the texeol binary never calls it.
void choose_bulk_path(bulk_path path);

}  // namespace texeol
