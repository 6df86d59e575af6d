// The SARIF 2.1.0 log of a run, for code scanning (GitHub, Azure DevOps)
// and SARIF viewers: one run of texeol, its rules, a result for each
// finding, and the notes and fatal errors as notifications of the run's
// one invocation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/format_writer.h"
#include "report/json_text.h"

namespace texeol {

class sarif_writer final : public format_writer {
  public:
    // Writes the opening of the log, through the tool and its rules: each
    // result then follows as it comes, one a line.
    explicit sarif_writer(text_sink& output);

    void finding(const finding_record& finding) override;
    void file_checked(const checked_file_record& file) override;
    void converted(std::string_view file, text_convention target) override;
    void note(std::string_view file, std::string_view text) override;
    void fatal_error(std::string_view file, std::string_view reason) override;
    void run_error(std::string_view text) override;
    void run_note(std::string_view text) override;
    void run_summary(const run_summary_record& summary) override;
    // Closes the results and writes the invocation, whose notifications are
    // kept until then: SARIF places them after every result.
    void finish() override;

  private:
    // A notification of `level` ("note" or "error") on `file`, or on the
    // run as a whole without one.
    void notify(const char* level, std::optional<std::string_view> file, std::string_view text);

    text_sink& output_;
    json_elements results_;
    json_elements notifications_;
    std::string notification_text_;
    bool execution_successful_ = true;
};

}  // namespace texeol
