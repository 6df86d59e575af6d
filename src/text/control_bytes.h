// The bytes that text handling turns on. Kept free of every other header:
// the kernels include it in files built with their own instruction sets.
#pragma once

namespace texeol {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char EOF_MARK = 0x1A;  // ^Z, which ends a DOS file
constexpr unsigned char NUL = 0x00;

}  // namespace texeol
