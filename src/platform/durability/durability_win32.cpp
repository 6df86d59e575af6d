#include "platform/durability/durability.h"

namespace texeol {

// Windows converts one file at a time: each new text is flushed on its own.
call_result start_writeback(const byte_stream&) {
    return {};
}

file_system_flush flush_file_system(std::intptr_t) {
    return {group_flush::UNAVAILABLE, {}};
}

}  // namespace texeol
