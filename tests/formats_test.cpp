// The writers of the structured formats, called directly as a run calls
// them, their output parsed back by a JSON parser: every finding where gnu
// puts it, names of any bytes, the notes and fatal errors where each format
// keeps them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "differential.h"
#include "report/code_quality.h"
#include "report/format_writer.h"
#include "report/json_lines.h"
#include "report/names.h"
#include "report/sarif.h"
#include "shown_findings.h"
#include "support/run_texeol.h"
#include "support/texts.h"

using nlohmann::json;
using texeol::finding_rule;
using texeol::format_writer;
using texeol_test::json_lines_of;
using texeol_test::shown_finding;

namespace {

// Gathers a writer's output in one string, so that a test can compare or parse it whole.
// Successive writes are appended, in the order the writer makes them.
class string_sink final : public texeol::text_sink {
  public:
    void write(std::string_view text) override { text_ += text; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// The three formats under test. The switches over this type have no default and let JSON_LINES
// break out to the return below them, so a compiler that warns about unhandled enumerators can
// point at each switch when a format is added.
enum class format { SARIF, CODE_QUALITY, JSON_LINES };
// Kept by hand beside the enum: a format missing here would be silently skipped by the tests that
// loop over this array.
constexpr format EVERY_FORMAT[] = {format::SARIF, format::CODE_QUALITY, format::JSON_LINES};

// Labels the trace of a failure in the loops over the formats, so that the failing format can be
// told from the others.
const char* format_name(format which) {
    switch (which) {
        case format::SARIF: return "sarif";
        case format::CODE_QUALITY: return "codeclimate";
        case format::JSON_LINES: break;
    }
    return "json";
}

// The sink must outlive the writer returned; written() sees to that by declaring its sink first.
std::unique_ptr<format_writer> writer_for(format which, texeol::text_sink& sink) {
    switch (which) {
        case format::SARIF: return std::make_unique<texeol::sarif_writer>(sink);
        case format::CODE_QUALITY: return std::make_unique<texeol::code_quality_writer>(sink);
        case format::JSON_LINES: break;
    }
    return std::make_unique<texeol::json_lines_writer>(sink);
}

using run_calls = std::function<void(format_writer&)>;

// Everything the writer of `which` writes for a run making `calls`.
std::string written(format which, const run_calls& calls) {
    // Declared before the writer, and so destroyed after it: a writer never outlasts the sink it
    // was made with.
    string_sink sink;
    std::unique_ptr<format_writer> writer = writer_for(which, sink);
    calls(*writer);
    // The text is read only after this call. A pass may still be open when the calls end, as b.tex
    // is in the last case of json_lines_objects_whole, and its object is expected in the text all
    // the same.
    writer->finish();
    return sink.text();
}

// Takes the file first, as a reader looks for it, and fills the record in the record's own order:
// rule, severity, file, line, column, message.
texeol::finding_record finding_at(std::string_view file, finding_rule rule, bool is_error,
                                  std::int64_t line, std::int64_t column,
                                  std::string_view message) {
    return {rule, is_error, file, line, column, message};
}

texeol::checked_file_record checked(std::string_view file, texeol::file_convention convention,
                                    texeol::line_end_tally tally = {}) {
    return {file, convention, tally};
}

// Turns a record into the form the parsers give back, with the rule as its id and the texts as
// strings of their own, so that what was reported and what was read can be compared with ==.
shown_finding as_reported(const texeol::finding_record& finding) {
    return {texeol::describe(finding.rule).id,
            finding.is_error,
            std::string(finding.file),
            finding.line,
            finding.column,
            std::string(finding.message)};
}

// Reads a format's output back into one common form, so that a single list of expected findings
// serves all three formats.
std::vector<shown_finding> findings_shown(format which, const std::string& text) {
    switch (which) {
        case format::SARIF: return texeol_test::sarif_findings(text);
        case format::CODE_QUALITY: return texeol_test::code_quality_findings(text);
        case format::JSON_LINES: break;
    }
    return texeol_test::json_lines_findings(text);
}

// 4294967301. Cut to 32 bits it would become 5, and the column two past it 7, so a writer that
// narrows a place gives a plainly different number. The shift is made on a 64-bit one, since
// shifting a 32-bit int by 32 is undefined.
constexpr std::int64_t PAST_32_BITS = (std::int64_t{1} << 32) + 5;

// One finding of each kind, as a check (and, for e.tex, force mode's
// conversion) reports them, errors and warnings, past 32 bits too.
const texeol::finding_record EVERY_KIND[] = {
    finding_at("a.tex", finding_rule::SOLO_CR, false, 3, 5, "solo CR (^M)"),
    finding_at("a.tex", finding_rule::INNER_EOF_MARK, false, 4, 1,
               "^Z (EOF) before the end of the file"),
    finding_at("b.tex", finding_rule::SOLO_CR, true, 1, 2, "solo CR (^M)"),
    finding_at("b.tex", finding_rule::NUL_BYTE, true, PAST_32_BITS, PAST_32_BITS + 2,
               "NUL byte: binary file"),
    finding_at("c.tex", finding_rule::MIXED_LINE_ENDS, true, 2, 16,
               "mixed line ends: LF here, CR LF on line 1"),
    finding_at("d.tex", finding_rule::REQUIRED_CONVENTION, true, 1, 28,
               "CR LF line end: DOS text, Unix text required"),
    finding_at("e.tex", finding_rule::SOLO_CR, false, 7, 9, "solo CR (^M)"),
};

// Makes the calls of a whole run: a file's findings first, then the call that ends its pass. The
// findings must go out in the order of EVERY_KIND, and each once, because the tests compare the
// lists element by element and count on its size.
void report_every_kind(format_writer& writer) {
    using texeol::file_convention;
    writer.finding(EVERY_KIND[0]);
    writer.finding(EVERY_KIND[1]);
    writer.file_checked(checked("a.tex", file_convention::DOS));
    writer.finding(EVERY_KIND[2]);
    writer.finding(EVERY_KIND[3]);
    writer.file_checked(checked("b.tex", file_convention::BINARY));
    writer.finding(EVERY_KIND[4]);
    writer.file_checked(checked("c.tex", file_convention::MIXED));
    writer.finding(EVERY_KIND[5]);
    writer.file_checked(checked("d.tex", file_convention::DOS));
    // This pass ends in a conversion where the others end in a check, so the findings before
    // converted() must be kept too.
    writer.finding(EVERY_KIND[6]);
    writer.converted("e.tex", texeol::CONVENTION_DOS);
    // The note and the summary are no findings: the lists read back must hold the elements of
    // EVERY_KIND and nothing more.
    writer.note("e.tex", "a note");
    writer.run_summary({4, 5, texeol::CONVENTION_UNIX});
}

// One expected list for all formats, in the order reported. For the NUL byte in b.tex, SARIF has
// no region and puts the place in the message, so the lists agree only if sarif_findings takes the
// place back out of the message.
TEST(formats, every_finding_at_its_place_with_its_rule_and_severity) {
    std::vector<shown_finding> reported;
    for (const texeol::finding_record& finding : EVERY_KIND) {
        reported.push_back(as_reported(finding));
    }
    for (format which : EVERY_FORMAT) {
        SCOPED_TRACE(format_name(which));
        std::string text = written(which, report_every_kind);
        EXPECT_EQ(reported, findings_shown(which, text)) << text;
    }
}

// A run's writer writes to standard output, through the platform's writer.
TEST(formats, the_standard_output_sink_writes_every_byte) {
    texeol_test::scratch_directory directory;
    texeol_test::captured_output printed(directory.at("output"));
    texeol::standard_output_sink sink;
    {
        // The writer lives in a block of its own, so it is finished and destroyed before the
        // captured output is read below.
        texeol::json_lines_writer writer(sink);
        report_every_kind(writer);
        writer.finish();
    }
    // The string sink gives the expected text: the same calls must yield the same bytes whichever
    // sink receives them.
    EXPECT_EQ(written(format::JSON_LINES, report_every_kind), printed.finish());
}

TEST(formats, rule_ids_are_unique_and_the_same_in_every_format) {
    std::set<std::string> ids;
    // Casting each number below FINDING_RULE_COUNT needs the rules to be numbered from 0 without
    // gaps; a new rule is then covered here with no change to the test.
    for (int rule = 0; rule < texeol::FINDING_RULE_COUNT; ++rule) {
        const texeol::rule_description& description =
            texeol::describe(static_cast<finding_rule>(rule));
        // insert() gives false in second when the id is in the set already, so a duplicate fails
        // here, with the id printed.
        EXPECT_TRUE(ids.insert(description.id).second) << description.id;
        EXPECT_NE(std::string(""), description.text);
    }
    // Copied out by value, because the parsed log is a temporary that ends with this statement.
    json driver =
        json::parse(written(format::SARIF, report_every_kind))["runs"][0]["tool"]["driver"];
    EXPECT_EQ("texeol", driver.at("name"));
    EXPECT_EQ(TEXEOL_VERSION, driver.at("version"));
    // An assertion that stops the test, since the loop below indexes the array. With unique ids
    // the set's size is the number of rules, so the log must describe them all, not just those it
    // reports.
    ASSERT_EQ(ids.size(), driver.at("rules").size());
    for (int rule = 0; rule < texeol::FINDING_RULE_COUNT; ++rule) {
        // A rule's place in the array is its number in the enum, so the order of the descriptions
        // is checked along with their texts.
        const json& object = driver["rules"][static_cast<std::size_t>(rule)];
        EXPECT_EQ(texeol::describe(static_cast<finding_rule>(rule)).id, object.at("id"));
        EXPECT_EQ(texeol::describe(static_cast<finding_rule>(rule)).text,
                  object.at("shortDescription").at("text"));
    }
}

// SARIF's readers hold a line and a column in 32 bits.
TEST(formats, sarif_places_past_32_bits_are_in_the_message) {
    // The largest signed 32-bit value, 2^31 - 1. The cases lie on it, one past it, and beyond 32
    // bits altogether.
    constexpr std::int64_t LARGEST = 2147483647;
    // What fits stays in the region. With the column one too large, the region keeps the line
    // alone and the message names both. With the line too large there is no region at all, even
    // though column 3 would fit, since a column means nothing without its line.
    struct {
        std::int64_t line;
        std::int64_t column;
        json region;  // null: none
        std::string message;
    } const cases[] = {
        {LARGEST, LARGEST, {{"startLine", LARGEST}, {"startColumn", LARGEST}}, "solo CR (^M)"},
        {LARGEST,
         LARGEST + 1,
         {{"startLine", LARGEST}},
         "solo CR (^M) (line 2147483647, column 2147483648)"},
        {LARGEST + 1, 3, nullptr, "solo CR (^M) (line 2147483648, column 3)"},
        {PAST_32_BITS, PAST_32_BITS, nullptr, "solo CR (^M) (line 4294967301, column 4294967301)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + ":" + std::to_string(c.column));
        // The lambda holds c by reference, which is sound because written() runs it before
        // returning. The result is copied out of the temporary log.
        json result = json::parse(written(format::SARIF, [&](format_writer& writer) {
            writer.finding(finding_at("a.tex", finding_rule::SOLO_CR, false, c.line, c.column,
                                      "solo CR (^M)"));
        }))["runs"][0]["results"][0];
        const json& physical = result["locations"][0]["physicalLocation"];
        // A missing region is turned into null to match the table. contains() has to be asked
        // first: operator[] on a const object is undefined for an absent key.
        EXPECT_EQ(c.region, physical.contains("region") ? physical["region"] : json(nullptr));
        EXPECT_EQ(c.message, result["message"]["text"]);
    }
}

// A SARIF notification as the test reads it: its level, its text and the
// URI of its file (empty for one on the run as a whole).
struct shown_notification {
    std::string level;
    std::string text;
    std::string uri;
    // Compares all three members; the comparison of whole vectors below relies on it.
    bool operator==(const shown_notification&) const = default;
};

// GoogleTest finds this by the type of its argument and prints notifications readably when the
// vectors differ.
std::ostream& operator<<(std::ostream& out, const shown_notification& shown) {
    return out << shown.level << " " << shown.uri << ": " << shown.text;
}

TEST(formats, sarif_notes_and_fatal_errors_are_notifications_of_the_invocation) {
    using texeol::CONVENTION_UNIX;
    // Each case lists the notifications in the order of the calls that cause them. A checked file
    // and a finding cause none; successful turns false with a fatal error or an error of the run.
    struct {
        const char* title;
        run_calls calls;
        std::vector<shown_notification> notifications;
        bool successful;
    } const cases[] = {
        {"notes, a conversion and a summary",
         [](format_writer& writer) {
             writer.file_checked(checked("a.tex", texeol::file_convention::DOS));
             writer.note("a.tex", "12 more not shown (-p shows all)");
             writer.converted("a.tex", CONVENTION_UNIX);
             writer.converted("b.tex", texeol::CONVENTION_DOS);
             writer.run_summary({1, 2, CONVENTION_UNIX});
         },
         {{"note", "12 more not shown (-p shows all)", "a.tex"},
          {"note", "converted to Unix text", "a.tex"},
          {"note", "converted to DOS text", "b.tex"},
          {"note", "1 of 2 checked files are not clean Unix text", ""}},
         true},
        {"a summary of clean files says nothing, as in gnu",
         [](format_writer& writer) {
             // The first number counts the files that fail the required convention, the second
             // those checked. With 0 of 2 SARIF has no notification, while JSON Lines writes its
             // summary object even for 0 of 3.
             writer.run_summary({0, 2, CONVENTION_UNIX});
         },
         {},
         true},
        {"a fatal error on a file",
         [](format_writer& writer) {
             // This finding belongs among the results, so the fatal error must be the only
             // notification.
             writer.finding(EVERY_KIND[0]);
             writer.fatal_error("b.tex", "cannot open: No such file or directory");
         },
         {{"error", "cannot open: No such file or directory", "b.tex"}},
         false},
        {"an error of the run",
         [](format_writer& writer) { writer.run_error("-f needs -d or -u"); },
         {{"error", "-f needs -d or -u", ""}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string log = written(format::SARIF, c.calls);
        json invocation = json::parse(log).at("runs").at(0).at("invocations").at(0);
        EXPECT_EQ(c.successful, invocation.at("executionSuccessful")) << log;
        std::vector<shown_notification> shown;
        // at() throws for a missing key, so the array must be present even where it is expected to
        // be empty, as for the summary that says nothing.
        for (const json& notification : invocation.at("toolExecutionNotifications")) {
            std::string uri;
            // A notification on the run as a whole has no locations; its URI then stays empty, as
            // the table has it.
            if (notification.contains("locations")) {
                uri = notification["locations"][0]["physicalLocation"]["artifactLocation"]["uri"];
            }
            shown.push_back({notification.at("level"), notification.at("message").at("text"), uri});
        }
        EXPECT_EQ(c.notifications, shown) << log;
    }
}

// JSON Lines is a promise to scripts: its objects are compared whole.
TEST(formats, json_lines_objects_whole) {
    using texeol::file_convention;
    // The header line that opens the output whatever the calls are; the cases leave it out and the
    // comparison puts it in front.
    const std::string first =
        std::string("{\"program\":\"texeol\",\"version\":\"") + TEXEOL_VERSION + "\"}\n";
    // EVERY_KIND[0] as it stands in a findings array, shared by several cases. The raw strings
    // need the delimiter j because the message ends in a parenthesis followed by a quote, which
    // would end a plain raw string.
    const std::string solo_cr =
        R"j({"rule":"solo-cr","line":3,"column":5,"severity":"warning","message":"solo CR (^M)"})j";
    // The expected lines are exact text, so the order of the keys and the spacing are fixed as
    // well as the values. A change to either breaks these cases.
    struct {
        const char* title;
        run_calls calls;
        std::string lines;  // after the first
    } const cases[] = {
        {"a checked file: its findings and counts, then a note that came meanwhile",
         [](format_writer& writer) {
             writer.finding(EVERY_KIND[0]);
             writer.finding(EVERY_KIND[1]);
             // The note comes before the end of the pass but is written after the file's object:
             // it has to be held back until file_checked() completes that object.
             writer.note("a.tex", "not converted");
             // The tally's order is CR LF, LF, solo CR, inner ^Z and final ^Z, so {7, 0, 1, 2,
             // true} becomes crlf 7, lf 0, cr 1, inner_eof 2, final_eof true.
             writer.file_checked(checked("a.tex", file_convention::DOS, {7, 0, 1, 2, true}));
         },
         R"j({"file":"a.tex","findings":[)j" + solo_cr +
             R"j(,{"rule":"inner-eof","line":4,"column":1,"severity":"warning","message":"^Z (EOF) before the end of the file"}],)j"
             R"j("convention":"dos","crlf":7,"lf":0,"cr":1,"inner_eof":2,"final_eof":true})j"
             "\n"
             R"j({"file":"a.tex","note":"not converted"})j"
             "\n"},
        {"a clean file, a conversion, a note on its own",
         [](format_writer& writer) {
             writer.file_checked(checked("u.tex", file_convention::UNIX, {0, 12, 0, 0, false}));
             writer.file_checked(checked("n.tex", file_convention::NONE));
             // The pass over u.tex ended with its check, so this conversion gets an object of its
             // own, with no findings and no counts. The note after it finds no open pass and is
             // written at once.
             writer.converted("u.tex", texeol::CONVENTION_DOS);
             writer.note("u.tex", "converted");
         },
         R"j({"file":"u.tex","findings":[],"convention":"unix","crlf":0,"lf":12,"cr":0,"inner_eof":0,"final_eof":false})j"
         "\n"
         R"j({"file":"n.tex","findings":[],"convention":"none","crlf":0,"lf":0,"cr":0,"inner_eof":0,"final_eof":false})j"
         "\n"
         R"j({"file":"u.tex","findings":[],"converted":"dos"})j"
         "\n"
         R"j({"file":"u.tex","note":"converted"})j"
         "\n"},
        {"mixed and binary",
         [](format_writer& writer) {
             // The convention is written as it was passed, not worked out from the tally: b.tex
             // has two CR LF ends and nothing else, yet stays binary.
             writer.file_checked(checked("m.tex", file_convention::MIXED, {1, 1, 0, 0, false}));
             writer.file_checked(checked("b.tex", file_convention::BINARY, {2, 0, 0, 0, false}));
         },
         R"j({"file":"m.tex","findings":[],"convention":"mixed","crlf":1,"lf":1,"cr":0,"inner_eof":0,"final_eof":false})j"
         "\n"
         R"j({"file":"b.tex","findings":[],"convention":"binary","crlf":2,"lf":0,"cr":0,"inner_eof":0,"final_eof":false})j"
         "\n"},
        {"force mode: the conversion's findings in its object",
         [](format_writer& writer) {
             // The conversion closes the pass, so the finding lands in the object that has
             // "converted" in place of the convention and the counts.
             writer.finding(EVERY_KIND[0]);
             writer.converted("a.tex", texeol::CONVENTION_UNIX);
         },
         R"j({"file":"a.tex","findings":[)j" + solo_cr + R"j(],"converted":"unix"})j" + "\n"},
        {"a fatal error ends the pass with the findings before it",
         [](format_writer& writer) {
             // The first fatal error closes the open pass of a.tex and shares its object with the
             // finding. The second meets no open pass for b.tex and makes an object with an empty
             // findings array.
             writer.finding(EVERY_KIND[0]);
             writer.fatal_error("a.tex", "cannot read: Input/output error");
             writer.fatal_error("b.tex", "cannot open: No such file or directory");
         },
         R"j({"file":"a.tex","findings":[)j" + solo_cr +
             R"j(],"error":"cannot read: Input/output error"})j" + "\n" +
             R"j({"file":"b.tex","findings":[],"error":"cannot open: No such file or directory"})j" +
             "\n"},
        {"an error of the run and the summary",
         [](format_writer& writer) {
             // An error of the run has no "file" key. In the summaries {5, 6} reads as 5 of 6: the
             // text and the keys not_clean and checked must agree on which number is which.
             writer.run_error("-f needs -d or -u");
             writer.run_summary({0, 3, texeol::CONVENTION_DOS});
             writer.run_summary({5, 6, texeol::CONVENTION_UNIX});
         },
         R"j({"error":"-f needs -d or -u"})j"
         "\n"
         R"j({"summary":"0 of 3 checked files are not clean DOS text","required":"dos","checked":3,"not_clean":0})j"
         "\n"
         R"j({"summary":"5 of 6 checked files are not clean Unix text","required":"unix","checked":6,"not_clean":5})j"
         "\n"},
        {"a pass left open is closed by the next file's finding and at the end",
         [](format_writer& writer) {
             // Nothing ends the pass over a.tex, so the finding in b.tex does. The object of a.tex
             // then has neither convention nor conversion, and its held note follows before b.tex
             // starts. The pass over b.tex is closed by finish().
             writer.finding(EVERY_KIND[0]);
             writer.note("a.tex", "kept");
             writer.finding(EVERY_KIND[2]);
         },
         R"j({"file":"a.tex","findings":[)j" + solo_cr + R"j(]})j" + "\n" +
             R"j({"file":"a.tex","note":"kept"})j" + "\n" +
             R"j({"file":"b.tex","findings":[{"rule":"solo-cr","line":1,"column":2,"severity":"error","message":"solo CR (^M)"}]})j" +
             "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string text = written(format::JSON_LINES, c.calls);
        EXPECT_EQ(first + c.lines, text);
        json_lines_of(text);
    }
}

// Five calls and one issue: the note, the conversion, the summary and the error of the run leave
// no trace in this format, and only the fatal error, which names a file, becomes an issue.
TEST(formats, code_quality_holds_findings_and_fatal_errors_alone) {
    std::string report = written(format::CODE_QUALITY, [](format_writer& writer) {
        writer.note("a.tex", "12 more not shown (-p shows all)");
        writer.converted("a.tex", texeol::CONVENTION_UNIX);
        writer.run_summary({1, 1, texeol::CONVENTION_UNIX});
        writer.run_error("-f needs -d or -u");
        writer.fatal_error("dir/b c.tex", "read-only: not replaced");
    });
    json issues = json::parse(report);
    // Stops the test on any other count, since issues[0] is used below.
    ASSERT_EQ(1u, issues.size()) << report;
    const json& issue = issues[0];
    EXPECT_EQ("fatal-error", issue.at("check_name"));
    EXPECT_EQ("blocker", issue.at("severity"));
    EXPECT_EQ("read-only: not replaced", issue.at("description"));
    EXPECT_EQ("dir/b c.tex", issue.at("location").at("path"));
    EXPECT_EQ(1, issue.at("location").at("lines").at("begin"));
    // A run with no calls must still give a JSON document, an empty array, and not an empty text.
    EXPECT_EQ(json::array(), json::parse(written(format::CODE_QUALITY, [](format_writer&) {})));
}

// Returns the fingerprints in the order of the issues. Notes, conversions and summaries add none,
// so the length is the number of findings and fatal errors.
std::vector<std::string> fingerprints_of(const run_calls& calls) {
    std::vector<std::string> fingerprints;
    for (const json& issue : json::parse(written(format::CODE_QUALITY, calls))) {
        fingerprints.push_back(issue.at("fingerprint"));
    }
    return fingerprints;
}

// The same name given again and again, findings in the same places: each
// pass over it ends in its check, in force mode's conversion, or not at
// all before another file's findings; at last a fatal error.
void report_a_name_again(format_writer& writer) {
    // Leaves one pass over a.tex already reported, so the findings below repeat its places from
    // the start.
    report_every_kind(writer);
    writer.finding(EVERY_KIND[0]);
    writer.finding(EVERY_KIND[1]);
    writer.file_checked(checked("a.tex", texeol::file_convention::DOS));
    writer.finding(EVERY_KIND[0]);
    writer.converted("a.tex", texeol::CONVENTION_UNIX);
    // This pass is left open: the next finding, in b.tex, cuts it off, and the one after that
    // returns to a.tex at the same place again.
    writer.finding(EVERY_KIND[0]);
    writer.finding(EVERY_KIND[2]);
    writer.finding(EVERY_KIND[0]);
    writer.fatal_error("a.tex", "read-only: not replaced");
}

TEST(formats, code_quality_fingerprints_are_stable_and_unique) {
    std::vector<std::string> first = fingerprints_of(report_a_name_again);
    // A second, independent run of the same calls must give the same fingerprints in the same
    // order, so nothing that varies between runs may enter them.
    EXPECT_EQ(first, fingerprints_of(report_a_name_again));
    // report_every_kind gives 7 issues; report_a_name_again adds 6 findings and 1 fatal error, 14
    // in all. A call added there has to be counted here.
    ASSERT_EQ(std::size(EVERY_KIND) + 7, first.size());
    std::set<std::string> distinct(first.begin(), first.end());
    // The set drops duplicates, so equal sizes mean that even the same finding at the same place
    // in a later pass has a fingerprint of its own.
    EXPECT_EQ(first.size(), distinct.size());
    for (const std::string& fingerprint : first) {
        // 32 lowercase hexadecimal digits, that is 128 bits, with leading zeros kept.
        EXPECT_EQ(32u, fingerprint.size());
        EXPECT_EQ(std::string::npos, fingerprint.find_first_not_of("0123456789abcdef"));
    }
    // Each field of an issue moves its fingerprint.
    using texeol::issue_fingerprint;
    const std::string base = issue_fingerprint("solo-cr", "a.tex", 3, 55, 0);
    // The first five each change one field. The last three would collide if the fields were simply
    // joined: "solo-c" and "ra.tex" run together into the same text as "solo-cr" and "a.tex", and
    // 35, 5, 0 and 3, 5, 50 both give 3550, just as 3, 55, 0 does.
    for (const std::string& other : {issue_fingerprint("inner-eof", "a.tex", 3, 55, 0),
                                     issue_fingerprint("solo-cr", "b.tex", 3, 55, 0),
                                     issue_fingerprint("solo-cr", "a.tex", 4, 55, 0),
                                     issue_fingerprint("solo-cr", "a.tex", 3, 56, 0),
                                     issue_fingerprint("solo-cr", "a.tex", 3, 55, 1),
                                     // Where a field ends is part of it.
                                     issue_fingerprint("solo-c", "ra.tex", 3, 55, 0),
                                     issue_fingerprint("solo-cr", "a.tex", 35, 5, 0),
                                     issue_fingerprint("solo-cr", "a.tex", 3, 5, 50)}) {
        EXPECT_NE(base, other);
    }
    // GitLab compares the fingerprints of one pipeline with those of
    // another, which a later texeol may have made: they are FNV-1a's, over
    // "solo-cr" NUL "a.tex" NUL "3:55:0", on every platform.
    EXPECT_EQ("81f8790353fc87e610e9e73b9ac34b1d", base);
}

// A name's bytes in every format: SARIF's URI percent-encodes every byte
// but the unreserved ones and '/'; the JSON strings hold the name itself,
// with U+FFFD where it is not UTF-8, and JSON Lines adds its bytes.
TEST(formats, names_of_any_bytes) {
    // U+FFFD in UTF-8. In the bad name \xFF and \xE9 each become one of these, so two stand in a
    // row.
    const std::string replacement = "\xEF\xBF\xBD";
    struct {
        std::string name;
        std::string uri;
        std::string text;        // codeclimate's path and JSON Lines' file
        std::string file_bytes;  // empty: none
    } const cases[] = {
        {"a b%,:.tex", "a%20b%25%2C%3A.tex", "a b%,:.tex", ""},
        {"dir/ch-1_x~.tex", "dir/ch-1_x~.tex", "dir/ch-1_x~.tex", ""},
        {"caf\xC3\xA9.tex", "caf%C3%A9.tex", "caf\xC3\xA9.tex", ""},
        {"bad\xFF\xE9.tex", "bad%FF%E9.tex", "bad" + replacement + replacement + ".tex",
         "bad%FF%E9.tex"},
        {"new\nline\t\x1B.tex", "new%0Aline%09%1B.tex", "new\nline\t\x1B.tex", ""},
        {"back\\slash.tex", "back%5Cslash.tex", "back\\slash.tex", ""},
        {"/abs/d\xC3\xA9/x.tex", "file:///abs/d%C3%A9/x.tex", "/abs/d\xC3\xA9/x.tex", ""},
        {"./-dash?#[].tex", "./-dash%3F%23%5B%5D.tex", "./-dash?#[].tex", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(texeol_test::visible(c.name));
        // The same calls go to all three formats: the finding and the note put the name in both
        // places where SARIF keeps a URI.
        auto calls = [&](format_writer& writer) {
            writer.finding(finding_at(c.name, finding_rule::SOLO_CR, false, 1, 1, "solo CR (^M)"));
            writer.file_checked(checked(c.name, texeol::file_convention::DOS));
            writer.note(c.name, "a note");
        };
        json log = json::parse(written(format::SARIF, calls));
        EXPECT_EQ(c.uri, log["runs"][0]["results"][0]["locations"][0]["physicalLocation"]
                            ["artifactLocation"]["uri"]);
        EXPECT_EQ(c.uri, log["runs"][0]["invocations"][0]["toolExecutionNotifications"][0]
                            ["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]);
        json issue = json::parse(written(format::CODE_QUALITY, calls)).at(0);
        EXPECT_EQ(c.text, issue["location"]["path"]);
        std::vector<json> lines = json_lines_of(written(format::JSON_LINES, calls));
        // The header, the file's object and the note. The loop below skips the header, which names
        // no file.
        ASSERT_EQ(3u, lines.size());
        for (const json& object : {lines[1], lines[2]}) {
            EXPECT_EQ(c.text, object.at("file"));
            // file_bytes must be absent for a valid name, not merely empty.
            EXPECT_EQ(!c.file_bytes.empty(), object.contains("file_bytes"));
            if (!c.file_bytes.empty()) {
                EXPECT_EQ(c.file_bytes, object["file_bytes"]);
            }
        }
    }
}

// Messages come from the system too (the text of an error), in whatever
// encoding it gives: never a throw, always valid JSON.
TEST(formats, a_message_that_is_not_utf8_is_written_with_replacements) {
    for (format which : EVERY_FORMAT) {
        SCOPED_TRACE(format_name(which));
        std::string text = written(which, [](format_writer& writer) {
            writer.finding(finding_at("a.tex", finding_rule::SOLO_CR, false, 1, 1, "bad \xFF"));
            writer.fatal_error("a.tex", "cannot read: \xC3");
        });
        // The finding was reported first, so it is taken by position; the fatal error may appear
        // among what is read back.
        EXPECT_EQ("bad \xEF\xBF\xBD", findings_shown(which, text).at(0).message) << text;
        EXPECT_NE(std::string::npos, text.find("cannot read: \xEF\xBF\xBD")) << text;
    }
}

// The separator is passed in, so the Windows rules are tested on whatever platform the tests run.
TEST(formats, windows_names_as_uris_and_paths) {
    struct {
        const char* name;
        const char* uri;
        const char* path;
    } const cases[] = {
        {"dir\\sub/a b.tex", "dir/sub/a%20b.tex", "dir/sub/a b.tex"},
        {"C:\\TeX\\a.tex", "file:///C:/TeX/a.tex", "C:/TeX/a.tex"},
        {"c:/x.tex", "file:///c:/x.tex", "c:/x.tex"},
        {"\\\\server\\share\\a.tex", "file://server/share/a.tex", "//server/share/a.tex"},
        {"c:rel.tex", "c%3Arel.tex", "c:rel.tex"},
        {"\\root.tex", "/root.tex", "/root.tex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.uri, texeol::name_as_uri(c.name, '\\'));
        EXPECT_EQ(c.path, texeol::with_forward_separators(c.name, '\\'));
    }
}

TEST(formats, utf8_validity) {
    // The valid cases sit on the edges of each sequence length and of the surrogate gap, the
    // invalid ones just outside. \xC0\xAF would decode to 0x2F, a slash, which has a one-byte
    // form; \xED\xA0\x80 to U+D800; \xF4\x90\x80\x80 to U+110000. The view of two bytes out of
    // three has the missing byte right behind it in memory, so a check that reads past the view's
    // end would wrongly accept it.
    struct {
        std::string_view bytes;
        bool valid;
    } const cases[] = {
        {"", true},
        {"plain.tex", true},
        {"\xC2\x80 \xDF\xBF", true},                               // U+0080, U+07FF
        {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80", true},          // U+0800, U+D7FF, U+E000
        {"\xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},  // U+FFFF, U+10000, U+10FFFF
        {"\x80", false},                                           // a continuation alone
        {"\xC0\xAF", false},                                       // overlong
        {"\xC1\xBF", false},                                       // overlong
        {"\xE0\x9F\xBF", false},                                   // overlong
        {"\xF0\x8F\xBF\xBF", false},                               // overlong
        {"\xED\xA0\x80", false},                                   // a surrogate
        {"\xF4\x90\x80\x80", false},                               // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x82", false},                           // cut short
        {"\xC3\xA9\xC3", false},                       // cut short at the end
        {std::string_view("\xE2\x82\xAC", 2), false},  // cut short, its bytes just past
        {"\xE2\x28\xA1", false},                       // a continuation missing
        {"\xE2\x82\xC0", false},                       // its third byte no continuation
        {"\xF0\x90\x80\x7F", false},                   // its fourth byte no continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(texeol_test::visible(std::string(c.bytes)));
        EXPECT_EQ(c.valid, texeol::is_valid_utf8(c.bytes));
    }
}

// Two runs of the Multitool: one over a log that must have no errors, and one over the same log
// with two errors planted, which proves that the first silence means something.
TEST(sarif_multitool, validates_a_log_with_findings_notes_and_a_fatal_error) {
    auto calls = [](format_writer& writer) {
        report_every_kind(writer);
        for (const char* name : {"a b%,:.tex", "caf\xC3\xA9.tex", "bad\xFF.tex", "new\nline.tex",
                                 "/abs/x.tex", "./-dash?#.tex"}) {
            // No call ends these passes: each is cut off by the next name's finding, and the last
            // by what follows the loop.
            writer.finding(finding_at(name, finding_rule::SOLO_CR, true, 1, 1, "solo CR (^M)"));
            writer.note(name, "a note");
        }
        writer.run_error("-f needs -d or -u");
        writer.fatal_error("gone.tex", "cannot open: No such file or directory");
    };
    texeol_test::scratch_directory directory;
    std::string log = written(format::SARIF, calls);
    EXPECT_EQ(
        std::vector<std::string>{},
        texeol_test::multitool_errors(SARIF_MULTITOOL_PROGRAM, directory, "texeol.sarif", log))
        << log;
    // The same log with a line 0 and a blank in a URI. Its errors show that
    // the Multitool read the log at all: of a log it cannot read it says
    // nothing.
    json planted = json::parse(log);
    json& location = planted["runs"][0]["results"][0]["locations"][0]["physicalLocation"];
    location["region"]["startLine"] = 0;
    location["artifactLocation"]["uri"] = "a b.tex";
    std::string errors;
    for (const std::string& error : texeol_test::multitool_errors(
             SARIF_MULTITOOL_PROGRAM, directory, "planted.sarif", planted.dump())) {
        // Keeps the rule id before the first colon and drops the wording after it. An error
        // without a colon would be kept whole and fail the comparison.
        errors += error.substr(0, error.find(':')) + " ";
    }
    // The two planted errors break three rules, and the ids are compared in the order
    // multitool_errors returns them.
    EXPECT_EQ("JSON1008 SARIF1002 SARIF1007 ", errors);
}

}  // namespace
