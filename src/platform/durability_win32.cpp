#include "platform/durability.h"

namespace texeol {

// Windows converts one file at a time: each new text is flushed on its own.
bool start_writeback(const byte_stream&) {
    return true;
}

group_flush flush_file_system(std::intptr_t) {
    return group_flush::UNAVAILABLE;
}

}  // namespace texeol
