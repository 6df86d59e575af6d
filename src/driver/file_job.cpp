/*
 * Takes one job as far as its new text and leaves the outcome in the job's work: a failure, or a
 * temporary file with `converted` set. A check that finds no conversion due ends the road early.
 * When memory runs out midway, the flags set along the way tell which failure to record, and the
 * temporary file is removed.
 */
#include "driver/file_job.h"

#include <cerrno>

#include "convert/convert.h"

namespace texeol {

void prepare_file(file_context& file, file_job& job) {
    file_work& work = *job.work;
    bool forced = file.settings.force_mode != 0;
    if (forced) {
        work.conversion_begun = true;
        work.failure = open_for_forced_conversion(file, work.held);
    } else {
        check_result checked = check_file(file, work.held);
        job.checked = true;
        job.findings = checked.findings;
        work.failure = checked.failure;
        work.fixed.target = checked.fix_target;
        if (!checked.conversion_due) {
            return;
        }
        // Set before the new text is written: an allocation that fails in write_new_text is then
        // put down as CANNOT_REPLACE, not as CANNOT_READ.
        work.conversion_begun = !work.failure.failed();
    }
    if (work.failure.failed()) {
        return;
    }
    new_text_flush flush =
        file.ahead_of_turn() ? new_text_flush::LEFT_TO_GROUP : new_text_flush::NOW;
    work.failure = write_new_text(file, work.held, work.temporary, !forced, flush, work.fixed);
    work.converted = !work.failure.failed();
}

void give_up_for_want_of_memory(file_job& job) {
    file_work& work = *job.work;
    file_failure failure = !work.held.original.facts.known ? file_failure::CANNOT_OPEN
                           : work.conversion_begun         ? file_failure::CANNOT_REPLACE
                                                           : file_failure::CANNOT_READ;
    work.failure = {failure, failed_call("operator new", ENOMEM)};
    drop_new_text(job);
}

void drop_new_text(file_job& job) {
    file_work& work = *job.work;
    remove_temporary_file(work.temporary);
    work.converted = false;
}

}  // namespace texeol
