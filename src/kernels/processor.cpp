/*
 * Asks the processor about AVX2 once and keeps the answer; without those kernels, answers false.
 */
#include "kernels/processor.h"

namespace texeol {

bool processor_has_avx2() {
#if defined(__x86_64__) && defined(TEXEOL_HAVE_AVX2_KERNELS)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    return has_avx2;
#else
    return false;
#endif
}

}  // namespace texeol
