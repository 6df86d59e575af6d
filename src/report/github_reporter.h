// GitHub's workflow commands, for its runner: each finding an ::error or
// ::warning with the file, line and column as properties, notes as
// ::notice, fatal errors and the run's own errors as ::error. Names and
// messages are escaped as the runner unescapes them.
#pragma once

#include "report/format_writer.h"
#include "report/reporter.h"

namespace texeol {

class github_reporter final : public reporter {
  public:
    explicit github_reporter(text_sink& out) : out_(out), message_(out) {}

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
    // What is written to it goes out escaped as a command's message.
    class message_sink final : public text_sink {
      public:
        explicit message_sink(text_sink& out) : out_(out) {}
        void write(std::string_view text) override;

      private:
        text_sink& out_;
    };

    // The start of a finding's command, up to its message.
    void start_finding(const file_context& file, text_place place, bool is_error);
    // The start of a command on the file as a whole, up to its message.
    void start_about_file(const file_context& file, const char* command);
    void left_out_note(const file_context& file, std::int64_t left_out);
    void run_error(const char* text);

    text_sink& out_;
    message_sink message_;
};

}  // namespace texeol
