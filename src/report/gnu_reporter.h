// The GNU error format, for editors: one finding a line,
// FILE:LINE:COLUMN: SEVERITY: TEXT, notes and fatal errors as FILE: note:
// and FILE: error:, the run's own errors after "texeol: ". Nothing for a
// clean file. Names are escaped so that none can end a line or forge one.
#pragma once

#include "report/format_writer.h"
#include "report/reporter.h"

namespace texeol {

class gnu_reporter final : public reporter {
  public:
    explicit gnu_reporter(text_sink& out) : out_(out) {}

    bool places_columns() const override { return true; }
    void control_byte(const file_context& file, const control_byte_report& report) override;
    void pass_ended(const file_context& file, std::int64_t findings_left_out) override;
    void checked(const file_context& file, const check_report& report) override;
    void converted(const file_context& file) override;
    void fixed(const file_context& file, text_convention target, const fix_counts& counts) override;
    void fatal(const file_context& file, const step_failure& failure) override;
    void policy_unknown(const file_context& file, std::string_view reason) override;
    void illegal_option(std::string_view option) override;
    void options_contradict(std::string_view letter, std::string_view long_option) override;
    void run_note(std::string_view text) override;
    void force_without_direction() override;
    void run_out_of_memory() override;
    void run_summary(const run_summary_record& summary) override;

  private:
    // The start of a finding's line, up to its text.
    void start_finding(const file_context& file, text_place place, bool is_error);
    // The start of a line on the file as a whole, up to its text.
    void start_about_file(const file_context& file, const char* kind);
    void left_out_note(const file_context& file, std::int64_t left_out);

    text_sink& out_;
};

}  // namespace texeol
