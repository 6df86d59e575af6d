// The transforms' AVX2 kernels. This file alone is built with -mavx2; they
// run only where the processor was found to have AVX2.
#include "convert/copy_kernel_loop.h"

namespace texeol {

#if defined(__AVX2__)
copy_run copy_dos_avx2(const unsigned char* input, std::size_t input_count, unsigned char* output,
                       std::size_t room) {
    return copy_dos_in_blocks<avx2_blocks>(input, input_count, output, room);
}

copy_run copy_unix_avx2(const unsigned char* input, std::size_t input_count, unsigned char* output,
                        std::size_t room) {
    return copy_unix_in_blocks<avx2_blocks>(input, input_count, output, room);
}
#endif

}  // namespace texeol
