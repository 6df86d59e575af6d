#include "report/sarif.h"

#include <cstdint>

#include "report/names.h"

namespace texeol {

namespace {

constexpr const char* SCHEMA =
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";

json_object text_object(std::string_view text) {
    return json_object().add_string("text", text);
}

json_object rule_object(finding_rule rule) {
    const rule_description& description = describe(rule);
    return json_object()
        .add_string("id", description.id)
        .add_string("name", description.name)
        .add_object("shortDescription", text_object(description.text))
        .add_object("fullDescription", text_object(description.text))
        // Each result carries its own level: with --require the findings
        // of a check are errors.
        .add_object("defaultConfiguration", json_object().add_string("level", "warning"));
}

json_object tool_object() {
    json_array rules;
    for (int rule = 0; rule < FINDING_RULE_COUNT; ++rule) {
        rules.add_object(rule_object(static_cast<finding_rule>(rule)));
    }
    return json_object().add_object("driver", json_object()
                                                  .add_string("name", "texeol")
                                                  .add_string("version", TEXEOL_VERSION)
                                                  .add_string("semanticVersion", TEXEOL_VERSION)
                                                  .add_array("rules", rules));
}

json_object artifact_location(std::string_view file) {
    return json_object().add_object("artifactLocation",
                                    json_object().add_string("uri", name_as_uri(file)));
}

// The one location of a result or a notification: the file.
json_array locations_of(const json_object& physical) {
    return json_array().add_object(json_object().add_object("physicalLocation", physical));
}

// SARIF's readers hold a line or a column in 32 bits: the SDK behind the
// Multitool reads nothing of a log with one number past that, and says
// nothing. A place in a file of more than 2 GiB may be past it.
constexpr std::int64_t LARGEST_PLACE = 2147483647;

// The region of the finding's place, as much of it as SARIF's readers
// hold. The message says the whole place when they hold less.
json_object result_object(const finding_record& finding) {
    json_object physical = artifact_location(finding.file);
    std::string text(finding.message);
    if (finding.line <= LARGEST_PLACE) {
        json_object region;
        region.add_number("startLine", finding.line);
        if (finding.column <= LARGEST_PLACE) {
            region.add_number("startColumn", finding.column);
        }
        physical.add_object("region", region);
    }
    if (finding.line > LARGEST_PLACE || finding.column > LARGEST_PLACE) {
        text += " (line " + std::to_string(finding.line) + ", column " +
                std::to_string(finding.column) + ")";
    }
    return json_object()
        .add_string("ruleId", describe(finding.rule).id)
        .add_number("ruleIndex", static_cast<int>(finding.rule))
        .add_string("level", finding.is_error ? "error" : "warning")
        .add_object("message", text_object(text))
        .add_array("locations", locations_of(physical));
}

}  // namespace

sarif_writer::sarif_writer(text_sink& output) : output_(output) {
    json_object opening =
        json_object().add_string("$schema", SCHEMA).add_string("version", "2.1.0");
    output_.write("{");
    output_.write(opening.members());
    output_.write(",\"runs\":[{\"tool\":");
    output_.write(tool_object().text());
    output_.write(",\"results\":[\n");
}

void sarif_writer::finding(const finding_record& finding) {
    output_.write(results_.before_next());
    output_.write(result_object(finding).text());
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
    json_object notification =
        json_object().add_string("level", level).add_object("message", text_object(text));
    if (file) {
        notification.add_array("locations", locations_of(artifact_location(*file)));
    }
    notification_text_ += notifications_.before_next();
    notification_text_ += notification.text();
    notification_text_ += "\n";
}

void sarif_writer::finish() {
    json_object invocation = json_object().add_bool("executionSuccessful", execution_successful_);
    output_.write("],\"invocations\":[{");
    output_.write(invocation.members());
    output_.write(",\"toolExecutionNotifications\":[\n");
    output_.write(notification_text_);
    output_.write("]}]}]}\n");
}

}  // namespace texeol
