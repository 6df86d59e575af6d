// The AVX2 kernels. This file alone is built with -mavx2; they run only
// where the processor was found to have AVX2.
#include "kernels/kernels_avx2.h"

#include "kernels/copy_blocks.h"
#include "kernels/scan_blocks.h"

namespace texeol {

scan_run scan_avx2(const unsigned char* bytes, std::size_t count) {
    return scan_in_blocks<avx2_blocks>(bytes, count);
}

copy_run copy_dos_avx2(const unsigned char* input, std::size_t input_count, unsigned char* output,
                       std::size_t room) {
    return copy_dos_in_blocks<avx2_blocks>(input, input_count, output, room);
}

copy_run copy_unix_avx2(const unsigned char* input, std::size_t input_count, unsigned char* output,
                        std::size_t room) {
    return copy_unix_in_blocks<avx2_blocks>(input, input_count, output, room);
}

}  // namespace texeol
