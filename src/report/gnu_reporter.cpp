/*
 * Writes diagnostics as lines of text straight to one sink, keeping nothing between calls. A line
 * about a file is built in three steps: start_finding or start_about_file writes the prefix and
 * leaves the line open, the calling method adds the text, then ends it with a newline. Messages
 * about the run put "texeol: " where a file's name would stand, except the one on an illegal
 * option.
 */
#include "report/gnu_reporter.h"

#include <cerrno>

#include "platform/process/process.h"
#include "report/escapes.h"
#include "report/finding_texts.h"

namespace texeol {

void gnu_reporter::start_finding(const file_context& file, text_place place, bool is_error) {
    write_escaped_for_line(out_, file.name);
    out_.write(":");
    write_number(out_, place.line);
    out_.write(":");
    write_number(out_, place.column);
    out_.write(is_error ? ": error: " : ": warning: ");
}

void gnu_reporter::start_about_file(const file_context& file, const char* kind) {
    write_escaped_for_line(out_, file.name);
    out_.write(": ");
    out_.write(kind);
    out_.write(": ");
}

// Callers pass their count untested; zero means the limit held nothing back, and no line is
// written.
void gnu_reporter::left_out_note(const file_context& file, std::int64_t left_out) {
    if (left_out > 0) {
        start_about_file(file, "note");
        write_left_out_note(out_, left_out);
        out_.write("\n");
    }
}

// FIRST_PAST gets no line here, just as PAST gets none: the findings beyond the limit are reported
// as a number by left_out_note.
void gnu_reporter::control_byte(const file_context& file, const control_byte_report& report) {
    if (report.finding && report.as_finding == limit_place::SHOWN) {
        start_finding(file, report.place, report.is_error);
        out_.write(control_byte_finding(report.byte));
        out_.write("\n");
    }
}

void gnu_reporter::pass_ended(const file_context& file, std::int64_t findings_left_out) {
    left_out_note(file, findings_left_out);
}

// The finding on the file as a whole may be absent, so it is read only inside the test. The notes
// come after it, the one on loose mode last.
void gnu_reporter::checked(const file_context& file, const check_report& report) {
    if (report.finding) {
        start_finding(file, report.finding->place, report.finding->is_error);
        write_file_finding(out_, *report.finding);
        out_.write("\n");
    }
    left_out_note(file, report.findings_left_out);
    if (report.left_in_loose_mode) {
        start_about_file(file, "note");
        out_.write(LEFT_IN_LOOSE_MODE);
        out_.write("\n");
    }
}

void gnu_reporter::converted(const file_context& file) {
    start_about_file(file, "note");
    // The settings hold the target as another type than text_convention, so it is mapped here;
    // whatever is not TARGET_DOS reads as Unix.
    out_.write(
        converted_text(file.settings.target == TARGET_DOS ? CONVENTION_DOS : CONVENTION_UNIX));
    out_.write("\n");
}

void gnu_reporter::fixed(const file_context& file, text_convention target,
                         const fix_counts& counts) {
    start_about_file(file, "note");
    write_fix_note(out_, target, counts);
    out_.write("\n");
}

void gnu_reporter::fatal(const file_context& file, const step_failure& failure) {
    failure_reason reason = reason_for(failure);
    start_about_file(file, "error");
    out_.write(reason.words);
    // A null system_text means that the reason has no part from the system. It follows the words
    // with nothing put between, so the words must bring their own separator.
    if (reason.system_text != nullptr) {
        out_.write(reason.system_text);
    }
    out_.write("\n");
}

void gnu_reporter::policy_unknown(const file_context& file, std::string_view reason) {
    start_about_file(file, "error");
    out_.write(POLICY_UNKNOWN);
    write_escaped_for_line(out_, reason);
    out_.write("\n");
}

void gnu_reporter::run_note(std::string_view text) {
    out_.write("texeol: note: ");
    write_escaped_for_line(out_, text);
    out_.write("\n");
}

void gnu_reporter::illegal_option(std::string_view option) {
    out_.write("option '");
    write_escaped_for_line(out_, option);
    out_.write("' illegal.\n");
}

void gnu_reporter::options_contradict(std::string_view letter, std::string_view long_option) {
    out_.write("texeol: error: ");
    write_contradiction(out_, letter, long_option);
    out_.write("\n");
}

void gnu_reporter::force_without_direction() {
    out_.write("texeol: error: ");
    out_.write(FORCE_WITHOUT_DIRECTION);
    out_.write("\n");
}

void gnu_reporter::run_out_of_memory() {
    out_.write("texeol: error: ");
    // ENOMEM is named rather than read from errno, so the text does not depend on what a later
    // call left there.
    out_.write(system_error_text(ENOMEM));
    out_.write("\n");
}

void gnu_reporter::run_summary(const run_summary_record& summary) {
    // With no file counted as not clean the run ends without a summary line.
    if (summary.not_clean == 0) {
        return;
    }
    out_.write("texeol: ");
    write_summary(out_, summary);
    out_.write("\n");
}

}  // namespace texeol
