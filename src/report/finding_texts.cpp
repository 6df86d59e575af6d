/*
 * Puts the words of findings, notes and errors together without building a string: fixed texts are
 * constants, and those with numbers go to the sink in pieces. Failures come back as a pair, words
 * and the system's text, which the caller writes one after the other. Nothing here escapes a byte
 * or ends a line; the caller's sink and the caller do that.
 */
#include "report/finding_texts.h"

#include "platform/process/process.h"
#include "report/escapes.h"

namespace texeol {

// The header's extern declarations give these constants external linkage; a const at namespace
// scope is otherwise private to its own source file.
const char* const LEFT_IN_LOOSE_MODE =
    "not converted: without -s only a file with a ^Z before its end is converted";
const char* const FORCE_WITHOUT_DIRECTION = "-f needs -d or -u";
const char* const POLICY_UNKNOWN = "line-end policy unknown: ";

const char* control_byte_finding(control_byte_kind byte) {
    return byte == control_byte_kind::SOLO_CR ? "solo CR (^M)"
                                              : "^Z (EOF) before the end of the file";
}

void write_file_finding(text_sink& out, const file_finding& finding) {
    switch (finding.rule) {
        case finding_rule::NUL_BYTE: out.write("NUL byte: binary file"); return;
        case finding_rule::MIXED_LINE_ENDS:
            out.write(finding.dos_first ? "mixed line ends: LF here, CR LF on line "
                                        : "mixed line ends: CR LF here, LF on line ");
            write_number(out, finding.first_line);
            return;
        case finding_rule::REQUIRED_CONVENTION:
            // Names what was found, the opposite of what is required.
            out.write(finding.required == CONVENTION_UNIX
                          ? "CR LF line end: DOS text, Unix text required"
                          : "LF line end: Unix text, DOS text required");
            return;
        case finding_rule::SOLO_CR:
        case finding_rule::INNER_EOF_MARK: break;
    }
    out.write(control_byte_finding(finding.rule == finding_rule::SOLO_CR
                                       ? control_byte_kind::SOLO_CR
                                       : control_byte_kind::INNER_EOF_MARK));
}

void write_left_out_note(text_sink& out, std::int64_t left_out) {
    write_number(out, left_out);
    out.write(" more not shown (-p shows all)");
}

namespace {

// `first` is shared by the calls for one note: the first count above zero is led in by a colon,
// later ones by a comma. A zero count writes nothing and leaves `first` alone, so the colon still
// goes to the next kind that has one.
void write_rewrite(text_sink& out, bool& first, std::uint64_t count, const char* what) {
    if (count == 0) {
        return;
    }
    out.write(first ? ": " : ", ");
    first = false;
    write_number(out, static_cast<std::int64_t>(count));
    out.write(what);
}

}  // namespace

// For Unix text with 12 CR LF, no lone CR, 1 inner ^Z and no final one, this gives "fixed to Unix
// text: 12 CR LF, 1 ^Z before the end". With all counts zero the target stands alone.
void write_fix_note(text_sink& out, text_convention target, const fix_counts& counts) {
    out.write(target == CONVENTION_DOS ? "fixed to DOS text" : "fixed to Unix text");
    bool first = true;
    write_rewrite(out, first, target == CONVENTION_DOS ? counts.lf_made_crlf : counts.crlf_made_lf,
                  target == CONVENTION_DOS ? " LF" : " CR LF");
    write_rewrite(out, first, counts.lone_cr_made_line_end, " lone CR");
    write_rewrite(out, first, counts.inner_eof_made_caret, " ^Z before the end");
    // A zero for DOS text suppresses this part, whatever the count holds.
    write_rewrite(out, first, target == CONVENTION_UNIX ? counts.final_eof_dropped : 0,
                  " final ^Z");
}

void write_contradiction(text_sink& out, std::string_view letter, std::string_view long_option) {
    out.write("option '");
    out.write(letter);
    out.write("' cannot be given with '");
    out.write(long_option);
    out.write("'");
}

namespace {

// Why a file was not put back under its name.
failure_reason refusal_reason(const call_result& why) {
    switch (why.refusal) {
        case refusal_kind::READ_ONLY: return {"read-only: not replaced", nullptr};
        case refusal_kind::SYMBOLIC_LINK: return {"a symbolic link: not replaced", nullptr};
        case refusal_kind::NOT_REGULAR: return {"not a regular file: not replaced", nullptr};
        case refusal_kind::CHANGED:
            return {"changed while it was converted: not replaced", nullptr};
        case refusal_kind::OWNER_NOT_KEPT:
            return {"not replaced: the owner cannot be kept", nullptr};
        case refusal_kind::NO_LEASE:
            return {"not replaced: no read lease: ", system_error_text(why.error_number)};
        case refusal_kind::LEASES_SWITCHED_OFF:
            return {"not replaced: no read lease: leases are switched off (fs.leases-enable is 0)",
                    nullptr};
        case refusal_kind::NONE: break;
    }
    // No refusal was given, so the error number alone tells why.
    return {"not replaced: ", system_error_text(why.error_number)};
}

}  // namespace

// Words that end in a colon and a space are paired with a system text, and words that stand alone
// with null; a new case must keep to this, as callers write the two with nothing between. A failed
// replacement leaves the choice to refusal_reason().
failure_reason reason_for(const step_failure& failure) {
    const char* system_text = system_error_text(failure.why.error_number);
    switch (failure.failure) {
        case file_failure::CANNOT_OPEN: return {"cannot open: ", system_text};
        case file_failure::CANNOT_READ: return {"cannot read: ", system_text};
        case file_failure::CANNOT_WRITE: return {"write failed: ", system_text};
        case file_failure::CANNOT_REPLACE: return refusal_reason(failure.why);
        case file_failure::NONE: break;
    }
    return {"", nullptr};
}

}  // namespace texeol
