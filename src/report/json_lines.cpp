#include "report/json_lines.h"

#include "report/names.h"

namespace texeol {

namespace {

// The name as a JSON string, and where it is not UTF-8 (so that the string
// holds U+FFFD for its bad bytes) its exact bytes beside it, percent-encoded.
json_value name_members(std::string_view file) {
    json_value members = {{"file", file}};
    if (!is_valid_utf8(file)) {
        members["file_bytes"] = percent_encoded(file);
    }
    return members;
}

json_value tally_members(const checked_file_record& file) {
    return {{"convention", convention_name(file.convention)},
            {"crlf", file.tally.crlf},
            {"lf", file.tally.lf},
            {"cr", file.tally.cr},
            {"inner_eof", file.tally.inner_eof},
            {"final_eof", file.tally.final_eof}};
}

}  // namespace

json_lines_writer::json_lines_writer(text_sink& output) : output_(output) {
    output_.write(json_text({{"program", "texeol"}, {"version", TEXEOL_VERSION}}));
    output_.write("\n");
}

void json_lines_writer::open_object(std::string_view file) {
    if (object_open_ && object_file_ == file) {
        return;
    }
    if (object_open_) {
        close_object(json_value::object());
    }
    object_open_ = true;
    object_file_ = file;
    findings_.start_again();
    output_.write("{");
    output_.write(json_members(name_members(file)));
    output_.write(",\"findings\":[");
}

void json_lines_writer::close_object(const json_value& last) {
    std::string members = json_members(last);
    output_.write(members.empty() ? "]" : "],");
    output_.write(members);
    output_.write("}\n");
    output_.write(kept_lines_);
    kept_lines_.clear();
    object_open_ = false;
}

void json_lines_writer::write_line(const json_value& object) {
    std::string line = json_text(object) + "\n";
    if (object_open_) {
        kept_lines_ += line;
    } else {
        output_.write(line);
    }
}

void json_lines_writer::finding(const finding_record& finding) {
    open_object(finding.file);
    json_value object = {{"rule", describe(finding.rule).id},
                         {"line", finding.line},
                         {"column", finding.column},
                         {"severity", finding.is_error ? "error" : "warning"},
                         {"message", finding.message}};
    output_.write(findings_.before_next());
    output_.write(json_text(object));
}

void json_lines_writer::file_checked(const checked_file_record& file) {
    open_object(file.file);
    close_object(tally_members(file));
}

void json_lines_writer::converted(std::string_view file, text_convention target) {
    open_object(file);
    close_object({{"converted", target == CONVENTION_DOS ? "dos" : "unix"}});
}

void json_lines_writer::fatal_error(std::string_view file, std::string_view reason) {
    open_object(file);
    close_object({{"error", reason}});
}

void json_lines_writer::note(std::string_view file, std::string_view text) {
    json_value object = name_members(file);
    object["note"] = text;
    write_line(object);
}

void json_lines_writer::run_note(std::string_view text) {
    write_line({{"note", text}});
}

void json_lines_writer::run_error(std::string_view text) {
    write_line({{"error", text}});
}

void json_lines_writer::run_summary(const run_summary_record& summary) {
    write_line({{"summary", summary_text(summary)},
                {"required", summary.required == CONVENTION_DOS ? "dos" : "unix"},
                {"checked", summary.checked},
                {"not_clean", summary.not_clean}});
}

void json_lines_writer::finish() {
    if (object_open_) {
        close_object(json_value::object());
    }
}

}  // namespace texeol
