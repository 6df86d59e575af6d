/*
 * Turns the run's events into calls on the format's writer, reached through the virtual writer().
 * The public events run their work inside guarded(), which catches a failed allocation and sets
 * incomplete_, the state they share. From then on events are dropped, so the report stops at one
 * point instead of having a gap in its middle. run_ended() has to come last: it lets the writer
 * finish, or reports the incomplete output and ends the process.
 */
#include "report/structured_reporter.h"

#include <cerrno>
#include <new>

#include "platform/process/process.h"
#include "report/finding_texts.h"

namespace texeol {

namespace {

// Any kind other than SOLO_CR falls to the inner ^Z rule, so a new kind needs its own case here.
finding_rule rule_of(control_byte_kind byte) {
    return byte == control_byte_kind::SOLO_CR ? finding_rule::SOLO_CR
                                              : finding_rule::INNER_EOF_MARK;
}

// Meant for a file that has been converted: TARGET_CHECK_ONLY would also come out as Unix.
text_convention target_of(const run_settings& settings) {
    return settings.target == TARGET_DOS ? CONVENTION_DOS : CONVENTION_UNIX;
}

// Said after whatever part of the report was written, on a line of its
// own, taking no memory.
constexpr const char* INCOMPLETE_REPORT =
    "\ntexeol: error: Cannot allocate memory: the report above is incomplete\n";

}  // namespace

// Only std::bad_alloc is caught. Since the function is noexcept, any other exception leaving
// `work` terminates the process.
template <class work_type>
void structured_reporter::guarded(const work_type& work) noexcept {
    if (incomplete_) {
        return;
    }
    try {
        work();
    } catch (const std::bad_alloc&) {
        // Output the event wrote before the failure stays in the sink; nothing is rolled back.
        incomplete_ = true;
    }
}

std::string name_for_formats(const file_context& file) {
    return name_as_utf8(file.name);
}

void structured_reporter::finding(const file_context& file, finding_rule rule, bool is_error,
                                  text_place place, std::string_view message) {
    // A named local keeps the converted name's storage alive for the whole writer call.
    const std::string name = name_for_formats(file);
    writer().finding({rule, is_error, name, place.line, place.column, message});
}

// A count of zero writes no note, so callers can pass their count unconditionally.
void structured_reporter::left_out_note(const file_context& file, std::int64_t left_out) {
    if (left_out > 0) {
        string_sink text;
        write_left_out_note(text, left_out);
        writer().note(name_for_formats(file), text.text());
    }
}

void structured_reporter::control_byte(const file_context& file,
                                       const control_byte_report& report) {
    guarded([&] {
        // Only findings within the limit are written. FIRST_PAST produces nothing here, unlike the
        // text format's notice; the count of those left out arrives later, through pass_ended() or
        // checked().
        if (report.finding && report.as_finding == limit_place::SHOWN) {
            finding(file, rule_of(report.byte), report.is_error, report.place,
                    control_byte_finding(report.byte));
        }
    });
}

void structured_reporter::pass_ended(const file_context& file, std::int64_t findings_left_out) {
    guarded([&] { left_out_note(file, findings_left_out); });
}

// The file's own record comes before its notes: in JSON Lines the notes
// then follow the file's object.
void structured_reporter::checked(const file_context& file, const check_report& report) {
    guarded([&] {
        // A finding on the file as a whole goes out ahead of the file's record, in line with the
        // control byte findings reported during the pass.
        if (report.finding) {
            string_sink text;
            write_file_finding(text, *report.finding);
            finding(file, report.finding->rule, report.finding->is_error, report.finding->place,
                    text.text());
        }
        const std::string name = name_for_formats(file);
        writer().file_checked({name, report.convention, report.tally});
        left_out_note(file, report.findings_left_out);
        if (report.left_in_loose_mode) {
            writer().note(name, LEFT_IN_LOOSE_MODE);
        }
    });
}

void structured_reporter::converted(const file_context& file) {
    guarded([&] { writer().converted(name_for_formats(file), target_of(file.settings)); });
}

// As gnu's note on the fixed file, with what changed.
void structured_reporter::fixed(const file_context& file, text_convention target,
                                const fix_counts& counts) {
    guarded([&] {
        string_sink text;
        write_fix_note(text, target, counts);
        writer().note(name_for_formats(file), text.text());
    });
}

// gnu's error line on the file, which fails the run with status 2 but
// ends nothing: a note here, since the formats' fatal errors end the run.
void structured_reporter::policy_unknown(const file_context& file, std::string_view reason) {
    guarded([&] {
        std::string text = POLICY_UNKNOWN;
        text += reason;
        writer().note(name_for_formats(file), text);
    });
}

void structured_reporter::fatal(const file_context& file, const step_failure& failure) {
    guarded([&] {
        failure_reason reason = reason_for(failure);
        std::string text = reason.words;
        // Some failures have no system text, and appending a null pointer to a std::string is
        // undefined.
        if (reason.system_text != nullptr) {
            text += reason.system_text;
        }
        writer().fatal_error(name_for_formats(file), text);
    });
}

void structured_reporter::illegal_option(std::string_view option) {
    guarded([&] {
        std::string text = "option '";
        text += option;
        text += "' illegal.";
        writer().run_error(text);
    });
}

void structured_reporter::options_contradict(std::string_view letter,
                                             std::string_view long_option) {
    guarded([&] {
        string_sink text;
        write_contradiction(text, letter, long_option);
        writer().run_error(text.text());
    });
}

void structured_reporter::run_note(std::string_view text) {
    guarded([&] { writer().run_note(text); });
}

void structured_reporter::force_without_direction() {
    guarded([&] { writer().run_error(FORCE_WITHOUT_DIRECTION); });
}

// Building this error takes memory too. If that fails, guarded() marks the report incomplete and
// run_ended() still tells the user.
void structured_reporter::run_out_of_memory() {
    guarded([&] { writer().run_error(system_error_text(ENOMEM)); });
}

void structured_reporter::run_summary(const run_summary_record& summary) {
    guarded([&] { writer().run_summary(summary); });
}

void structured_reporter::run_ended() {
    // Skipped when an earlier event failed, which leaves a SARIF log without its closing brackets.
    // The flag is tested after this call so that a failure inside finish() itself is reported as
    // well.
    guarded([&] { writer().finish(); });
    if (incomplete_) {
        out_.write(INCOMPLETE_REPORT);
        // Ends the process with status 1, whatever status the run would otherwise have had.
        end_process(1);
    }
}

}  // namespace texeol
