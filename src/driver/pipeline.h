// The run over the file arguments: every file is prepared (checked, and its
// new text written when a conversion is due), then committed (its new text
// put in the original's place, durably) and reported, in argument order.
//
// With no workers the main thread prepares each file in its turn, printing
// as it goes. Workers prepare regular files up to a window ahead of their
// turn, each file's reports kept in a record until its turn. A file
// prepared ahead from text that an earlier turn has replaced, or whose
// preparation failed in any way, or whose reports passed what a record
// keeps, is prepared again in its turn, so that only what the run one file
// at a time would meet can end the run.
//
// Durability (commit_group.h): no rename before its new text is on the
// disk, and no "done." before its rename is. A file prepared in its turn is
// flushed on its own and committed as a group of one. Files prepared ahead
// are only written, with their writeback started; they join a group that is
// committed when it is full (it may grow past the window, as far as the
// descriptors it holds allow), before a fatal message, or before a file
// that an earlier rename of the group replaces. Where the group's flush
// was of whole file systems, its renames wait for the next group's flush,
// which commits them too, and its messages follow that flush.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "check/check.h"
#include "platform/replace/replacement.h"
#include "report/reporter.h"
#include "settings/run_settings.h"

namespace texeol {

// The most files that may be prepared ahead of their turn (--prepare-ahead=N
// takes N up to this): 32, or fewer where the platform cannot hold so many
// at once.
constexpr std::size_t LARGEST_WINDOW = std::min<std::size_t>(32, FILES_AHEAD_CAPACITY);

// A file argument, with the settings the options before it leave and the
// option letters among them that mean nothing, reported in the file's turn
// before its own reports.
struct planned_file {
    char* name;
    run_settings settings;
    std::string illegal_letters;
};

// Reports each of the letters as an illegal option.
void report_illegal_letters(const std::string& letters, reporter& out);

// Told of the findings of every file that was checked, in argument order.
class checked_file_judge {
  public:
    virtual ~checked_file_judge() = default;
    virtual void judge(const check_findings& findings, const run_settings& settings) = 0;
};

struct pipeline_state;

class file_pipeline {
  public:
    // Starts up to `workers` threads preparing up to `window` files ahead;
    // fewer where the system cannot make them. None is a valid pipeline.
    // A group gathers up to `group_room` conversions (at least a window's)
    // before its commit. With workers, up to `release_room` renamed files'
    // old texts wait to be let go of on a thread of its own. Every report
    // goes to `out`, from the thread that runs the pipeline.
    file_pipeline(const std::vector<planned_file>& files, std::size_t window,
                  std::size_t group_room, unsigned workers, std::size_t release_room,
                  reporter& out);
    ~file_pipeline();
    file_pipeline(const file_pipeline&) = delete;
    file_pipeline& operator=(const file_pipeline&) = delete;

    // The workers that could be started.
    unsigned workers() const;

    // The files whose run kept going past their fatal error.
    std::size_t files_given_up() const;

    // Prepares, commits and reports every file in order, telling `judge`
    // the findings of every file that was checked. Ends the run on the
    // first fatal failure, unless the file's settings keep going: then its
    // failure is reported in its turn and the next file's turn comes. When it returns, every rename
    // is durable and every message is printed.
    void run(checked_file_judge& judge);

  private:
    std::unique_ptr<pipeline_state> state_;
};

}  // namespace texeol
