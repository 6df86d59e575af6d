// The check's kernel, written once over byte_blocks and built by each kernel
// file for its own instruction set.
#pragma once

#include "kernels/byte_blocks.h"
#include "kernels/kernels.h"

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

// Whether a pair of blocks holds a byte the kernel stops at; `a_next` and
// `b_next` are the blocks one byte further on, whose LFs pair the CRs.
template <class blocks>
typename blocks::block stops_in(typename blocks::block a, typename blocks::block a_next) {
    typename blocks::block odd = blocks::either(blocks::equal(a, NUL), blocks::equal(a, EOF_MARK));
    return blocks::either(odd, blocks::but_not(blocks::equal(a, CR), blocks::equal(a_next, LF)));
}

// Passes over pairs of blocks for as long as they hold nothing to stop at,
// counting LFs and CRs in byte counters that are summed before they can
// overflow; returns where it stopped. Text without trouble, the usual case,
// goes through here alone; the block with the first stop is left to the
// exact loop below. Kept in vector registers, this runs about twice as fast
// as a mask and popcount per block.
template <class blocks>
std::size_t scan_clean_pairs(const unsigned char* bytes, std::size_t count, scan_run& run) {
    constexpr std::size_t WIDTH = blocks::WIDTH;
    constexpr int MOST_PAIRS = 127;  // each counter grows by at most 2 a pair
    std::size_t at = 0;
    bool clean = true;
    while (clean && at + 2 * WIDTH < count) {
        typename blocks::block lf_counts = blocks::no_counts();
        typename blocks::block cr_counts = blocks::no_counts();
        for (int pair = 0; pair < MOST_PAIRS && at + 2 * WIDTH < count; ++pair) {
            typename blocks::block a = blocks::load(bytes + at);
            typename blocks::block b = blocks::load(bytes + at + WIDTH);
            typename blocks::block stops =
                blocks::either(stops_in<blocks>(a, blocks::load(bytes + at + 1)),
                               stops_in<blocks>(b, blocks::load(bytes + at + WIDTH + 1)));
            if (!blocks::none(stops)) {
                clean = false;
                break;
            }
            lf_counts =
                blocks::count(blocks::count(lf_counts, blocks::equal(a, LF)), blocks::equal(b, LF));
            cr_counts =
                blocks::count(blocks::count(cr_counts, blocks::equal(a, CR)), blocks::equal(b, CR));
            at += 2 * WIDTH;
        }
        run.line_ends += blocks::sum_counts(lf_counts);
        run.crlf_pairs += blocks::sum_counts(cr_counts);
    }
    return at;
}

template <class blocks>
scan_run scan_in_blocks(const unsigned char* bytes, std::size_t count) {
    scan_run run;
    std::size_t at = 0;
    if constexpr (requires { blocks::count; }) {
        at = scan_clean_pairs<blocks>(bytes, count, run);
    }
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
