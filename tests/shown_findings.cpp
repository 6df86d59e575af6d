/*
 * Parses the SARIF, Code Quality and JSON Lines formats back into lists of shown_finding, in the
 * order of the output, so that one == compares them all. The readers check severities and a few
 * fixed fields with EXPECT and carry on, so a wrong value fails the test without hiding the
 * findings after it; a missing key or malformed JSON throws instead. multitool_errors stands
 * apart: it has an outside validator judge a log and returns the errors which that reports.
 */
#include "shown_findings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/run_texeol.h"

using nlohmann::json;

namespace texeol_test {

// In shown_finding's own namespace, where GoogleTest finds it by argument-dependent lookup to
// print a failed comparison.
std::ostream& operator<<(std::ostream& out, const shown_finding& shown) {
    return out << shown.rule << (shown.is_error ? " error " : " warning ") << shown.file << ":"
               << shown.line << ":" << shown.column << ": " << shown.message;
}

std::vector<json> json_lines_of(const std::string& text) {
    std::vector<json> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        objects.push_back(json::parse(line));
    }
    return objects;
}

namespace {

// A place past what SARIF's readers hold is said at the end of the message:
// " (line L, column C)".
bool take_place_from_message(shown_finding& finding) {
    std::size_t start = finding.message.rfind(" (line ");
    std::size_t comma = finding.message.rfind(", column ");
    if (start == std::string::npos || comma == std::string::npos ||
        !finding.message.ends_with(")")) {
        return false;
    }
    finding.line = std::stoll(finding.message.substr(start + 7, comma - start - 7));
    finding.column = std::stoll(finding.message.substr(comma + 9));
    // stoll accepts a leading space or sign and ignores trailing text, so the suffix is built
    // again from the numbers and compared.
    EXPECT_EQ(finding.message.substr(start), " (line " + std::to_string(finding.line) +
                                                 ", column " + std::to_string(finding.column) +
                                                 ")");
    finding.message.resize(start);
    return true;
}

}  // namespace

// Each result's rule is the driver's rule at its index, and its level one
// that gnu's severities map to.
std::vector<shown_finding> sarif_findings(const std::string& log) {
    // Copied out of the parsed log, which is a temporary; rules and the references in the loop
    // point into this copy.
    json run = json::parse(log).at("runs").at(0);
    const json& rules = run.at("tool").at("driver").at("rules");
    std::vector<shown_finding> shown;
    for (const json& result : run.at("results")) {
        std::string level = result.at("level");
        EXPECT_TRUE(level == "error" || level == "warning") << level;
        EXPECT_EQ(rules.at(result.at("ruleIndex").get<std::size_t>()).at("id"),
                  result.at("ruleId"));
        const json& physical = result.at("locations").at(0).at("physicalLocation");
        std::string message = result.at("message").at("text");
        shown_finding finding{result.at("ruleId"),
                              level == "error",
                              physical.at("artifactLocation").at("uri"),
                              0,
                              0,
                              message};
        // The place in the message comes first: where one is given, the region can't hold the real
        // numbers.
        if (!take_place_from_message(finding)) {
            finding.line = physical.at("region").at("startLine");
            finding.column = physical.at("region").at("startColumn");
        }
        shown.push_back(finding);
    }
    return shown;
}

std::vector<shown_finding> code_quality_findings(const std::string& report) {
    std::vector<shown_finding> shown;
    for (const json& issue : json::parse(report)) {
        EXPECT_EQ("issue", issue.at("type"));
        EXPECT_EQ(json::array({"Style"}), issue.at("categories"));
        // Left out before the severity check, since a fatal error is no finding.
        if (issue.at("check_name") == "fatal-error") {
            continue;
        }
        std::string severity = issue.at("severity");
        EXPECT_TRUE(severity == "major" || severity == "minor") << severity;
        const json& begin = issue.at("location").at("positions").at("begin");
        shown.push_back({issue.at("check_name"), severity == "major",
                         issue.at("location").at("path"), begin.at("line"), begin.at("column"),
                         issue.at("description")});
    }
    return shown;
}

std::vector<shown_finding> json_lines_findings(const std::string& text) {
    std::vector<shown_finding> shown;
    for (const json& object : json_lines_of(text)) {
        // Not every line has to carry findings; one without the key is passed over, not failed.
        if (!object.contains("findings")) {
            continue;
        }
        for (const json& finding : object.at("findings")) {
            std::string severity = finding.at("severity");
            EXPECT_TRUE(severity == "error" || severity == "warning") << severity;
            shown.push_back({finding.at("rule"), severity == "error", object.at("file"),
                             finding.at("line"), finding.at("column"), finding.at("message")});
        }
    }
    return shown;
}

// What the Multitool's validation of `log` finds at the level of an error
// ("JSON1008: ..."), from its own SARIF output: it exits with 0 whatever it
// finds.
std::vector<std::string> multitool_errors(const char* program, const scratch_directory& directory,
                                          const std::string& name, const std::string& log) {
    directory.write(name, log);
    run_options options;
    // Its .NET runtime then needs no ICU library.
    options.environment = {"DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1"};
    run_result run = run_command(directory.path(),
                                 {program, "validate", directory.at(name), "--output",
                                  directory.at(name + ".validation"), "--log", "ForceOverwrite"},
                                 options);
    // Findings don't change the status, so a value other than 0 means that the tool itself failed.
    EXPECT_EQ(0, run.status) << run.output;
    std::vector<std::string> errors;
    json validation = json::parse(directory.read(name + ".validation"));
    for (const json& result : validation.at("runs").at(0).at("results")) {
        // SARIF's default for a result without a level is warning, so such a result is no error.
        if (result.value("level", "warning") == "error") {
            errors.push_back(std::string(result.at("ruleId")) + ": " + result.at("message").dump());
        }
    }
    return errors;
}

}  // namespace texeol_test
