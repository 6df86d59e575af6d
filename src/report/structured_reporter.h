// The reporter of the structured formats (SARIF, Code Quality, JSON Lines):
// each event becomes the calls a format_writer takes, with the same words
// as gnu's lines. Each format's own reporter (sarif_reporter.h,
// codeclimate_reporter.h, json_reporter.h) names its writer, made at the
// first event: a run that ends in the usage screen, --help or --version
// prints those alone, in their classic texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/format_writer.h"
#include "report/reporter.h"

namespace texeol {

// The events take memory here, which the run does not expect of a
// reporter: an event that cannot have it is not written, nor is any after
// it, and the end of the run says the report is incomplete and fails it.
class structured_reporter : public reporter {
  public:
    explicit structured_reporter(text_sink& out) : out_(out) {}

    bool places_columns() const override { return true; }
    void control_byte(const file_context& file, const control_byte_report& report) override;
    void pass_ended(const file_context& file, std::int64_t findings_left_out) override;
    void checked(const file_context& file, const check_report& report) override;
    void converted(const file_context& file) override;
    void fixed(const file_context& file, text_convention target,
               const fix_counts& counts) override;
    void fatal(const file_context& file, const step_failure& failure) override;
    void policy_unknown(const file_context& file, std::string_view reason) override;
    void illegal_option(std::string_view option) override;
    void options_contradict(std::string_view letter, std::string_view long_option) override;
    void run_note(std::string_view text) override;
    void force_without_direction() override;
    void run_out_of_memory() override;
    void run_summary(const run_summary_record& summary) override;
    void run_ended() override;

  protected:
    // The format's writer, made when first asked for.
    virtual format_writer& writer() = 0;

    text_sink& out_;

  private:
    // Does `work` unless an event before failed for want of memory, which
    // it may too.
    template <class work_type>
    void guarded(const work_type& work) noexcept;
    void finding(const file_context& file, finding_rule rule, bool is_error, text_place place,
                 std::string_view message);
    void left_out_note(const file_context& file, std::int64_t left_out);

    bool incomplete_ = false;
};

// The name of a file as the structured formats write it: UTF-8 where the
// platform's names are in another encoding (see name_as_utf8()).
std::string name_for_formats(const file_context& file);

}  // namespace texeol
