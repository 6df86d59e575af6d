// The reporters of the formats, called directly: every event in text, gnu
// and github, with a name each of them must write in its own way, and the
// limit of a pass as the pass counts it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "report/escapes.h"
#include "report/formats.h"
#include "report/reporter.h"
#include "support/e2e_case.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

using texeol::control_byte_kind;
using texeol::control_byte_report;
using texeol::file_failure;
using texeol::limit_place;
using texeol::pass_kind;
using texeol::refusal_kind;

// A name that every format writes its own way: as it is (text), with its
// LF escaped for a line (gnu), and with its LF and ':' escaped for a
// workflow command's property (github).
const char* const NAME = "a\n:b.tex";
// The backslash is doubled in the literal, so the expected text holds the two characters '\' and
// 'n', not an LF. The ':' stays as it is here. A std::string rather than a char pointer, so that
// cases can build expected lines with +.
const std::string GNU = "a\\n:b.tex";
// LF becomes %0A and ':' becomes %3A, because a bare LF would end the workflow command and ':'
// takes part in its syntax.
const std::string GITHUB = "a%0A%3Ab.tex";

// One reporter call and the exact bytes each of the three formats must write for it. An empty
// string is an expectation too: that format must stay silent on the event.
struct event_case {
    const char* title;
    // Called once per format, each time with another reporter, so a case must take the reporter
    // and the context from its arguments and keep no state between calls.
    std::function<void(texeol::reporter&, const texeol::file_context&)> event;
    std::string text;
    std::string gnu;
    std::string github;
};

// What `format`'s reporter writes for the event, for NAME with `settings`.
std::string written(texeol::output_format format, const event_case& c,
                    const texeol::run_settings& settings) {
    // The sink is declared before the reporter that writes to it, so it is destroyed after it.
    // Both are new on each call, which keeps one format's output out of the next one's comparison.
    texeol::string_sink out;
    texeol::format_reporter chosen(format, out);
    // The context carries the same reporter that the event is then called on, so output reaches
    // the one sink by either way.
    texeol::file_context file{NAME, settings, {}, chosen.chosen()};
    c.event(chosen.chosen(), file);
    return out.text();
}

// Runs each case through all three formats with the same settings. A test that needs other
// settings, such as a conversion's target, calls this once for each of them.
void expect_events(const std::vector<event_case>& cases, const texeol::run_settings& settings) {
    for (const event_case& c : cases) {
        // The comparisons below stand on the same lines for all cases, so without the title a
        // failure would not tell which event it belongs to.
        SCOPED_TRACE(c.title);
        EXPECT_EQ(visible(c.text), visible(written(texeol::FORMAT_TEXT, c, settings)));
        EXPECT_EQ(visible(c.gnu), visible(written(texeol::FORMAT_GNU, c, settings)));
        EXPECT_EQ(visible(c.github), visible(written(texeol::FORMAT_GITHUB, c, settings)));
    }
}

// Builds the report by hand, so the reporters are tested apart from the counting that normally
// decides whether a byte is shown. is_error turns the "warning" of gnu and github into "error";
// the text format's wording has no severity.
control_byte_report byte_at(pass_kind pass, control_byte_kind byte, texeol::text_place place,
                            limit_place as_diagnostic, bool finding, bool is_error = false) {
    control_byte_report report;
    report.byte = byte;
    report.pass = pass;
    report.place = place;
    report.as_diagnostic = as_diagnostic;
    report.finding = finding;
    // The place among the findings is set to the place among the diagnostics even when the byte is
    // no finding. In those cases gnu and github must therefore stay silent because of `finding`
    // alone, as the place still says SHOWN.
    report.as_finding = as_diagnostic;
    report.is_error = is_error;
    return report;
}

// The report is captured by value: the lambda is kept in an event_case and runs long after this
// function's parameter is gone.
auto control_byte(control_byte_report report) {
    return [report](texeol::reporter& out, const texeol::file_context& file) {
        out.control_byte(file, report);
    };
}

TEST(reporters, control_bytes_of_every_pass) {
    const std::string solo_cr = "solo CR (^M)\n";
    const std::string inner_z = "^Z (EOF) before the end of the file\n";
    // The text strings are exact down to their spacing: the check prints "solo CR" with one space,
    // the conversions "solo  CR" with two, and a space stands before the LF. Text names only the
    // line, so {3, 5} gives "(3)" there but ":3:5:" in gnu and "line=3,col=5" in github.
    const std::vector<event_case> cases = {
        {"the check's solo CR, a warning",
         control_byte(byte_at(pass_kind::CHECK, control_byte_kind::SOLO_CR, {3, 5},
                              limit_place::SHOWN, true)),
         std::string(NAME) + "(3)\tsolo CR(^M) detected \n", GNU + ":3:5: warning: " + solo_cr,
         "::warning file=" + GITHUB + ",line=3,col=5::" + solo_cr},
        {"the check's inner ^Z, an error",
         control_byte(byte_at(pass_kind::CHECK, control_byte_kind::INNER_EOF_MARK, {1, 2},
                              limit_place::SHOWN, true, true)),
         std::string(NAME) + "(1)\tEOF(^Z) in the middle of file \n",
         GNU + ":1:2: error: " + inner_z, "::error file=" + GITHUB + ",line=1,col=2::" + inner_z},
        {"a conversion after a check repeats no finding",
         control_byte(byte_at(pass_kind::TO_DOS, control_byte_kind::SOLO_CR, {4, 1},
                              limit_place::SHOWN, false)),
         std::string(NAME) + "(4)\tsolo  CR(^M) detected \n", "", ""},
        {"the DOS conversion's final ^Z is no finding",
         control_byte(byte_at(pass_kind::TO_DOS, control_byte_kind::FINAL_EOF_MARK, {2, 1},
                              limit_place::SHOWN, false)),
         std::string(NAME) + "(2)\tan EOF is converted to ^^Z, \n", "", ""},
        {"the DOS conversion's inner ^Z in force mode",
         control_byte(byte_at(pass_kind::TO_DOS, control_byte_kind::INNER_EOF_MARK, {2, 7},
                              limit_place::SHOWN, true)),
         std::string(NAME) + "(2)\tan EOF is converted to ^^Z, \n",
         GNU + ":2:7: warning: " + inner_z,
         "::warning file=" + GITHUB + ",line=2,col=7::" + inner_z},
        {"the Unix conversion's solo CR in force mode",
         control_byte(byte_at(pass_kind::TO_UNIX, control_byte_kind::SOLO_CR, {9, 3},
                              limit_place::SHOWN, true)),
         std::string(NAME) + "(9)\tsolo  CR(^M) detected \n", GNU + ":9:3: warning: " + solo_cr,
         "::warning file=" + GITHUB + ",line=9,col=3::" + solo_cr},
        {"the Unix conversion's inner ^Z in force mode",
         control_byte(byte_at(pass_kind::TO_UNIX, control_byte_kind::INNER_EOF_MARK, {1, 1},
                              limit_place::SHOWN, true)),
         std::string(NAME) + "(1)\tEOF(^Z) is at the middle of file \n",
         GNU + ":1:1: warning: " + inner_z,
         "::warning file=" + GITHUB + ",line=1,col=1::" + inner_z},
        {"the first past the limit: the notice in text, nothing in the others",
         control_byte(byte_at(pass_kind::CHECK, control_byte_kind::SOLO_CR, {9, 1},
                              limit_place::FIRST_PAST, true)),
         "....rest diagnosis message(s) omitted.\n", "", ""},
        {"past the limit",
         control_byte(byte_at(pass_kind::CHECK, control_byte_kind::SOLO_CR, {10, 1},
                              limit_place::PAST, true)),
         "", "", ""},
    };
    expect_events(cases, {});
}

// Like control_byte, wraps a ready report in an event; the copy in the lambda lets one report
// serve three calls.
auto checked(texeol::check_report report) {
    return [report](texeol::reporter& out, const texeol::file_context& file) {
        out.checked(file, report);
    };
}

// Without a finding the file is plain DOS, Unix or no-line-end text, for which gnu and github
// print nothing. The convention alone picks the text format's line, and NONE gives none even
// there.
texeol::check_report report_of(texeol::file_convention convention,
                               std::optional<texeol::file_finding> finding = std::nullopt) {
    texeol::check_report report;
    report.convention = convention;
    report.finding = finding;
    return report;
}

// The rule picks the message and is_error its severity: a NUL byte passed with true must come out
// as "error", a mix of line ends passed with false as "warning".
texeol::file_finding finding_of(texeol::finding_rule rule, texeol::text_place place,
                                bool is_error) {
    texeol::file_finding finding;
    finding.rule = rule;
    finding.place = place;
    finding.is_error = is_error;
    return finding;
}

texeol::file_finding mixed(bool dos_first, texeol::text_place place, std::int64_t first_line) {
    texeol::file_finding finding = finding_of(texeol::finding_rule::MIXED_LINE_ENDS, place, false);
    finding.dos_first = dos_first;
    finding.first_line = first_line;
    return finding;
}

// The finding holds only the convention that was asked for; the one the file has comes from the
// report around it. A DOS report with Unix required at {1, 4} gives "1:4: error: CR LF line end:
// DOS text, Unix text required".
texeol::file_finding required(texeol::text_convention convention, texeol::text_place place) {
    texeol::file_finding finding =
        finding_of(texeol::finding_rule::REQUIRED_CONVENTION, place, true);
    finding.required = convention;
    return finding;
}

TEST(reporters, the_end_of_a_check) {
    using texeol::file_convention;
    const std::string loose =
        "not converted: without -s only a file with a ^Z before its end is converted\n";
    // One report with a finding, a count left out and the loose mode flag all set, to pin the
    // order of the three lines in gnu and github. Text must still print its single "DOS text"
    // line.
    texeol::check_report everything =
        report_of(file_convention::DOS, required(texeol::CONVENTION_UNIX, {1, 4}));
    // Becomes "3 more not shown (-p shows all)". The conversion cases at the end of the table
    // reach the same note through pass_ended, where a count of 0 must print nothing.
    everything.findings_left_out = 3;
    everything.left_in_loose_mode = true;
    // A std::string copy of NAME, since two char pointers cannot be joined with +.
    const std::string name = NAME;
    const std::vector<event_case> cases = {
        {"DOS text", checked(report_of(file_convention::DOS)), name + ":\tDOS text \n", "", ""},
        {"Unix text", checked(report_of(file_convention::UNIX)), name + ":\tunix text \n", "", ""},
        {"no line end", checked(report_of(file_convention::NONE)), "", "", ""},
        {"mixed, CR LF first", checked(report_of(file_convention::MIXED, mixed(true, {2, 3}, 1))),
         name + ":\tmixed format or binary file\n\n",
         GNU + ":2:3: warning: mixed line ends: LF here, CR LF on line 1\n",
         "::warning file=" + GITHUB + ",line=2,col=3::mixed line ends: LF here, CR LF on line 1\n"},
        {"mixed, LF first", checked(report_of(file_convention::MIXED, mixed(false, {7, 1}, 5))),
         name + ":\tmixed format or binary file\n\n",
         GNU + ":7:1: warning: mixed line ends: CR LF here, LF on line 5\n",
         "::warning file=" + GITHUB + ",line=7,col=1::mixed line ends: CR LF here, LF on line 5\n"},
        {"binary",
         checked(report_of(file_convention::BINARY,
                           finding_of(texeol::finding_rule::NUL_BYTE, {3, 1}, true))),
         name + ":\tbinary file\n\n", GNU + ":3:1: error: NUL byte: binary file\n",
         "::error file=" + GITHUB + ",line=3,col=1::NUL byte: binary file\n"},
        {"Unix text where DOS text is required",
         checked(report_of(file_convention::UNIX, required(texeol::CONVENTION_DOS, {1, 2}))),
         name + ":\tunix text \n", GNU + ":1:2: error: LF line end: Unix text, DOS text required\n",
         "::error file=" + GITHUB + ",line=1,col=2::LF line end: Unix text, DOS text required\n"},
        {"the file's finding, the limit's note, then loose mode's", checked(everything),
         name + ":\tDOS text \n",
         GNU + ":1:4: error: CR LF line end: DOS text, Unix text required\n" + GNU +
             ": note: 3 more not shown (-p shows all)\n" + GNU + ": note: " + loose,
         "::error file=" + GITHUB +
             ",line=1,col=4::CR LF line end: DOS text, Unix text required\n::notice file=" +
             GITHUB + "::3 more not shown (-p shows all)\n::notice file=" + GITHUB + "::" + loose},
        {"a conversion pass within its limit",
         [](texeol::reporter& out, const texeol::file_context& file) { out.pass_ended(file, 0); },
         "", "", ""},
        {"a conversion pass past its limit",
         [](texeol::reporter& out, const texeol::file_context& file) { out.pass_ended(file, 12); },
         "", GNU + ": note: 12 more not shown (-p shows all)\n",
         "::notice file=" + GITHUB + "::12 more not shown (-p shows all)\n"},
    };
    expect_events(cases, {});
}

TEST(reporters, a_conversion_done_in_each_direction) {
    // converted() is given no direction, so the note's "DOS" or "Unix" has to come from the
    // settings in the file's context. That is why each target needs settings of its own.
    for (texeol::conversion_target target : {texeol::TARGET_DOS, texeol::TARGET_UNIX}) {
        texeol::run_settings settings;
        settings.target = target;
        const std::string text = target == texeol::TARGET_DOS ? "DOS" : "Unix";
        expect_events(
            {{"converted",
              [](texeol::reporter& out, const texeol::file_context& file) { out.converted(file); },
              std::string(NAME) + "\tdone.\n", GNU + ": note: converted to " + text + " text\n",
              "::notice file=" + GITHUB + "::converted to " + text + " text\n"}},
            settings);
    }
}

// Here the target is an argument of the event, unlike converted(), so these cases can run with
// default settings.
auto fixed(texeol::text_convention target, texeol::fix_counts counts) {
    return [target, counts](texeol::reporter& out, const texeol::file_context& file) {
        out.fixed(file, target, counts);
    };
}

// A fix's report: "done." in text, as for a conversion; elsewhere a note of
// what was rewritten, each kind that was with its count, in one order, the
// CR LF pairs for Unix text and the LFs for DOS text.
TEST(reporters, a_fix_done_says_what_it_rewrote) {
    const std::string done = std::string(NAME) + "\tdone.\n";
    // Builds the whole line around a note. GNU is at namespace scope and needs no capture.
    auto gnu = [](const std::string& note) { return GNU + ": note: " + note + "\n"; };
    auto github = [](const std::string& note) {
        return "::notice file=" + GITHUB + "::" + note + "\n";
    };
    const std::string all_to_unix =
        "fixed to Unix text: 12 CR LF, 3 lone CR, 2 ^Z before the end, "
        "1 final ^Z";
    // No final ^Z is named although its count is 1 in every_kind, and the 12 CR LF pairs are left
    // out as well: for DOS text these counts must not show.
    const std::string all_to_dos = "fixed to DOS text: 7 LF, 3 lone CR, 2 ^Z before the end";
    // Every field set, so that each target shows which of them it reads.
    const texeol::fix_counts every_kind{12, 7, 3, 2, 1};
    // The counts stand in the order CR LF, LF, lone CR, ^Z before the end, final ^Z. In every_kind
    // all five differ, so a reporter that read the wrong field would print a wrong number. The
    // cases with a single kind check that zero counts vanish and leave no stray comma.
    const std::vector<event_case> cases = {
        {"every kind, to Unix text", fixed(texeol::CONVENTION_UNIX, every_kind), done,
         gnu(all_to_unix), github(all_to_unix)},
        {"every kind, to DOS text", fixed(texeol::CONVENTION_DOS, every_kind), done,
         gnu(all_to_dos), github(all_to_dos)},
        {"only lone CRs", fixed(texeol::CONVENTION_UNIX, {0, 0, 4, 0, 0}), done,
         gnu("fixed to Unix text: 4 lone CR"), github("fixed to Unix text: 4 lone CR")},
        {"only a final ^Z", fixed(texeol::CONVENTION_UNIX, {0, 0, 0, 0, 1}), done,
         gnu("fixed to Unix text: 1 final ^Z"), github("fixed to Unix text: 1 final ^Z")},
        {"only a ^Z before the end, to DOS text", fixed(texeol::CONVENTION_DOS, {0, 0, 0, 1, 0}),
         done, gnu("fixed to DOS text: 1 ^Z before the end"),
         github("fixed to DOS text: 1 ^Z before the end")},
    };
    expect_events(cases, {});
}

// The failure says which step went wrong and `why` carries the failed call's errno or the refusal;
// the event joins the two into the one argument the reporter takes.
auto fatal(file_failure failure, texeol::call_result why) {
    return [failure, why](texeol::reporter& out, const texeol::file_context& file) {
        out.fatal(file, {failure, why});
    };
}

// Each way a file's work can fail, and each refusal: the classic message in
// text, the reason in the others, the system's text after it where one
// follows.
TEST(reporters, fatal_errors_and_their_reasons) {
    // `classic` lacks the file name and `reason` lacks the prefix of its format; the loop below
    // adds both, so the table holds only what differs from case to case.
    struct reason_case {
        file_failure failure;
        texeol::call_result why;
        std::string classic;
        std::string reason;
    };
    const std::string replacing = "\terror occurs in replacing to new file.\n";
    auto refusal = [](refusal_kind kind) { return texeol::refused(kind); };
    // Expected system texts are taken from strerror at run time, as their wording belongs to the C
    // library. Every CANNOT_REPLACE case has the same classic message, so only gnu and github tell
    // the refusals apart. The lease refusal with ENOLCK carries both a refusal and an errno, and
    // prints the system's text after its reason.
    const reason_case cases[] = {
        {file_failure::CANNOT_OPEN, texeol::failed_call("open", ENOENT), "\tfile open error \n",
         std::string("cannot open: ") + std::strerror(ENOENT)},
        {file_failure::CANNOT_READ, texeol::failed_call("read", EIO), "\tfile read error \n",
         std::string("cannot read: ") + std::strerror(EIO)},
        {file_failure::CANNOT_WRITE, texeol::failed_call("write", ENOSPC), "",
         std::string("write failed: ") + std::strerror(ENOSPC)},
        {file_failure::CANNOT_REPLACE, texeol::failed_call("renameat2", EPERM), replacing,
         std::string("not replaced: ") + std::strerror(EPERM)},
        {file_failure::CANNOT_REPLACE, refusal(refusal_kind::READ_ONLY), replacing,
         "read-only: not replaced"},
        {file_failure::CANNOT_REPLACE, refusal(refusal_kind::SYMBOLIC_LINK), replacing,
         "a symbolic link: not replaced"},
        {file_failure::CANNOT_REPLACE, refusal(refusal_kind::NOT_REGULAR), replacing,
         "not a regular file: not replaced"},
        {file_failure::CANNOT_REPLACE, refusal(refusal_kind::CHANGED), replacing,
         "changed while it was converted: not replaced"},
        {file_failure::CANNOT_REPLACE, refusal(refusal_kind::OWNER_NOT_KEPT), replacing,
         "not replaced: the owner cannot be kept"},
        {file_failure::CANNOT_REPLACE,
         {"fcntl", ENOLCK, refusal_kind::NO_LEASE},
         replacing,
         std::string("not replaced: no read lease: ") + std::strerror(ENOLCK)},
        {file_failure::CANNOT_REPLACE, refusal(refusal_kind::LEASES_SWITCHED_OFF), replacing,
         "not replaced: no read lease: leases are switched off (fs.leases-enable is 0)"},
    };
    std::vector<event_case> events;
    for (const reason_case& c : cases) {
        // A write failure is the one case whose text message does not name the file, so its
        // `classic` is empty in the table and the whole line is given here.
        std::string classic =
            c.failure == file_failure::CANNOT_WRITE ? "ERROR in file writing!\n" : NAME + c.classic;
        // The title is a bare pointer into the reason string in `cases`. That array lives to the
        // end of the test and is not changed, so the pointer stays good while `events` grows; a
        // pointer into a local of this loop would dangle.
        events.push_back({c.reason.c_str(), fatal(c.failure, c.why), classic,
                          GNU + ": error: " + c.reason + "\n",
                          "::error file=" + GITHUB + "::" + c.reason + "\n"});
    }
    expect_events(events, {});
}

TEST(reporters, the_run_s_own_events) {
    // Copied into a std::string at once, because strerror may reuse its buffer on a later call.
    const std::string no_memory = std::strerror(ENOMEM);
    // These events ignore the file context, and no output here may contain NAME. The illegal
    // option's line is the same in gnu and github, without the "texeol: error:" or "::error::"
    // prefix that the next three cases have.
    const std::vector<event_case> cases = {
        {"an illegal option: echoed as it is in text, escaped for a line elsewhere",
         [](texeol::reporter& out, const texeol::file_context&) { out.illegal_option("\x1b"); },
         "option '\x1b' illegal.\n", "option '\\x1b' illegal.\n", "option '\\x1b' illegal.\n"},
        {"force mode without a direction",
         [](texeol::reporter& out, const texeol::file_context&) { out.force_without_direction(); },
         "specify -d or -u with -f option.\n", "texeol: error: -f needs -d or -u\n",
         "::error::-f needs -d or -u\n"},
        {"an option letter that contradicts a long option",
         [](texeol::reporter& out, const texeol::file_context&) {
             out.options_contradict("-u", "--fix=dos");
         },
         "option '-u' cannot be given with '--fix=dos'.\n",
         "texeol: error: option '-u' cannot be given with '--fix=dos'\n",
         "::error::option '-u' cannot be given with '--fix=dos'\n"},
        {"the run out of memory",
         [](texeol::reporter& out, const texeol::file_context&) { out.run_out_of_memory(); },
         "texeol: " + no_memory + "\n", "texeol: error: " + no_memory + "\n",
         "::error::" + no_memory + "\n"},
        {"every file clean",
         [](texeol::reporter& out, const texeol::file_context&) {
             // The first number counts the files that are not clean, the second those checked.
             // With 0 of 3 even gnu and github stay silent.
             out.run_summary({0, 3, texeol::CONVENTION_UNIX});
         },
         "", "", ""},
        {"files not clean",
         [](texeol::reporter& out, const texeol::file_context&) {
             // The convention differs from the case before, so the wording "DOS text" is shown to
             // come from the summary itself and not from the settings, which are default in both.
             out.run_summary({5, 6, texeol::CONVENTION_DOS});
         },
         "", "texeol: 5 of 6 checked files are not clean DOS text\n",
         "::error::5 of 6 checked files are not clean DOS text\n"},
    };
    expect_events(cases, {});
}

TEST(reporters, only_the_line_formats_place_columns) {
    texeol::string_sink out;
    // The temporary reporter lives to the end of the full expression, long enough for the
    // reference from chosen() to be used. It must not be kept beyond the line.
    EXPECT_FALSE(texeol::format_reporter(texeol::FORMAT_TEXT, out).chosen().places_columns());
    EXPECT_TRUE(texeol::format_reporter(texeol::FORMAT_GNU, out).chosen().places_columns());
    EXPECT_TRUE(texeol::format_reporter(texeol::FORMAT_GITHUB, out).chosen().places_columns());
}

// Line and column numbers past 2^31 and 2^32 (a file of several GiB) print
// as they are, in every format.
TEST(reporters, numbers_past_32_bits_print_whole) {
    constexpr std::int64_t LINE = (std::int64_t{1} << 32) + 5;
    // 2147483655, which a signed 32-bit number would show as -2147483641.
    constexpr std::int64_t COLUMN = (std::int64_t{1} << 31) + 7;
    expect_events(
        {{"far into a file",
          control_byte(byte_at(pass_kind::CHECK, control_byte_kind::SOLO_CR, {LINE, COLUMN},
                               limit_place::SHOWN, true)),
          std::string(NAME) + "(4294967301)\tsolo CR(^M) detected \n",
          GNU + ":4294967301:2147483655: warning: solo CR (^M)\n",
          "::warning file=" + GITHUB + ",line=4294967301,col=2147483655::solo CR (^M)\n"}},
        {});
}

TEST(reporters, github_escapes_properties_and_messages) {
    // A message keeps ':' and ',' and escapes '%', CR and LF. The '%' must not be escaped after
    // the others, or the %0D made from a CR would turn into %250D.
    EXPECT_EQ("100%25: a, b%0D%0Ac", texeol::github_message("100%: a, b\r\nc"));
    // A property also escapes ':' and ',', which separate the parts of a workflow command; left
    // bare, a file name could end its own property early.
    EXPECT_EQ("100%25%3A a%2C b%0D%0Ac", texeol::github_property("100%: a, b\r\nc"));
    // Control bytes and DEL become escapes and the backslash is doubled, so an escaped name cannot
    // be confused with one that held a backslash. The two bytes \xc3\xa9, one character in UTF-8,
    // pass unchanged.
    EXPECT_EQ("c\\x01\\x1f\\t\\r\\x1b\\x7f\\\\\xc3\xa9.tex",
              texeol::escaped_for_line("c\x01\x1f\t\r\x1b\x7f\\\xc3\xa9.tex"));
}

// ---- The limit of a pass, as the pass counts it ------------------------------

const char* const SOLO_CR_CHECKED = "solo CR(^M) detected ";
const std::string OMITTED = "....rest diagnosis message(s) omitted.\n";

// What the text format prints for passes over one file, each meeting its
// count of solo CRs on lines 1, 2 and so on, and how many findings the
// last pass's limit left out.
std::string diagnostics_printed(std::initializer_list<int> passes, int print_all,
                                std::int64_t* left_out = nullptr) {
    // All passes share one context, sink and reporter, as passes over one file do, so a count
    // carried over from one pass to the next would show in the output.
    texeol::run_settings settings;
    settings.print_all_messages = print_all;
    texeol::string_sink out;
    texeol::text_reporter text(out);
    // The name holds "%s" on purpose: it must be printed as it is, never taken as a format string.
    texeol::file_context file{"x%s.tex", settings, {}, text};
    for (int count : passes) {
        // Replaces the whole pass state, line number and counts together. Without it the second
        // pass would go on from the first one's lines and limit.
        file.pass = texeol::start_pass(pass_kind::CHECK, true, false);
        for (int i = 0; i < count; ++i) {
            texeol::report_control_byte(file, control_byte_kind::SOLO_CR, 0);
            ++file.pass.line_number;
        }
    }
    // Read after the loop, so it tells of the last pass only. With an empty list of passes it
    // would read the context's initial state.
    if (left_out != nullptr) {
        *left_out = texeol::findings_left_out(file);
    }
    return out.text();
}

// The name must be the one used in diagnostics_printed, "%s" included, or no line will match.
std::string numbered_lines(long first, long last) {
    return diagnostic_lines("x%s.tex", first, last, SOLO_CR_CHECKED);
}

TEST(reporters, limit_of_eight_per_pass) {
    // The edge lies between 8 and 9: eight are printed with no notice, the ninth prints the notice
    // in its place, and later ones print nothing. Of 10000, 10000 - 8 = 9992 are left out; with
    // print_all set, none are.
    struct {
        int count;
        int print_all;
        std::string printed;
        std::int64_t left_out;
    } const cases[] = {
        {1, 0, numbered_lines(1, 1), 0},           {8, 0, numbered_lines(1, 8), 0},
        {9, 0, numbered_lines(1, 8) + OMITTED, 1}, {10000, 0, numbered_lines(1, 8) + OMITTED, 9992},
        {9, 1, numbered_lines(1, 9), 0},           {300, 1, numbered_lines(1, 300), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.print_all ? " with -p" : ""));
        // A count that cannot occur, so a call that failed to set it would not pass as 0.
        std::int64_t left_out = -1;
        EXPECT_EQ(c.printed, diagnostics_printed({c.count}, c.print_all, &left_out));
        EXPECT_EQ(c.left_out, left_out);
    }
}

// Passes over one file in one run: each starts its line numbers and its
// count afresh, and a pass past the limit gets its own notice.
TEST(reporters, a_new_pass_starts_a_new_count) {
    EXPECT_EQ(numbered_lines(1, 8) + OMITTED + numbered_lines(1, 3),
              diagnostics_printed({20, 3}, 0));
    EXPECT_EQ(numbered_lines(1, 8) + OMITTED + numbered_lines(1, 8) + OMITTED,
              diagnostics_printed({9, 9}, 0));
    // Exactly eight in the first pass give no notice, and the second pass still has its own eight
    // before the notice comes.
    EXPECT_EQ(numbered_lines(1, 8) + numbered_lines(1, 8) + OMITTED,
              diagnostics_printed({8, 9}, 0));
}

// A conversion after a check counts its diagnostics, every one of which
// the text format prints, but none of them is a finding; nor is the ^Z
// that ends a file in a conversion that reports findings.
TEST(reporters, what_counts_as_a_finding) {
    texeol::run_settings settings;
    texeol::string_sink out;
    texeol::gnu_reporter gnu(out);
    texeol::file_context file{"t.tex", settings, {}, gnu};
    // With false as the second argument the pass reports no findings; the pass started further
    // down has true there.
    file.pass = texeol::start_pass(pass_kind::TO_DOS, false, true);
    for (int i = 0; i < 12; ++i) {
        texeol::report_control_byte(file, control_byte_kind::SOLO_CR, 0);
    }
    // All 12 are counted, past the eight that the limit would show, while the count of findings
    // stays at 0.
    EXPECT_EQ(12, file.pass.message_count);
    EXPECT_EQ(0, file.pass.finding_count);
    file.pass = texeol::start_pass(pass_kind::TO_DOS, true, true);
    texeol::report_control_byte(file, control_byte_kind::FINAL_EOF_MARK, 0);
    texeol::report_control_byte(file, control_byte_kind::INNER_EOF_MARK, 4);
    EXPECT_EQ(2, file.pass.message_count);
    EXPECT_EQ(1, file.pass.finding_count);
    // The sink has gathered the output of both passes, so this also shows that neither the 12 solo
    // CRs nor the final ^Z wrote anything in gnu.
    EXPECT_EQ("t.tex:1:5: warning: ^Z (EOF) before the end of the file\n", out.text());
}

}  // namespace
