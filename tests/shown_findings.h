// The findings of a structured format's output, parsed back with a JSON
// parser, in one shape for every format, to be compared with what a run
// reported or what gnu printed for it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scratch_directory.h"

namespace texeol_test {

// A finding as a format shows it, to be compared with what was reported.
struct shown_finding {
    std::string rule;
    bool is_error;
    std::string file;
    std::int64_t line;
    std::int64_t column;
    std::string message;
    bool operator==(const shown_finding&) const = default;
};

std::ostream& operator<<(std::ostream& out, const shown_finding& shown);

// Each line of `text` parsed as one JSON value.
std::vector<nlohmann::json> json_lines_of(const std::string& text);

// The results of a SARIF log, the issues of a Code Quality report but its
// fatal errors, the findings of JSON Lines; each checked for what its
// format promises of every one (a rule index that names its rule, a
// severity of gnu's two).
std::vector<shown_finding> sarif_findings(const std::string& log);
std::vector<shown_finding> code_quality_findings(const std::string& report);
std::vector<shown_finding> json_lines_findings(const std::string& text);

// What Microsoft's SARIF Multitool (`program`) finds at the level of an
// error in `log`, written to `name` in `directory`: "RULE: message" each.
std::vector<std::string> multitool_errors(const char* program, const scratch_directory& directory,
                                          const std::string& name, const std::string& log);

}  // namespace texeol_test
