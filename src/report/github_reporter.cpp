/*
 * Writes each event as one workflow command on a line of its own. The command and its punctuation
 * go straight to out_, file names are escaped as properties, and the message goes through
 * message_, which escapes it on the way to out_. The closing newline must go to out_ itself:
 * through message_ it would come out as "%0A" and the line would not end.
 */
#include "report/github_reporter.h"

#include <cerrno>

#include "platform/process/process.h"
#include "report/escapes.h"
#include "report/finding_texts.h"

namespace texeol {

// Lets the shared functions that write to any sink fill a message without knowing of its escapes.
// Each escape depends on one byte alone, so it does not matter how the text is cut into pieces.
void github_reporter::message_sink::write(std::string_view text) {
    write_github_message(out_, text);
}

void github_reporter::start_finding(const file_context& file, text_place place, bool is_error) {
    out_.write(is_error ? "::error file=" : "::warning file=");
    write_github_property(out_, file.name);
    out_.write(",line=");
    write_number(out_, place.line);
    out_.write(",col=");
    write_number(out_, place.column);
    out_.write("::");
}

// For messages with no line or column. `command` is written unescaped, so it must be a fixed word;
// the calls here pass "notice" or "error".
void github_reporter::start_about_file(const file_context& file, const char* command) {
    out_.write("::");
    out_.write(command);
    out_.write(" file=");
    write_github_property(out_, file.name);
    out_.write("::");
}

void github_reporter::left_out_note(const file_context& file, std::int64_t left_out) {
    if (left_out > 0) {
        start_about_file(file, "notice");
        write_left_out_note(message_, left_out);
        out_.write("\n");
    }
}

void github_reporter::run_error(const char* text) {
    out_.write("::error::");
    message_.write(text);
    out_.write("\n");
}

void github_reporter::control_byte(const file_context& file, const control_byte_report& report) {
    // A control byte that is no finding, or is one past the limit, writes nothing here; the number
    // left out comes later, with pass_ended() or checked().
    if (report.finding && report.as_finding == limit_place::SHOWN) {
        start_finding(file, report.place, report.is_error);
        message_.write(control_byte_finding(report.byte));
        out_.write("\n");
    }
}

void github_reporter::pass_ended(const file_context& file, std::int64_t findings_left_out) {
    left_out_note(file, findings_left_out);
}

// Up to three commands, each on its own line: the finding on the whole file, the count of findings
// left out, and the note of loose mode.
void github_reporter::checked(const file_context& file, const check_report& report) {
    if (report.finding) {
        start_finding(file, report.finding->place, report.finding->is_error);
        write_file_finding(message_, *report.finding);
        out_.write("\n");
    }
    left_out_note(file, report.findings_left_out);
    if (report.left_in_loose_mode) {
        start_about_file(file, "notice");
        message_.write(LEFT_IN_LOOSE_MODE);
        out_.write("\n");
    }
}

void github_reporter::converted(const file_context& file) {
    start_about_file(file, "notice");
    message_.write(
        converted_text(file.settings.target == TARGET_DOS ? CONVENTION_DOS : CONVENTION_UNIX));
    out_.write("\n");
}

void github_reporter::fixed(const file_context& file, text_convention target,
                            const fix_counts& counts) {
    start_about_file(file, "notice");
    write_fix_note(message_, target, counts);
    out_.write("\n");
}

void github_reporter::fatal(const file_context& file, const step_failure& failure) {
    failure_reason reason = reason_for(failure);
    start_about_file(file, "error");
    message_.write(reason.words);
    // Some reasons are words alone. The test is needed because write() takes a string_view, which
    // must not be made from a null pointer.
    if (reason.system_text != nullptr) {
        message_.write(reason.system_text);
    }
    out_.write("\n");
}

void github_reporter::policy_unknown(const file_context& file, std::string_view reason) {
    start_about_file(file, "error");
    message_.write(POLICY_UNKNOWN);
    // May hold any text: a line feed in it becomes "%0A", so the command stays on one line.
    message_.write(reason);
    out_.write("\n");
}

void github_reporter::run_note(std::string_view text) {
    out_.write("::notice::");
    message_.write(text);
    out_.write("\n");
}

// The classic text, with the option echoed escaped as the gnu format
// echoes it: the line it stands on is read by the runner too.
void github_reporter::illegal_option(std::string_view option) {
    out_.write("option '");
    write_escaped_for_line(out_, option);
    out_.write("' illegal.\n");
}

void github_reporter::options_contradict(std::string_view letter, std::string_view long_option) {
    out_.write("::error::");
    write_contradiction(message_, letter, long_option);
    out_.write("\n");
}

void github_reporter::force_without_direction() {
    run_error(FORCE_WITHOUT_DIRECTION);
}

void github_reporter::run_out_of_memory() {
    run_error(system_error_text(ENOMEM));
}

// Digits and letters alone: nothing for the runner to unescape.
void github_reporter::run_summary(const run_summary_record& summary) {
    // A run with no unclean file prints nothing, as the command below would show an error. For 2
    // of 10 files it reads "::error::2 of 10 checked files are not clean Unix text".
    if (summary.not_clean == 0) {
        return;
    }
    out_.write("::error::");
    write_summary(out_, summary);
    out_.write("\n");
}

}  // namespace texeol
