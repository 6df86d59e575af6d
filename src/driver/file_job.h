// One file argument as the run takes it, and the road of its work: check,
// then (when a conversion is due) its new text; the commit follows in the
// file's turn (commit_group.h).
#pragma once

#include <cstddef>
#include <memory>

#include "check/check.h"
#include "convert/file_work.h"
#include "driver/pipeline.h"
#include "platform/lookahead/lookahead.h"
#include "report/reporter.h"

namespace texeol {

struct file_job {
    file_job(const planned_file& planned, std::size_t at, const cancel_token& run)
        : file(&planned),
          index(at),
          cancel(&run),
          work(std::make_unique<file_work>(planned.name, planned.settings)) {}

    const planned_file* file;
    std::size_t index;
    // Its worker's reads and writes stop once this is cancelled, or the
    // run's, which it is made under.
    cancel_token cancel;
    std::unique_ptr<file_work> work;
    bool checked = false;  // `findings` are its check's
    check_findings findings;
    // Not to be prepared ahead (not a regular file): prepared in its turn.
    bool left_for_turn = false;
    bool ready = false;  // prepared by its worker; guarded by the pipeline's lock
};

// The road of one file: its check (or, in force mode, its opening for
// conversion), then when a conversion is due its new text, flushed now in
// its turn or left to its group ahead of it. Reports go to `file`'s
// reporter as they come; a failure is left in the job's work.
void prepare_file(file_context& file, file_job& job);

// An allocation failed in the middle of the job's work: the failure of the
// step it struck (opening the file, checking it, or converting it), for
// want of memory, and nothing left of its new text.
void give_up_for_want_of_memory(file_job& job);

// The job's new text goes, if it has one: its file is not to be committed.
void drop_new_text(file_job& job);

}  // namespace texeol
