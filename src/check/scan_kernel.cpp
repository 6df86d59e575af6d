// The check's kernels for the instruction sets every build of its processor
// has, and the choice among them.
#include "check/scan_kernel_loop.h"

namespace texeol {

// The AVX2 kernel lives in scan_kernel_avx2.cpp, built with its own flags.
scan_run scan_run_avx2(const unsigned char* bytes, std::size_t count);

scan_kernel scan_kernel_for(bulk_path path) {
    switch (path) {
        case bulk_path::WORDS: return scan_in_blocks<word_blocks>;
#if defined(__x86_64__)
        case bulk_path::SSE2: return scan_in_blocks<sse2_blocks>;
#if defined(TEXEOL_HAVE_AVX2_KERNELS)
        case bulk_path::AVX2: return scan_run_avx2;
#endif
#endif
#if defined(__aarch64__)
        case bulk_path::NEON: return scan_in_blocks<neon_blocks>;
#endif
        default: return nullptr;
    }
}

}  // namespace texeol
