/*
 * Streams one JSON object a line, writing a file's object in parts as its findings arrive.
 * open_object starts it and leaves its "findings" array open, finding() appends elements, and
 * file_checked, converted or fatal_error closes it with its last members. object_open_ and
 * object_file_ tell whose object is under way. Lines that arrive meanwhile wait in kept_lines_
 * until close_object, and finish() must come last to close what is still open.
 */
#include "report/json_lines.h"

#include "report/names.h"

namespace texeol {

namespace {

// The name as a JSON string, and where it is not UTF-8 (so that the string
// holds U+FFFD for its bad bytes) its exact bytes beside it, percent-encoded.
json_object name_members(std::string_view file) {
    // A name of the bytes 61 FF gives "file" as a followed by U+FFFD, and "file_bytes" as "a%FF".
    // Without the second member, names that differ only in their bad bytes would read alike.
    json_object members = json_object().add_string("file", file);
    if (!is_valid_utf8(file)) {
        members.add_string("file_bytes", percent_encoded(file));
    }
    return members;
}

json_object tally_members(const checked_file_record& file) {
    return json_object()
        .add_string("convention", convention_name(file.convention))
        .add_number("crlf", file.tally.crlf)
        .add_number("lf", file.tally.lf)
        .add_number("cr", file.tally.cr)
        .add_number("inner_eof", file.tally.inner_eof)
        .add_bool("final_eof", file.tally.final_eof);
}

}  // namespace

// Constructing the writer already produces output, which puts the program's line ahead of the
// others.
json_lines_writer::json_lines_writer(text_sink& output) : output_(output) {
    output_.write(
        json_object().add_string("program", "texeol").add_string("version", TEXEOL_VERSION).text());
    output_.write("\n");
}

// A further finding on the same file continues the open object. Another name closes the previous
// object first, with no last members, so that its line is complete JSON. Once closed, the same
// name opens a new object, which gives a second pass one of its own.
void json_lines_writer::open_object(std::string_view file) {
    if (object_open_ && object_file_ == file) {
        return;
    }
    if (object_open_) {
        close_object(json_object());
    }
    object_open_ = true;
    object_file_ = file;
    findings_.start_again();
    output_.write("{");
    output_.write(name_members(file).members());
    output_.write(",\"findings\":[");
}

void json_lines_writer::close_object(const json_object& last) {
    const std::string& members = last.members();
    // The array's bracket is still open here. An "error" member gives "],"error":"..."}", while no
    // members give "]}" without a stray comma.
    output_.write(members.empty() ? "]" : "],");
    output_.write(members);
    output_.write("}\n");
    // Kept lines go out after the object's newline, so they stay lines of their own.
    output_.write(kept_lines_);
    kept_lines_.clear();
    object_open_ = false;
}

void json_lines_writer::write_line(const json_object& object) {
    std::string line = object.text() + "\n";
    // Written now, the line would land inside the open findings array and break the JSON.
    if (object_open_) {
        kept_lines_ += line;
    } else {
        output_.write(line);
    }
}

void json_lines_writer::finding(const finding_record& finding) {
    open_object(finding.file);
    json_object object = json_object()
                             .add_string("rule", describe(finding.rule).id)
                             .add_number("line", finding.line)
                             .add_number("column", finding.column)
                             .add_string("severity", finding.is_error ? "error" : "warning")
                             .add_string("message", finding.message);
    // before_next() changes its state, so it is called once for each element, and after
    // open_object, which resets it for a new array.
    output_.write(findings_.before_next());
    output_.write(object.text());
}

void json_lines_writer::file_checked(const checked_file_record& file) {
    // For a file without findings this opens the object, which then closes with an empty array.
    open_object(file.file);
    close_object(tally_members(file));
}

void json_lines_writer::converted(std::string_view file, text_convention target) {
    open_object(file);
    close_object(json_object().add_string("converted", target == CONVENTION_DOS ? "dos" : "unix"));
}

void json_lines_writer::fatal_error(std::string_view file, std::string_view reason) {
    open_object(file);
    close_object(json_object().add_string("error", reason));
}

void json_lines_writer::note(std::string_view file, std::string_view text) {
    write_line(name_members(file).add_string("note", text));
}

void json_lines_writer::run_note(std::string_view text) {
    write_line(json_object().add_string("note", text));
}

void json_lines_writer::run_error(std::string_view text) {
    write_line(json_object().add_string("error", text));
}

void json_lines_writer::run_summary(const run_summary_record& summary) {
    write_line(json_object()
                   .add_string("summary", summary_text(summary))
                   .add_string("required", summary.required == CONVENTION_DOS ? "dos" : "unix")
                   .add_number("checked", summary.checked)
                   .add_number("not_clean", summary.not_clean));
}

void json_lines_writer::finish() {
    // Closing also writes the kept lines. With no object open there are none, since write_line
    // keeps lines only while one is.
    if (object_open_) {
        close_object(json_object());
    }
}

}  // namespace texeol
