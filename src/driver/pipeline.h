// The run over the file arguments: every file is prepared (checked, and its
// new text written when a conversion is due), then committed (its new text
// put in the original's place, durably) and reported, in argument order.
//
// With no workers the main thread prepares each file in its turn. Workers
// prepare regular files up to a window ahead of their turn, keeping every
// message a file draws until its turn. A file prepared ahead from text that
// an earlier turn has replaced, or whose preparation failed in any way, is
// prepared again in its turn, so that only what the run one file at a time
// would meet can end the run.
//
// Durability: no rename before its new text is on the disk, and no "done."
// before its rename is. A file prepared in its turn is flushed on its own.
// Files prepared ahead are only written, with their writeback started; their
// renames wait in a group that ends when the window is full, before a fatal
// message, or before a file that an earlier rename of the group replaces.
// Then the group's new texts are flushed, each file system by its own rule
// (one flush of the whole file system where that reaches the disk for
// every file, a flush of each file elsewhere), then come the renames, one
// fsync of each directory, and the group's messages with their "done."
// lines, exactly as the run one file at a time prints them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "check/check.h"
#include "settings/run_settings.h"

namespace texeol {

// A file argument, with the settings the options before it leave and the
// messages those options drew, printed in the file's turn before its own.
struct planned_file {
    char* name;
    run_settings_type settings;
    std::string notes;
};

struct pipeline_state;

class file_pipeline {
  public:
    // Starts up to `workers` threads preparing up to `window` files ahead;
    // fewer where the system cannot make them. None is a valid pipeline.
    file_pipeline(const std::vector<planned_file>& files, std::size_t window, unsigned workers);
    ~file_pipeline();
    file_pipeline(const file_pipeline&) = delete;
    file_pipeline& operator=(const file_pipeline&) = delete;

    // The workers that could be started.
    unsigned workers() const;

    // Prepares, commits and reports every file in order, calling `judge`
    // with the findings of every file that was checked. Ends the run on the
    // first fatal failure. When it returns, every rename is durable and
    // every message is printed.
    void run(void (*judge)(const check_findings& findings));

  private:
    std::unique_ptr<pipeline_state> state_;
};

}  // namespace texeol
