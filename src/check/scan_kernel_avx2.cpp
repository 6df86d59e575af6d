// The check's AVX2 kernel. This file alone is built with -mavx2; it runs only
// where the processor was found to have AVX2.
#include "check/scan_kernel_loop.h"

namespace texeol {

#if defined(__AVX2__)
scan_run scan_run_avx2(const unsigned char* bytes, std::size_t count) {
    return scan_in_blocks<avx2_blocks>(bytes, count);
}
#endif

}  // namespace texeol
