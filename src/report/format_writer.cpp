/*
 * Holds the words the formats share: the table of rules, the names of conventions and the sentence
 * of the summary. The summary is put together in one place, write_summary(), and summary_text()
 * runs it into a string, so the two cannot differ.
 */
#include "report/format_writer.h"

#include "platform/process/process.h"
#include "report/escapes.h"

namespace texeol {

namespace {

// In the order of finding_rule: SARIF's ruleIndex is the place here.
constexpr rule_description RULES[FINDING_RULE_COUNT] = {
    {"solo-cr", "SoloCr", "A CR not followed by LF: neither a DOS nor a Unix line end."},
    {"inner-eof", "EofBeforeEnd",
     "A ^Z (EOF, 0x1A) with more bytes after it: only the last byte of DOS text may be one."},
    {"nul-byte", "NulByte", "A NUL byte: the file is binary, and its check stops there."},
    {"mixed-line-ends", "MixedLineEnds", "Line ends of both kinds, CR LF and LF, in one file."},
    {"required-convention", "RequiredConvention",
     "Line ends of the other convention than --require asks for."},
};

}  // namespace

// The enum's value is the index, unchecked: INNER_EOF_MARK is 1 and finds "inner-eof". A new rule
// needs its row at the same place and a higher FINDING_RULE_COUNT; a missing row would still
// compile, and leave null pointers.
const rule_description& describe(finding_rule rule) {
    return RULES[static_cast<int>(rule)];
}

const char* convention_name(file_convention convention) {
    switch (convention) {
        case file_convention::DOS: return "dos";
        case file_convention::UNIX: return "unix";
        case file_convention::MIXED: return "mixed";
        case file_convention::BINARY: return "binary";
        case file_convention::NONE: break;
    }
    return "none";
}

std::string summary_text(const run_summary_record& summary) {
    string_sink text;
    write_summary(text, summary);
    return text.text();
}

void write_summary(text_sink& out, const run_summary_record& summary) {
    write_number(out, summary.not_clean);
    out.write(" of ");
    write_number(out, summary.checked);
    out.write(" checked files are not clean ");
    // by_policy is asked first, since `required` then describes no single convention for the run.
    out.write(summary.by_policy                    ? "text of their own convention"
              : summary.required == CONVENTION_DOS ? "DOS text"
                                                   : "Unix text");
}

const char* converted_text(text_convention target) {
    return target == CONVENTION_DOS ? "converted to DOS text" : "converted to Unix text";
}

void standard_output_sink::write(std::string_view text) {
    write_standard_output(text.data(), text.size());
}

}  // namespace texeol
