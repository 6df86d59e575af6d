// What the processor can do, for choosing among the bulk paths.
#pragma once

namespace texeol {

// Whether this build has AVX2 kernels and the processor can run them (the
// system included, which must save the wide registers on a switch).
bool processor_has_avx2();

}  // namespace texeol
