// What the work on a file tells its user, as events that any format can
// print: the check, the transforms and the run call a reporter and never ask
// which format is on. Each format has one reporter of its own, holding its
// texts (text_reporter.h, gnu_reporter.h, github_reporter.h, and over
// their JSON writers sarif_reporter.h, codeclimate_reporter.h and
// json_reporter.h); a worker that prepares a file ahead of its turn reports
// into a record (record.h) that the main thread replays in the file's turn.
//
// Every event is handled without taking memory, or, in the JSON formats,
// without letting the want of it escape (structured_reporter.h): a run
// short of memory still says why it ends, and a group's messages and
// "done." lines come after its renames, where nothing may fail for want of
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/io/byte_stream.h"
#include "platform/process/call_result.h"
#include "report/format_writer.h"
#include "report/pass.h"
#include "settings/run_settings.h"

namespace texeol {

class reporter;

// One file's work, handed to the check, the transforms and the reporter by
// the thread that does it. The settings are those its argument's options
// left; the pass is the pass in progress.
struct file_context {
    const char* name;  // the file argument as given (and normalised)
    const run_settings& settings;
    pass_context pass;
    reporter& report;
    // A worker's file ahead of its turn: its reads and writes stop once the
    // token is cancelled. Null in the file's turn.
    const cancel_token* cancel = nullptr;
    buffer_pool* buffers = nullptr;  // the spare buffers of the thread at work

    bool ahead_of_turn() const { return cancel != nullptr; }
    stream_resources streams() const { return {buffers, cancel}; }
};

// The troublesome bytes a pass meets. A ^Z that ends the file is met only
// by the DOS conversion, which rewrites every ^Z.
enum class control_byte_kind { SOLO_CR, INNER_EOF_MARK, FINAL_EOF_MARK };

struct control_byte_report {
    control_byte_kind byte = control_byte_kind::SOLO_CR;
    pass_kind pass = pass_kind::CHECK;
    text_place place;
    // Where the limit leaves it among the pass's diagnostics, every one of
    // which the classic texts print.
    limit_place as_diagnostic = limit_place::SHOWN;
    // Whether it is a finding on the file, and if so where the limit leaves
    // it among the pass's findings, and whether it is an error (a warning
    // otherwise).
    bool finding = false;
    limit_place as_finding = limit_place::SHOWN;
    bool is_error = false;
};

// The one finding a check may make on the file as a whole.
struct file_finding {
    finding_rule rule = finding_rule::NUL_BYTE;
    bool is_error = false;
    text_place place;
    // Line ends of both kinds: which kind came first, and on which line.
    bool dos_first = false;
    std::int64_t first_line = 0;
    // With --require: the convention asked for.
    text_convention required = CONVENTION_UNIX;
};

// What a check found, as a report gives it.
struct check_report {
    file_convention convention = file_convention::NONE;
    std::optional<file_finding> finding;
    std::int64_t findings_left_out = 0;  // by the check's limit
    // A direction was asked for and, in loose mode, the file was left as
    // it was for want of a ^Z before its end.
    bool left_in_loose_mode = false;
    line_end_tally tally;
};

// What a fix rewrote in a file, for the report of its fixing.
struct fix_counts {
    std::uint64_t crlf_made_lf = 0;           // Unix: CR LF pairs
    std::uint64_t lf_made_crlf = 0;           // DOS: LFs that ended no pair
    std::uint64_t lone_cr_made_line_end = 0;  // CRs not followed by LF
    std::uint64_t inner_eof_made_caret = 0;   // ^Zs before the end, now ^^Z
    std::uint64_t final_eof_dropped = 0;      // Unix: 1 when a ^Z ended the file
    bool operator==(const fix_counts&) const = default;
};

// How handling a file can fail, each way with its message; every one of
// them ends the run.
enum class file_failure {
    NONE,
    CANNOT_OPEN,     // "file open error"
    CANNOT_READ,     // "file read error"
    CANNOT_WRITE,    // "ERROR in file writing!"
    CANNOT_REPLACE,  // "error occurs in replacing to new file."
};

// A step of a file's work that failed, and the call (or refusal) that
// failed it.
struct step_failure {
    file_failure failure = file_failure::NONE;
    call_result why;

    bool failed() const { return failure != file_failure::NONE; }
};

class reporter {
  public:
    virtual ~reporter() = default;

    // Whether this reporter places findings to their column.
    virtual bool places_columns() const = 0;

    // A file's events, in the order its work makes them. Of `file` a
    // reporter reads its name and settings alone.
    virtual void control_byte(const file_context& file, const control_byte_report& report) = 0;
    // The end of a conversion pass.
    virtual void pass_ended(const file_context& file, std::int64_t findings_left_out) = 0;
    virtual void checked(const file_context& file, const check_report& report) = 0;
    // The new text has taken the file's place, in the settings' direction.
    virtual void converted(const file_context& file) = 0;
    // With --fix: the fixed text has taken the file's place, clean text of
    // `target` now, with `counts` saying what was rewritten. The text
    // format prints "done." as for a conversion; the others a note that
    // says what changed (finding_texts.h, write_fix_note). Only a file
    // that was rewritten draws it: one already clean text of its target is
    // left as it is, and says only what its check said.
    virtual void fixed(const file_context& file, text_convention target,
                       const fix_counts& counts) = 0;
    virtual void fatal(const file_context& file, const step_failure& failure) = 0;
    // With --require=auto or --fix=auto: the file's own convention could
    // not be read (`reason` says why), so it is neither judged clean nor
    // fixed, and the run's status is 2. After the file's check.
    virtual void policy_unknown(const file_context& file, std::string_view reason) = 0;

    // The run's own: an option letter or long option that means nothing,
    // an option letter that contradicts a long option (which ends the run
    // before any file is touched), force mode without a direction (which
    // ends the run), the run itself
    // out of memory, and after the last file, with --require, how many of
    // the files checked were not clean text of the convention required.
    virtual void illegal_option(std::string_view option) = 0;
    virtual void options_contradict(std::string_view letter, std::string_view long_option) = 0;
    // Before the first file: what the run leaves out, such as git's
    // attributes outside a git work tree.
    virtual void run_note(std::string_view text) = 0;
    virtual void force_without_direction() = 0;
    virtual void run_out_of_memory() = 0;
    virtual void run_summary(const run_summary_record& summary) = 0;
    // The run's last event, however it ends, but for the usage screen,
    // --help and --version: a format that opened a whole (a log, an array)
    // closes it. The line formats have nothing left to say.
    virtual void run_ended() {}
};

// Ends the run with `status`, its report closed first (run_ended()).
[[noreturn]] void end_run(reporter& out, int status);

// A solo CR or a ^Z at file offset `offset`, counted against the pass's
// limits and reported.
void report_control_byte(file_context& file, control_byte_kind byte, std::int64_t offset);

// How many of the pass's findings its limit left out.
std::int64_t findings_left_out(const file_context& file);

}  // namespace texeol
