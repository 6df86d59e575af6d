/*
 * Builds the writer on first use, because constructing it already writes the array's opening.
 */
#include "report/codeclimate_reporter.h"

namespace texeol {

format_writer& codeclimate_reporter::writer() {
    if (!writer_) {
        writer_.emplace(out_);
    }
    return *writer_;
}

}  // namespace texeol
