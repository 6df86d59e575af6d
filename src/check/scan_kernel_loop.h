// The check's kernel, written once over byte_blocks and built by each kernel
// file for its own instruction set.
#pragma once

#include "check/scan_kernel.h"
#include "platform/byte_blocks.h"

namespace texeol {
namespace {

// Finishes a run byte by byte from `at`: the tail too short for a block.
inline scan_run scan_bytes(const unsigned char* bytes, std::size_t count, std::size_t at,
                           scan_run run) {
    for (; at < count; ++at) {
        unsigned char byte = bytes[at];
        if (byte == LF) {
            ++run.line_ends;
        } else if (byte == CR && at + 1 < count && bytes[at + 1] == LF) {
            ++run.crlf_pairs;
            ++run.line_ends;
            ++at;
        } else if (byte == CR || byte == NUL || byte == EOF_MARK) {
            break;
        }
    }
    run.length = at;
    return run;
}

template <class blocks>
scan_run scan_in_blocks(const unsigned char* bytes, std::size_t count) {
    scan_run run;
    std::size_t at = 0;
    // Each block needs the byte after it to tell a CR LF pair from a solo CR.
    // A CR whose LF opens the next block is counted here and its LF there.
    while (at + blocks::WIDTH < count) {
        typename blocks::block block = blocks::load(bytes + at);
        std::uint64_t lf = blocks::bytes_equal(block, LF);
        std::uint64_t cr = blocks::bytes_equal(block, CR);
        std::uint64_t stops = blocks::bytes_equal(block, NUL) |
                              blocks::bytes_equal(block, EOF_MARK) |
                              (cr & ~blocks::bytes_equal(blocks::load(bytes + at + 1), LF));
        if (stops != 0) {
            std::uint64_t before = bits_below_first(stops);
            run.line_ends += count_bits(lf & before);
            run.crlf_pairs += count_bits(cr & before);
            run.length = at + first_bit(stops);
            return run;
        }
        run.line_ends += count_bits(lf);
        run.crlf_pairs += count_bits(cr);
        at += blocks::WIDTH;
    }
    return scan_bytes(bytes, count, at, run);
}

}  // namespace
}  // namespace texeol
