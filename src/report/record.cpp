/*
 * Turns each event a reporter can receive into one variant entry, appended through keep(), the one
 * place that tests the bound. replay() walks the entries front to back and picks by type the call
 * each came from, so a new event needs an entry type, an override that keeps it and a branch in
 * replay(). The file context passed with an event is not stored: replay() builds one from the
 * constructor's name and settings, which are held by pointer and reference and must outlive the
 * record.
 */
#include "report/record.h"

#include <type_traits>

namespace texeol {

report_record::report_record(const char* name, const run_settings& settings, bool places_columns,
                             std::size_t bound, cancel_token& stop)
    : name_(name),
      settings_(settings),
      places_columns_(places_columns),
      bound_(bound),
      stop_(stop) {}

// Overflow is final: once one event is refused, later ones are dropped too, so what is kept is an
// unbroken run from the first event.
void report_record::keep(const event& kept) {
    if (overflowed_) {
        return;
    }
    // Counts the event about to be added, so the record may fill the bound exactly. With 100-byte
    // events and a bound of 250, two are kept and the third (300) overflows.
    if ((events_.size() + 1) * sizeof(event) > bound_) {
        overflowed_ = true;
        stop_.cancel();
        return;
    }
    events_.push_back(kept);
}

// Counts entries, not the vector's spare capacity or the texts that entries point to.
std::size_t report_record::size() const {
    return events_.size() * sizeof(event);
}

void report_record::control_byte(const file_context&, const control_byte_report& report) {
    keep(report);
}

void report_record::pass_ended(const file_context&, std::int64_t findings_left_out) {
    keep(pass_end{findings_left_out});
}

void report_record::checked(const file_context&, const check_report& report) {
    keep(report);
}

void report_record::converted(const file_context&) {
    keep(conversion_done{});
}

void report_record::fixed(const file_context&, text_convention target, const fix_counts& counts) {
    keep(fix_done{target, counts});
}

void report_record::fatal(const file_context&, const step_failure& failure) {
    keep(failure);
}

void report_record::policy_unknown(const file_context&, std::string_view reason) {
    // Only the view is stored, so the characters of the reason must still exist at replay.
    keep(unknown_policy{reason});
}

void report_record::run_note(std::string_view text) {
    keep(note_of_run{text});
}

void report_record::illegal_option(std::string_view option) {
    keep(option_refused{option});
}

void report_record::options_contradict(std::string_view letter, std::string_view long_option) {
    keep(options_in_contradiction{letter, long_option});
}

void report_record::force_without_direction() {
    keep(run_without_direction{});
}

void report_record::run_out_of_memory() {
    keep(run_without_memory{});
}

void report_record::run_summary(const run_summary_record& summary) {
    keep(summary);
}

void report_record::replay(reporter& out) const {
    // The pass starts empty, as reporters read only the name and settings, and the cancel token
    // stays null, as in the file's own turn.
    file_context file{name_, settings_, {}, out};
    for (const event& kept : events_) {
        std::visit(
            [&out, &file](const auto& one) {
                using kind = std::decay_t<decltype(one)>;
                if constexpr (std::is_same_v<kind, control_byte_report>) {
                    out.control_byte(file, one);
                } else if constexpr (std::is_same_v<kind, pass_end>) {
                    out.pass_ended(file, one.findings_left_out);
                } else if constexpr (std::is_same_v<kind, check_report>) {
                    out.checked(file, one);
                } else if constexpr (std::is_same_v<kind, conversion_done>) {
                    out.converted(file);
                } else if constexpr (std::is_same_v<kind, fix_done>) {
                    out.fixed(file, one.target, one.counts);
                } else if constexpr (std::is_same_v<kind, step_failure>) {
                    out.fatal(file, one);
                } else if constexpr (std::is_same_v<kind, unknown_policy>) {
                    out.policy_unknown(file, one.reason);
                } else if constexpr (std::is_same_v<kind, note_of_run>) {
                    out.run_note(one.text);
                } else if constexpr (std::is_same_v<kind, option_refused>) {
                    out.illegal_option(one.option);
                } else if constexpr (std::is_same_v<kind, options_in_contradiction>) {
                    out.options_contradict(one.letter, one.long_option);
                } else if constexpr (std::is_same_v<kind, run_without_direction>) {
                    out.force_without_direction();
                } else if constexpr (std::is_same_v<kind, run_without_memory>) {
                    out.run_out_of_memory();
                } else {
                    // Only run_summary_record is left here.
                    out.run_summary(one);
                }
            },
            kept);
    }
}

}  // namespace texeol
