// Everything one file's work holds from its check to its commit: the
// original held, its new text when it has one, how the work failed, and the
// reports a worker kept for the file's turn.
#pragma once

#include <optional>

#include "convert/convert.h"
#include "platform/replace/replacement.h"
#include "report/record.h"
#include "report/reporter.h"
#include "settings/run_settings.h"

namespace texeol {

struct file_work {
    file_work(const char* file_name, const run_settings& file_settings)
        : name(file_name), settings(file_settings) {}
    file_work(const file_work&) = delete;
    file_work& operator=(const file_work&) = delete;

    const char* name;
    const run_settings& settings;
    held_file held;
    temporary_file temporary;
    bool conversion_begun = false;  // past the check: a failure now is one of replacing it
    bool converted = false;         // its new text waits in `temporary`
    file_fix fixed;                 // with --fix: its target, and what its new text rewrote
    step_failure failure;
    // A worker's: the file's reports, kept for its turn. Without them the
    // file's reports went out as they came.
    std::optional<report_record> reports;
};

}  // namespace texeol
