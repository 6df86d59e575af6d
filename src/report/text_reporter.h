// The text format, the default: the classic messages, every one of them
// and every blank in it as scripts have matched it since the first release.
#pragma once

#include "report/format_writer.h"
#include "report/reporter.h"

namespace texeol {

class text_reporter final : public reporter {
  public:
    explicit text_reporter(text_sink& out) : out_(out) {}

    bool places_columns() const override { return false; }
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
    // A line naming the file: its name, `separator`, then `text`.
    void file_line(const file_context& file, const char* separator, const char* text);

    text_sink& out_;
};

}  // namespace texeol
