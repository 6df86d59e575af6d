// GitLab's Code Quality report (the Code Climate issue format): one JSON
// array of issues, which the merge request shows at their lines. GitLab
// reads issues alone, so a finding is an issue, and so is a fatal error on
// a file, which ends the run and leaves the files after it unchecked.
// Notes, the summary and an error of the run on no file have no place in
// the report: the exit status says how the run went.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "report/format_writer.h"
#include "report/json_text.h"

namespace texeol {

class code_quality_writer final : public format_writer {
  public:
    // Writes the opening of the array: each issue follows as it comes, one
    // a line.
    explicit code_quality_writer(text_sink& output);

    void finding(const finding_record& finding) override;
    void file_checked(const checked_file_record& file) override;
    void converted(std::string_view file, text_convention target) override;
    void note(std::string_view file, std::string_view text) override;
    void fatal_error(std::string_view file, std::string_view reason) override;
    void run_error(std::string_view text) override;
    void run_note(std::string_view text) override;
    void run_summary(const run_summary_record& summary) override;
    void finish() override;

  private:
    // Which pass over `file` this is: the one whose findings came last,
    // unless they were another file's.
    std::int64_t pass_ordinal(std::string_view file);
    // The end of a pass over the file whose findings came last: its next
    // pass is another.
    void end_pass();
    void write_issue(const json_object& issue);

    text_sink& output_;
    json_elements issues_;
    // The name whose findings came last, while its pass has not ended, and
    // which of the passes over that name with findings it is.
    std::string pass_file_;
    bool in_pass_ = false;
    std::int64_t ordinal_ = 0;
    // For each name, how many of its passes with findings have ended: a
    // name given twice gives its second pass fingerprints of its own.
    std::unordered_map<std::string, std::int64_t> passes_with_findings_;
};

// The fingerprint of an issue: the same from run to run for the same check,
// name, place and pass, and in practice never the same for two issues (a
// 128-bit FNV-1a hash, as 32 hex digits).
std::string issue_fingerprint(std::string_view check, std::string_view file, std::int64_t line,
                              std::int64_t column, std::int64_t pass);

}  // namespace texeol
