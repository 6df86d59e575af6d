/*
 * Turns the events of a run into one JSON array, written piece by piece: the constructor opens it,
 * findings and fatal errors each add an issue, and finish() closes it, so finish() must come last
 * or the array stays open. Each issue carries a fingerprint hashed from its check, name, place and
 * pass. The pass number comes from state shared by the calls: findings open a pass, and
 * file_checked() or converted() ends it.
 */
#include "report/code_quality.h"

#include "report/names.h"

namespace texeol {

namespace {

// Not a rule of the check: a file that could not be checked or replaced.
constexpr const char* FATAL_ERROR_CHECK = "fatal-error";

// Unsigned, so that the product in hash_bytes() wraps modulo 2^128, as FNV needs. __extension__
// keeps pedantic builds from warning about a type that is not standard C++.
__extension__ typedef unsigned __int128 fnv_word;

// FNV-1a over 128 bits: its offset basis and prime.
constexpr fnv_word FNV_OFFSET_BASIS =
    (fnv_word{0x6c62272e07bb0142} << 64) | fnv_word{0x62b821756295c58d};
constexpr fnv_word FNV_PRIME = (fnv_word{1} << 88) | fnv_word{0x13b};

// Each field of a fingerprint ends in a NUL, which no name holds.
constexpr std::string_view FIELD_END("\0", 1);

// Carries `hash` on from call to call, so fields hashed one after another count as one run of
// bytes. The cast matters where char is signed: a byte such as 0xE9 would otherwise be
// sign-extended and flip all the upper bits of the word too.
void hash_bytes(fnv_word& hash, std::string_view bytes) {
    for (char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= FNV_PRIME;
    }
}

// Fills the digits from the last to the first, one for each 4 bits. Leading zeros stay, so the
// length is 32 for any value: 0x1f gives thirty zeros, then "1f".
std::string hex_digits(fnv_word value) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string digits(32, '0');
    for (std::size_t at = digits.size(); at > 0; --at) {
        digits[at - 1] = HEX[static_cast<unsigned>(value & 0x0F)];
        value >>= 4;
    }
    return digits;
}

json_object issue_object(std::string_view check, std::string_view description, const char* severity,
                         const json_object& location, std::string_view fingerprint) {
    return json_object()
        .add_string("type", "issue")
        .add_string("check_name", check)
        .add_string("description", description)
        .add_array("categories", json_array().add_string("Style"))
        .add_string("fingerprint", fingerprint)
        .add_string("severity", severity)
        .add_object("location", location);
}

}  // namespace

std::string issue_fingerprint(std::string_view check, std::string_view file, std::int64_t line,
                              std::int64_t column, std::int64_t pass) {
    fnv_word hash = FNV_OFFSET_BASIS;
    hash_bytes(hash, check);
    hash_bytes(hash, FIELD_END);
    hash_bytes(hash, file);
    hash_bytes(hash, FIELD_END);
    hash_bytes(hash,
               std::to_string(line) + ":" + std::to_string(column) + ":" + std::to_string(pass));
    return hex_digits(hash);
}

code_quality_writer::code_quality_writer(text_sink& output) : output_(output) {
    output_.write("[\n");
}

std::int64_t code_quality_writer::pass_ordinal(std::string_view file) {
    if (in_pass_ && pass_file_ == file) {
        return ordinal_;
    }
    // Must come before pass_file_ changes: it files the ended pass under the old name. A name with
    // findings in two passes gets 0 in the first, whose end stores 1, and so 1 in the second.
    end_pass();
    pass_file_ = file;
    in_pass_ = true;
    auto counted = passes_with_findings_.find(pass_file_);
    ordinal_ = counted == passes_with_findings_.end() ? 0 : counted->second;
    return ordinal_;
}

// Does nothing when no pass is open, so a file without findings is not counted. pass_file_ keeps
// its text, which is why pass_ordinal() tests in_pass_ before it compares names.
void code_quality_writer::end_pass() {
    if (in_pass_) {
        in_pass_ = false;
        passes_with_findings_[pass_file_] = ordinal_ + 1;
    }
}

void code_quality_writer::write_issue(const json_object& issue) {
    output_.write(issues_.before_next());
    output_.write(issue.text());
    output_.write("\n");
}

void code_quality_writer::finding(const finding_record& finding) {
    const char* check = describe(finding.rule).id;
    std::int64_t pass = pass_ordinal(finding.file);
    json_object begin =
        json_object().add_number("line", finding.line).add_number("column", finding.column);
    json_object location = json_object()
                               .add_string("path", with_forward_separators(finding.file))
                               .add_object("positions", json_object().add_object("begin", begin));
    // The fingerprint takes the name as given, while the path shown has its separators turned
    // forward.
    write_issue(
        issue_object(check, finding.message, finding.is_error ? "major" : "minor", location,
                     issue_fingerprint(check, finding.file, finding.line, finding.column, pass)));
}

// The record need not be read: a file's findings come before this call, so a pass still open is
// its own.
void code_quality_writer::file_checked(const checked_file_record&) {
    end_pass();
}

void code_quality_writer::converted(std::string_view, text_convention) {
    end_pass();
}

void code_quality_writer::note(std::string_view, std::string_view) {}

void code_quality_writer::fatal_error(std::string_view file, std::string_view reason) {
    std::int64_t pass = pass_ordinal(file);
    json_object location = json_object()
                               .add_string("path", with_forward_separators(file))
                               .add_object("lines", json_object().add_number("begin", 1));
    write_issue(issue_object(FATAL_ERROR_CHECK, reason, "blocker", location,
                             issue_fingerprint(FATAL_ERROR_CHECK, file, 1, 0, pass)));
}

void code_quality_writer::run_error(std::string_view) {}

// Code Quality has issues alone: a note on the run has no place there.
void code_quality_writer::run_note(std::string_view) {}

void code_quality_writer::run_summary(const run_summary_record&) {}

void code_quality_writer::finish() {
    // With no issue at all the output is "[" and "]" on two lines, still a valid, empty array.
    output_.write("]\n");
}

}  // namespace texeol
