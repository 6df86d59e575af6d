#include <cstdint>

#include "platform/lookahead/lookahead.h"

namespace texeol {

// Windows prepares no files ahead (processors_for_workers() is 0 there).
std::size_t free_descriptors(std::size_t wanted) {
    return wanted;
}

bool names_regular_file(const char*, bool) {
    return false;
}

}  // namespace texeol
