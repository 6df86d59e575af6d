#include "report/sarif.h"

#include <cstdint>

#include "report/names.h"

namespace texeol {

namespace {

constexpr const char* SCHEMA =
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";

json_value rule_object(finding_rule rule) {
    const rule_description& description = describe(rule);
    return {{"id", description.id},
            {"name", description.name},
            {"shortDescription", {{"text", description.text}}},
            {"fullDescription", {{"text", description.text}}},
            // Each result carries its own level: with --require the
            // findings of a check are errors.
            {"defaultConfiguration", {{"level", "warning"}}}};
}

json_value tool_object() {
    json_value rules = json_value::array();
    for (int rule = 0; rule < FINDING_RULE_COUNT; ++rule) {
        rules.push_back(rule_object(static_cast<finding_rule>(rule)));
    }
    return {{"driver",
             {{"name", "texeol"},
              {"version", TEXEOL_VERSION},
              {"semanticVersion", TEXEOL_VERSION},
              {"rules", rules}}}};
}

json_value artifact_location(std::string_view file) {
    return {{"artifactLocation", {{"uri", name_as_uri(file)}}}};
}

// SARIF's readers hold a line or a column in 32 bits: the SDK behind the
// Multitool reads nothing of a log with one number past that, and says
// nothing. A place in a file of more than 2 GiB may be past it.
constexpr std::int64_t LARGEST_PLACE = 2147483647;

// The region of the finding's place, as much of it as SARIF's readers
// hold. The message says the whole place when they hold less.
json_value result_object(const finding_record& finding) {
    json_value physical = artifact_location(finding.file);
    std::string text(finding.message);
    if (finding.line <= LARGEST_PLACE) {
        physical["region"] = {{"startLine", finding.line}};
        if (finding.column <= LARGEST_PLACE) {
            physical["region"]["startColumn"] = finding.column;
        }
    }
    if (finding.line > LARGEST_PLACE || finding.column > LARGEST_PLACE) {
        text += " (line " + std::to_string(finding.line) + ", column " +
                std::to_string(finding.column) + ")";
    }
    return {{"ruleId", describe(finding.rule).id},
            {"ruleIndex", static_cast<int>(finding.rule)},
            {"level", finding.is_error ? "error" : "warning"},
            {"message", {{"text", text}}},
            {"locations", json_value::array({{{"physicalLocation", physical}}})}};
}

}  // namespace

sarif_writer::sarif_writer(text_sink& output) : output_(output) {
    json_value opening = {{"$schema", SCHEMA}, {"version", "2.1.0"}};
    output_.write("{");
    output_.write(json_members(opening));
    output_.write(",\"runs\":[{\"tool\":");
    output_.write(json_text(tool_object()));
    output_.write(",\"results\":[\n");
}

void sarif_writer::finding(const finding_record& finding) {
    output_.write(results_.before_next());
    output_.write(json_text(result_object(finding)));
    output_.write("\n");
}

void sarif_writer::file_checked(const checked_file_record&) {}

void sarif_writer::converted(std::string_view file, text_convention target) {
    notify("note", file, converted_text(target));
}

void sarif_writer::note(std::string_view file, std::string_view text) {
    notify("note", file, text);
}

void sarif_writer::fatal_error(std::string_view file, std::string_view reason) {
    execution_successful_ = false;
    notify("error", file, reason);
}

void sarif_writer::run_note(std::string_view text) {
    notify("note", std::nullopt, text);
}

void sarif_writer::run_error(std::string_view text) {
    execution_successful_ = false;
    notify("error", std::nullopt, text);
}

// As in gnu: said only when some checked file was not clean. It is a note:
// the files' findings are the results, and the run itself went well.
void sarif_writer::run_summary(const run_summary_record& summary) {
    if (summary.not_clean != 0) {
        notify("note", std::nullopt, summary_text(summary));
    }
}

void sarif_writer::notify(const char* level, std::optional<std::string_view> file,
                          std::string_view text) {
    json_value notification = {{"level", level}, {"message", {{"text", text}}}};
    if (file) {
        notification["locations"] =
            json_value::array({{{"physicalLocation", artifact_location(*file)}}});
    }
    notification_text_ += notifications_.before_next();
    notification_text_ += json_text(notification);
    notification_text_ += "\n";
}

void sarif_writer::finish() {
    json_value invocation = {{"executionSuccessful", execution_successful_}};
    output_.write("],\"invocations\":[{");
    output_.write(json_members(invocation));
    output_.write(",\"toolExecutionNotifications\":[\n");
    output_.write(notification_text_);
    output_.write("]}]}]}\n");
}

}  // namespace texeol
