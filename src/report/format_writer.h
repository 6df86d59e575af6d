// The structured formats (SARIF, GitLab Code Quality, JSON Lines): what a
// run tells them, in plain records, and the one interface each writer
// offers. A writer writes as the run goes, into a text sink, and keeps no
// more than a few texts a file, however many findings come.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/run_settings.h"

namespace texeol {

// The kinds of finding. Each is one rule of the code-scanning formats.
enum class finding_rule {
    SOLO_CR,              // a CR not followed by LF
    INNER_EOF_MARK,       // a ^Z before the end of the file
    NUL_BYTE,             // the first NUL, where the check stops
    MIXED_LINE_ENDS,      // line ends of both kinds
    REQUIRED_CONVENTION,  // with --require, a file of the other convention
};
constexpr int FINDING_RULE_COUNT = 5;

// What the formats say of each rule: its id (the same in every format), a
// name in the SARIF style and one sentence.
struct rule_description {
    const char* id;
    const char* name;
    const char* text;
};
const rule_description& describe(finding_rule rule);

// One finding, as the gnu format prints it.
struct finding_record {
    finding_rule rule = finding_rule::SOLO_CR;
    bool is_error = false;  // gnu's "error"; a "warning" otherwise
    std::string_view file;  // the name as given, any bytes
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::string_view message;  // gnu's text, such as "solo CR (^M)"
};

// A checked file's line ends, as the check classifies them.
enum class file_convention { DOS, UNIX, MIXED, BINARY, NONE };
const char* convention_name(file_convention convention);  // "dos", "unix", ...

// What the check counted, up to the NUL where a binary file's check stops.
struct line_end_tally {
    std::int64_t crlf = 0;       // CR LF pairs
    std::int64_t lf = 0;         // LFs that end no CR LF
    std::int64_t cr = 0;         // CRs not followed by LF
    std::int64_t inner_eof = 0;  // ^Zs before the end
    bool final_eof = false;      // a ^Z ends the file
};

struct checked_file_record {
    std::string_view file;
    file_convention convention = file_convention::NONE;
    line_end_tally tally;
};

// After the last file, with --require.
struct run_summary_record {
    std::int64_t not_clean = 0;
    std::int64_t checked = 0;
    text_convention required = CONVENTION_UNIX;
    // --require=auto: each file judged by its own convention.
    bool by_policy = false;
};
std::string summary_text(const run_summary_record& summary);

// "converted to Unix text" or "converted to DOS text".
const char* converted_text(text_convention target);

// Where a writer's text goes.
class text_sink {
  public:
    virtual ~text_sink() = default;
    virtual void write(std::string_view text) = 0;
};

// The run's standard output, through the platform's writer.
class standard_output_sink final : public text_sink {
  public:
    void write(std::string_view text) override;
};

// Text kept in a string.
class string_sink final : public text_sink {
  public:
    void write(std::string_view text) override { text_ += text; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// summary_text() written to `out` in pieces, taking no memory.
void write_summary(text_sink& out, const run_summary_record& summary);

// The calls of a run, from one thread, in the order the run makes them. A
// file's findings come before the end of its check (file_checked), or in
// force mode before its conversion (converted) or the fatal error that
// ends it. finish() is the last call, and writes what a format leaves for
// the end.
class format_writer {
  public:
    virtual ~format_writer() = default;
    virtual void finding(const finding_record& finding) = 0;
    virtual void file_checked(const checked_file_record& file) = 0;
    virtual void converted(std::string_view file, text_convention target) = 0;
    virtual void note(std::string_view file, std::string_view text) = 0;
    virtual void fatal_error(std::string_view file, std::string_view reason) = 0;
    // An error of the run as a whole, on no file.
    virtual void run_error(std::string_view text) = 0;
    // A note on the run as a whole, on no file.
    virtual void run_note(std::string_view text) = 0;
    virtual void run_summary(const run_summary_record& summary) = 0;
    virtual void finish() = 0;
};

}  // namespace texeol
