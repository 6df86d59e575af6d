// The processor's registers seen as blocks of bytes: load a block, store it,
// and tell which of its bytes equal a value, as a mask with bit i standing
// for byte i. The kernels of the check and of the transforms are written once
// over these and built for each instruction set.
//
// Everything here has internal linkage on purpose: each kernel file compiles
// it with its own instruction-set flags, and a shared inline copy built with
// AVX2 must never be picked by the linker for a processor without it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/control_bytes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace texeol {
namespace {

inline unsigned count_bits(std::uint64_t mask) {
    return static_cast<unsigned>(__builtin_popcountll(mask));
}

// The index of the lowest set bit; the mask must not be 0.
inline unsigned first_bit(std::uint64_t mask) {
    return static_cast<unsigned>(__builtin_ctzll(mask));
}

// The bits below the lowest set bit of a mask that is not 0.
inline std::uint64_t bits_below_first(std::uint64_t mask) {
    return (mask & (0 - mask)) - 1;
}

// Eight bytes in a general register, for any processor.
struct word_blocks {
    static constexpr std::size_t WIDTH = 8;
    using block = std::uint64_t;

    static block load(const unsigned char* bytes) {
        block word;
        __builtin_memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        return word;
    }
    static void store(unsigned char* bytes, block word) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        __builtin_memcpy(bytes, &word, sizeof word);
    }
    static std::uint64_t bytes_equal(block word, unsigned char value) {
        constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7FULL;
        std::uint64_t difference = word ^ (0x0101010101010101ULL * value);
        // The top bit of each byte is set when that byte of `difference` is
        // not 0; no carry crosses a byte, so every byte is told exactly.
        std::uint64_t nonzero = ((difference & LOW_SEVEN) + LOW_SEVEN) | difference;
        std::uint64_t zero_tops = ~nonzero & ~LOW_SEVEN;
        // Gathers the eight top bits, byte i's to bit i.
        return ((zero_tops >> 7) * 0x0102040810204080ULL) >> 56;
    }
};

// A vector register of BYTES bytes, through the compiler's vector
// extensions: what is the same for every instruction set is written once,
// and `lanes` (one struct per instruction set) gathers a byte mask, tells
// an empty vector and sums counters. A comparison gives 0xFF for a byte
// that matches and 0 for one that does not. The byte-wise operations work
// on whole vectors, for passing over long runs without leaving the vector
// registers.
template <std::size_t BYTES, class lanes>
struct vector_blocks {
    static constexpr std::size_t WIDTH = BYTES;
    using block = typename lanes::block;

    static block load(const unsigned char* bytes) {
        block vector;
        __builtin_memcpy(&vector, bytes, BYTES);
        return vector;
    }
    static void store(unsigned char* bytes, block vector) {
        __builtin_memcpy(bytes, &vector, BYTES);
    }
    static block equal(block vector, unsigned char value) {
        return reinterpret_cast<block>(vector == value);
    }
    static std::uint64_t bytes_equal(block vector, unsigned char value) {
        return lanes::mask(equal(vector, value));
    }
    static block either(block a, block b) { return a | b; }
    static block but_not(block a, block b) { return a & ~b; }
    static bool none(block vector) { return lanes::none(vector); }
    static block no_counts() { return block{}; }
    // Adds 1 to each byte's counter where a comparison matched: 0xFF is -1.
    // A counter holds up to 255.
    static block count(block counters, block matched) { return counters - matched; }
    static std::uint64_t sum_counts(block counters) { return lanes::sum(counters); }
};

#if defined(__x86_64__)
// The sum of the two 64-bit halves that _mm_sad_epu8 leaves.
inline std::uint64_t sum_of_halves(__m128i sums) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

struct sse2_lanes {
    using block = unsigned char __attribute__((vector_size(16)));

    static std::uint64_t mask(block vector) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(vector)));
    }
    static bool none(block vector) { return mask(vector) == 0; }
    static std::uint64_t sum(block counters) {
        return sum_of_halves(
            _mm_sad_epu8(reinterpret_cast<__m128i>(counters), _mm_setzero_si128()));
    }
};
using sse2_blocks = vector_blocks<16, sse2_lanes>;
#endif

#if defined(__AVX2__)
struct avx2_lanes {
    using block = unsigned char __attribute__((vector_size(32)));

    static std::uint64_t mask(block vector) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(vector)));
    }
    static bool none(block vector) {
        __m256i bits = reinterpret_cast<__m256i>(vector);
        return _mm256_testz_si256(bits, bits) != 0;
    }
    static std::uint64_t sum(block counters) {
        __m256i sums = _mm256_sad_epu8(reinterpret_cast<__m256i>(counters), _mm256_setzero_si256());
        return sum_of_halves(
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
    }
};
using avx2_blocks = vector_blocks<32, avx2_lanes>;
#endif

#if defined(__aarch64__)
struct neon_lanes {
    using block = uint8x16_t;

    // NEON has no byte mask instruction: weight each matching byte by its
    // bit within its half and add each half up.
    static std::uint64_t mask(block vector) {
        static const std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
        uint8x16_t weighted = vandq_u8(vector, vld1q_u8(weights));
        std::uint64_t low = vaddv_u8(vget_low_u8(weighted));
        std::uint64_t high = vaddv_u8(vget_high_u8(weighted));
        return low | (high << 8);
    }
    static bool none(block vector) { return vmaxvq_u8(vector) == 0; }
    static std::uint64_t sum(block counters) { return vaddlvq_u8(counters); }
};
using neon_blocks = vector_blocks<16, neon_lanes>;
#endif

}  // namespace
}  // namespace texeol
