// Files prepared ahead of their turn by worker threads. A worker checks a
// file and, when its conversion is due, writes the new text into its
// temporary file, gives it the original's rights and forces it to the disk,
// keeping every message the file draws. The main thread takes the files in
// argument order and does everything a user can see: it prints each file's
// messages in their place, refuses a read-only file, checks the name once
// more, renames and prints "done.". One directory fsync covers every rename
// made before it, and a "done." is printed only once its rename is covered.
// The output, the exit status and every file are what the run one file at a
// time gives.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "check/check.h"
#include "settings/run_settings.h"

namespace texeol {

// A file argument, with the settings the options before it leave.
struct planned_file {
    char* name;
    run_settings_type settings;
};

struct preparing_state;

class files_prepared_ahead {
  public:
    // Starts `workers` threads preparing up to `window` files ahead. From
    // here on the main thread's messages are kept until the files before
    // them are finished, so that everything comes out in order.
    files_prepared_ahead(std::vector<planned_file> files, std::size_t window, unsigned workers);
    ~files_prepared_ahead();
    files_prepared_ahead(const files_prepared_ahead&) = delete;
    files_prepared_ahead& operator=(const files_prepared_ahead&) = delete;

    // Finishes the next planned file in its turn. Returns its check findings
    // when it was checked; ends the run on a fatal failure.
    std::optional<check_findings> finish_next_file();

    // Before the run ends, normally or not: the renames made durable, every
    // message printed, the workers stopped and every prepared file removed.
    void end_of_run();

  private:
    std::unique_ptr<preparing_state> state_;
};

}  // namespace texeol
