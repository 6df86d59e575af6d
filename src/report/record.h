// The reporter of a file prepared ahead of its turn by a worker: the
// file's events are kept as they come, not printed, and the main thread
// replays them into the run's reporter in the file's turn, so that no
// worker ever waits to print.
//
// A record is bounded by its size. An event that would pass the bound is
// not kept: the record has overflowed, and it cancels the file's token, so
// that the file's work stops at its next read or write. That file is then
// prepared again in its turn, printing as it goes.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/lookahead/lookahead.h"
#include "report/reporter.h"

namespace texeol {

class report_record final : public reporter {
  public:
    // The events of file `name`, with `settings`, for a reporter that
    // places columns where `places_columns` says. `stop` is cancelled when
    // the record overflows `bound` bytes.
    report_record(const char* name, const run_settings& settings, bool places_columns,
                  std::size_t bound, cancel_token& stop);

    bool places_columns() const override { return places_columns_; }
    void control_byte(const file_context& file, const control_byte_report& report) override;
    void pass_ended(const file_context& file, std::int64_t findings_left_out) override;
    void checked(const file_context& file, const check_report& report) override;
    void converted(const file_context& file) override;
    void fixed(const file_context& file, text_convention target, const fix_counts& counts) override;
    void fatal(const file_context& file, const step_failure& failure) override;
    void policy_unknown(const file_context& file, std::string_view reason) override;
    // The option's text must outlive the record.
    void illegal_option(std::string_view option) override;
    // The texts of these must outlive the record.
    void options_contradict(std::string_view letter, std::string_view long_option) override;
    void run_note(std::string_view text) override;
    void force_without_direction() override;
    void run_out_of_memory() override;
    void run_summary(const run_summary_record& summary) override;

    bool overflowed() const { return overflowed_; }
    // The bytes the events kept take.
    std::size_t size() const;
    // Replays every event kept into `out`, in the order they came, as the
    // file's own; takes no memory.
    void replay(reporter& out) const;

  private:
    struct pass_end {
        std::int64_t findings_left_out;
    };
    struct conversion_done {};
    struct fix_done {
        text_convention target;
        fix_counts counts;
    };
    struct option_refused {
        std::string_view option;
    };
    struct options_in_contradiction {
        std::string_view letter;
        std::string_view long_option;
    };
    struct unknown_policy {
        std::string_view reason;
    };
    struct note_of_run {
        std::string_view text;
    };
    struct run_without_direction {};
    struct run_without_memory {};
    using event =
        std::variant<control_byte_report, pass_end, check_report, conversion_done, fix_done,
                     step_failure, unknown_policy, option_refused, options_in_contradiction,
                     note_of_run, run_without_direction, run_without_memory, run_summary_record>;

    void keep(const event& kept);

    const char* name_;
    const run_settings& settings_;
    bool places_columns_;
    std::size_t bound_;
    cancel_token& stop_;
    bool overflowed_ = false;
    std::vector<event> events_;
};

}  // namespace texeol
