/*
 * Makes the JSON Lines writer at the first request and reuses it, so the program's line is written
 * once.
 */
#include "report/json_reporter.h"

namespace texeol {

format_writer& json_reporter::writer() {
    if (!writer_) {
        writer_.emplace(out_);
    }
    return *writer_;
}

}  // namespace texeol
