// The AVX2 kernels, built alone with -mavx2 in kernels_avx2.cpp, so that no
// other code uses AVX2 instructions; run only where the processor has AVX2.
#pragma once

#include <cstddef>

#include "kernels/kernels.h"

namespace texeol {

scan_run scan_avx2(const unsigned char* bytes, std::size_t count);
copy_run copy_dos_avx2(const unsigned char* input, std::size_t input_count, unsigned char* output,
                       std::size_t room);
copy_run copy_unix_avx2(const unsigned char* input, std::size_t input_count, unsigned char* output,
                        std::size_t room);

}  // namespace texeol
