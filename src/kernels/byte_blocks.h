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

#include "platform/control_bytes.h"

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

#if defined(__x86_64__)
struct sse2_blocks {
    static constexpr std::size_t WIDTH = 16;
    using block = __m128i;

    static block load(const unsigned char* bytes) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    }
    static void store(unsigned char* bytes, block vector) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), vector);
    }
    static std::uint64_t bytes_equal(block vector, unsigned char value) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(equal(vector, value)));
    }

    // Byte-wise operations on whole vectors, for passing over long runs
    // without leaving the vector registers. A comparison gives 0xFF for a
    // byte that matches and 0 for one that does not.
    static block equal(block vector, unsigned char value) {
        return _mm_cmpeq_epi8(vector, _mm_set1_epi8(static_cast<char>(value)));
    }
    static block either(block a, block b) { return _mm_or_si128(a, b); }
    static block but_not(block a, block b) { return _mm_andnot_si128(b, a); }
    static bool none(block vector) { return _mm_movemask_epi8(vector) == 0; }
    static block no_counts() { return _mm_setzero_si128(); }
    // Adds 1 to each byte's counter where a comparison matched; a counter
    // holds up to 255.
    static block count(block counters, block matched) { return _mm_sub_epi8(counters, matched); }
    static std::uint64_t sum_counts(block counters) {
        __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
};
#endif

#if defined(__AVX2__)
struct avx2_blocks {
    static constexpr std::size_t WIDTH = 32;
    using block = __m256i;

    static block load(const unsigned char* bytes) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    }
    static void store(unsigned char* bytes, block vector) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), vector);
    }
    static std::uint64_t bytes_equal(block vector, unsigned char value) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(equal(vector, value)));
    }

    static block equal(block vector, unsigned char value) {
        return _mm256_cmpeq_epi8(vector, _mm256_set1_epi8(static_cast<char>(value)));
    }
    static block either(block a, block b) { return _mm256_or_si256(a, b); }
    static block but_not(block a, block b) { return _mm256_andnot_si256(b, a); }
    static bool none(block vector) { return _mm256_testz_si256(vector, vector) != 0; }
    static block no_counts() { return _mm256_setzero_si256(); }
    static block count(block counters, block matched) { return _mm256_sub_epi8(counters, matched); }
    static std::uint64_t sum_counts(block counters) {
        __m256i sums = _mm256_sad_epu8(counters, _mm256_setzero_si256());
        __m128i halves =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
    }
};
#endif

#if defined(__aarch64__)
struct neon_blocks {
    static constexpr std::size_t WIDTH = 16;
    using block = uint8x16_t;

    static block load(const unsigned char* bytes) { return vld1q_u8(bytes); }
    static void store(unsigned char* bytes, block vector) { vst1q_u8(bytes, vector); }
    static std::uint64_t bytes_equal(block vector, unsigned char value) {
        // NEON has no byte mask instruction: weight each matching byte by
        // its bit within its half and add each half up.
        static const std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
        uint8x16_t weighted = vandq_u8(vceqq_u8(vector, vdupq_n_u8(value)), vld1q_u8(weights));
        std::uint64_t low = vaddv_u8(vget_low_u8(weighted));
        std::uint64_t high = vaddv_u8(vget_high_u8(weighted));
        return low | (high << 8);
    }

    static block equal(block vector, unsigned char value) {
        return vceqq_u8(vector, vdupq_n_u8(value));
    }
    static block either(block a, block b) { return vorrq_u8(a, b); }
    static block but_not(block a, block b) { return vbicq_u8(a, b); }
    static bool none(block vector) { return vmaxvq_u8(vector) == 0; }
    static block no_counts() { return vdupq_n_u8(0); }
    static block count(block counters, block matched) { return vsubq_u8(counters, matched); }
    static std::uint64_t sum_counts(block counters) { return vaddlvq_u8(counters); }
};
#endif

}  // namespace
}  // namespace texeol
