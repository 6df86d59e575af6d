// The transforms' kernels, written once over byte_blocks and built by each
// kernel file for its own instruction set.
#pragma once

#include "kernels/byte_blocks.h"
#include "kernels/kernels.h"

namespace texeol {
namespace {

// Finishes a DOS copy byte by byte: the tail too short for a block, or an
// output buffer too full for one.
inline copy_run copy_dos_bytes(const unsigned char* input, std::size_t input_count,
                               unsigned char* output, std::size_t room, copy_run run) {
    while (run.read < input_count) {
        unsigned char byte = input[run.read];
        std::size_t read_count = 1;
        bool line_end = byte == LF;
        if (byte == CR) {
            if (run.read + 1 == input_count || input[run.read + 1] != LF) {
                break;
            }
            read_count = 2;
            line_end = true;
        } else if (byte == EOF_MARK) {
            break;
        }
        if (room - run.written < (line_end ? 2u : 1u)) {
            break;
        }
        if (line_end) {
            output[run.written++] = CR;
            output[run.written++] = LF;
            ++run.line_ends;
        } else {
            output[run.written++] = byte;
        }
        run.read += read_count;
    }
    return run;
}

inline copy_run copy_unix_bytes(const unsigned char* input, std::size_t input_count,
                                unsigned char* output, std::size_t room, copy_run run) {
    while (run.read < input_count && run.written < room) {
        unsigned char byte = input[run.read];
        if (byte == CR) {
            if (run.read + 1 == input_count || input[run.read + 1] != LF) {
                break;
            }
            output[run.written++] = LF;
            ++run.line_ends;
            run.read += 2;
        } else if (byte == EOF_MARK) {
            break;
        } else {
            output[run.written++] = byte;
            ++run.read;
            if (byte == LF) {
                ++run.line_ends;
            }
        }
    }
    return run;
}

// Each block is stored whole, then the first byte that needs more than a
// copy is dealt with and the next block starts just after it; bytes stored
// past that point are overwritten by the next block. Each block needs the
// byte after it, to tell a CR LF pair from a solo CR, and room for one more
// byte than itself, for an LF that becomes CR LF.
template <class blocks>
copy_run copy_dos_in_blocks(const unsigned char* input, std::size_t input_count,
                            unsigned char* output, std::size_t room) {
    constexpr std::size_t WIDTH = blocks::WIDTH;
    copy_run run;
    std::uint64_t cr_before = 0;  // the byte before the block is a CR
    while (run.read + WIDTH < input_count && run.written + WIDTH + 1 <= room) {
        typename blocks::block block = blocks::load(input + run.read);
        std::uint64_t lf = blocks::bytes_equal(block, LF);
        std::uint64_t cr = blocks::bytes_equal(block, CR);
        std::uint64_t refused = blocks::bytes_equal(block, EOF_MARK) |
                                (cr & ~blocks::bytes_equal(blocks::load(input + run.read + 1), LF));
        std::uint64_t bare_lf = lf & ~((cr << 1) | cr_before);
        std::uint64_t stops = refused | bare_lf;
        blocks::store(output + run.written, block);
        if (stops == 0) {
            run.line_ends += count_bits(lf);
            cr_before = cr >> (WIDTH - 1);
            run.read += WIDTH;
            run.written += WIDTH;
            continue;
        }
        unsigned at = first_bit(stops);
        run.line_ends += count_bits(lf & bits_below_first(stops));
        if ((refused >> at) & 1) {
            run.read += at;
            run.written += at;
            return run;
        }
        output[run.written + at] = CR;
        output[run.written + at + 1] = LF;
        ++run.line_ends;
        cr_before = 0;
        run.read += at + 1;
        run.written += at + 2;
    }
    if (cr_before != 0) {
        // The last block ended with the CR of a pair: step back to it, so
        // that its LF is not taken for a bare one.
        --run.read;
        --run.written;
    }
    return copy_dos_bytes(input, input_count, output, room, run);
}

template <class blocks>
copy_run copy_unix_in_blocks(const unsigned char* input, std::size_t input_count,
                             unsigned char* output, std::size_t room) {
    constexpr std::size_t WIDTH = blocks::WIDTH;
    copy_run run;
    while (run.read + WIDTH < input_count && run.written + WIDTH <= room) {
        typename blocks::block block = blocks::load(input + run.read);
        std::uint64_t lf = blocks::bytes_equal(block, LF);
        std::uint64_t cr = blocks::bytes_equal(block, CR);
        std::uint64_t refused = blocks::bytes_equal(block, EOF_MARK) |
                                (cr & ~blocks::bytes_equal(blocks::load(input + run.read + 1), LF));
        std::uint64_t stops = refused | cr;
        blocks::store(output + run.written, block);
        if (stops == 0) {
            run.line_ends += count_bits(lf);
            run.read += WIDTH;
            run.written += WIDTH;
            continue;
        }
        unsigned at = first_bit(stops);
        run.line_ends += count_bits(lf & bits_below_first(stops));
        if ((refused >> at) & 1) {
            run.read += at;
            run.written += at;
            return run;
        }
        // A CR LF pair: its LF takes the CR's place.
        output[run.written + at] = LF;
        ++run.line_ends;
        run.read += at + 2;
        run.written += at + 1;
    }
    return copy_unix_bytes(input, input_count, output, room, run);
}

}  // namespace
}  // namespace texeol
