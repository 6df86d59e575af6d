/*
 * Makes the SARIF writer on first use, because constructing it already writes the log's opening.
 */
#include "report/sarif_reporter.h"

namespace texeol {

format_writer& sarif_reporter::writer() {
    if (!writer_) {
        writer_.emplace(out_);
    }
    return *writer_;
}

}  // namespace texeol
