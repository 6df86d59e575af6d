/*
 * Prints each event as fixed text straight to the sink, piece by piece, without building strings.
 * Lines about a file begin with its name, mostly through file_line(), and the wording depends on
 * the pass, the byte or the kind of failure. Events this format has no words for, the end of a
 * pass and the run's summary, are accepted and print nothing. The blanks before line ends and the
 * doubled newlines are part of the output that the tests compare exactly.
 */
#include "report/text_reporter.h"

#include <cerrno>

#include "platform/process/process.h"
#include "report/escapes.h"
#include "report/finding_texts.h"

namespace texeol {

namespace {

// A per-line diagnostic's text, after the file name, the line number in
// parentheses and a TAB. The conversions have their own words (two blanks
// in "solo  CR") for the same bytes.
const char* diagnostic_text(pass_kind pass, control_byte_kind byte) {
    // A solo CR is settled first, with one blank in a check and two in either conversion; the
    // switch below therefore deals with ^Z alone.
    if (byte == control_byte_kind::SOLO_CR) {
        return pass == pass_kind::CHECK ? "solo CR(^M) detected \n" : "solo  CR(^M) detected \n";
    }
    switch (pass) {
        case pass_kind::CHECK: return "EOF(^Z) in the middle of file \n";
        case pass_kind::TO_DOS: return "an EOF is converted to ^^Z, \n";
        // Leaves the switch for the shared return below, which also gives the function a value for
        // a kind not listed.
        case pass_kind::TO_UNIX: break;
    }
    return "EOF(^Z) is at the middle of file \n";
}

// Returns null when there is nothing to classify, as for a file holding just "abc" with no line
// end; checked() then prints no classification line. The mixed and binary texts end in two
// newlines, so a blank line follows them.
const char* classification_text(file_convention convention) {
    switch (convention) {
        case file_convention::DOS: return "DOS text \n";
        case file_convention::UNIX: return "unix text \n";
        case file_convention::MIXED: return "mixed format or binary file\n\n";
        case file_convention::BINARY: return "binary file\n\n";
        case file_convention::NONE: break;
    }
    return nullptr;
}

}  // namespace

void text_reporter::file_line(const file_context& file, const char* separator, const char* text) {
    out_.write(file.name);
    out_.write(separator);
    out_.write(text);
}

// Without -p the first eight of a pass, then one notice in place of the
// ninth, then nothing.
void text_reporter::control_byte(const file_context& file, const control_byte_report& report) {
    switch (report.as_diagnostic) {
        case limit_place::SHOWN:
            out_.write(file.name);
            out_.write("(");
            write_number(out_, report.place.line);
            out_.write(")\t");
            out_.write(diagnostic_text(report.pass, report.byte));
            break;
        case limit_place::FIRST_PAST: out_.write("....rest diagnosis message(s) omitted.\n"); break;
        case limit_place::PAST: break;
    }
}

// Nothing is left to say here: control_byte() has already printed the omission notice at the first
// diagnostic past the limit, and that notice carries no count.
void text_reporter::pass_ended(const file_context&, std::int64_t) {}

void text_reporter::checked(const file_context& file, const check_report& report) {
    if (const char* text = classification_text(report.convention)) {
        file_line(file, ":\t", text);
    }
}

void text_reporter::converted(const file_context& file) {
    file_line(file, "\t", "done.\n");
}

// A fixed file reads as a converted one: its classification, then "done.".
void text_reporter::fixed(const file_context& file, text_convention, const fix_counts&) {
    converted(file);
}

// Prints the kind of failure without the system's reason, which the structured formats add. A
// write failure names no file, and NONE prints nothing.
void text_reporter::fatal(const file_context& file, const step_failure& failure) {
    switch (failure.failure) {
        case file_failure::NONE: break;
        case file_failure::CANNOT_OPEN: file_line(file, "\t", "file open error \n"); break;
        case file_failure::CANNOT_READ: file_line(file, "\t", "file read error \n"); break;
        // Every failed write of a transform ends here.
        case file_failure::CANNOT_WRITE: out_.write("ERROR in file writing!\n"); break;
        case file_failure::CANNOT_REPLACE:
            file_line(file, "\t", "error occurs in replacing to new file.\n");
            break;
    }
}

// Joins the same fixed words and reason as the structured formats, but writes the parts separately
// and ends the line itself.
void text_reporter::policy_unknown(const file_context& file, std::string_view reason) {
    out_.write(file.name);
    out_.write("\t");
    out_.write(POLICY_UNKNOWN);
    out_.write(reason);
    out_.write("\n");
}

void text_reporter::run_note(std::string_view text) {
    out_.write("texeol: note: ");
    out_.write(text);
    out_.write("\n");
}

void text_reporter::illegal_option(std::string_view option) {
    out_.write("option '");
    out_.write(option);
    out_.write("' illegal.\n");
}

void text_reporter::options_contradict(std::string_view letter, std::string_view long_option) {
    // The shared helper leaves the sentence open, so the full stop and newline are added here; the
    // structured formats use its text without them.
    write_contradiction(out_, letter, long_option);
    out_.write(".\n");
}

void text_reporter::force_without_direction() {
    out_.write("specify -d or -u with -f option.\n");
}

// Written in three parts, so that no string has to be joined while memory is short.
void text_reporter::run_out_of_memory() {
    out_.write("texeol: ");
    out_.write(system_error_text(ENOMEM));
    out_.write("\n");
}

void text_reporter::run_summary(const run_summary_record&) {}

}  // namespace texeol
