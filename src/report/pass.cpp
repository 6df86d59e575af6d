/*
 * Keeps a pass's line start up to date after bulk reads and applies the limit on messages.
 */
#include "report/pass.h"

namespace texeol {

void note_line_starts(pass_context& pass, const unsigned char* bytes, std::size_t count,
                      std::int64_t offset) {
    // With offset 100 and the bytes "ab\ncd" the search stops at 3, so the line starts at 103.
    // Without an LF line_start stays as it was.
    for (std::size_t at = count; at > 0; --at) {
        if (bytes[at - 1] == '\n') {
            pass.line_start = offset + static_cast<std::int64_t>(at);
            return;
        }
    }
}

// `number` counts from 1: 8 is SHOWN, 9 FIRST_PAST, 10 PAST.
limit_place place_under_limit(std::int64_t number, bool print_all) {
    if (print_all || number <= MESSAGE_LIMIT) {
        return limit_place::SHOWN;
    }
    return number == MESSAGE_LIMIT + 1 ? limit_place::FIRST_PAST : limit_place::PAST;
}

// Of 11 findings 3 are left out.
std::int64_t left_out_by_limit(std::int64_t count, bool print_all) {
    return print_all || count <= MESSAGE_LIMIT ? 0 : count - MESSAGE_LIMIT;
}

}  // namespace texeol
