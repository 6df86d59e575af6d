// The transforms' kernels for the instruction sets every build of its
// processor has, and the choice among them.
#include "convert/copy_kernel_loop.h"

namespace texeol {

// The AVX2 kernels live in copy_kernel_avx2.cpp, built with its own flags.
copy_run copy_dos_avx2(const unsigned char*, std::size_t, unsigned char*, std::size_t);
copy_run copy_unix_avx2(const unsigned char*, std::size_t, unsigned char*, std::size_t);

copy_kernel dos_copy_kernel_for(bulk_path path) {
    switch (path) {
        case bulk_path::WORDS: return copy_dos_in_blocks<word_blocks>;
#if defined(__x86_64__)
        case bulk_path::SSE2: return copy_dos_in_blocks<sse2_blocks>;
#if defined(TEXEOL_HAVE_AVX2_KERNELS)
        case bulk_path::AVX2: return copy_dos_avx2;
#endif
#endif
#if defined(__aarch64__)
        case bulk_path::NEON: return copy_dos_in_blocks<neon_blocks>;
#endif
        default: return nullptr;
    }
}

copy_kernel unix_copy_kernel_for(bulk_path path) {
    switch (path) {
        case bulk_path::WORDS: return copy_unix_in_blocks<word_blocks>;
#if defined(__x86_64__)
        case bulk_path::SSE2: return copy_unix_in_blocks<sse2_blocks>;
#if defined(TEXEOL_HAVE_AVX2_KERNELS)
        case bulk_path::AVX2: return copy_unix_avx2;
#endif
#endif
#if defined(__aarch64__)
        case bulk_path::NEON: return copy_unix_in_blocks<neon_blocks>;
#endif
        default: return nullptr;
    }
}

}  // namespace texeol
