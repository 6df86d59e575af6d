// The structured formats as a real run writes them, read back with a JSON
// parser and held against the gnu run of the same files: the same findings
// at the same places, the same notes and fatal errors, the same status and
// the same files left; the JSON counts of each kind of file; names of any
// bytes; the same bytes with files prepared ahead as one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shown_findings.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/screens.h"
#include "support/texts.h"

using namespace texeol_test;
using nlohmann::json;

namespace {

constexpr const char* STRUCTURED_FORMATS[] = {"sarif", "codeclimate", "json"};

// The output of the Windows build with its CR LF line ends as LF.
std::string without_crs(std::string text) {
    std::erase(text, '\r');
    return text;
}

// Which rule gnu's words name.
std::string rule_of_words(const std::string& words) {
    if (words.starts_with("solo CR")) {
        return "solo-cr";
    }
    if (words.starts_with("^Z")) {
        return "inner-eof";
    }
    if (words.starts_with("NUL")) {
        return "nul-byte";
    }
    if (words.starts_with("mixed")) {
        return "mixed-line-ends";
    }
    return "required-convention";
}

// A line of gnu's that is no finding: a note or an error on a file, or the
// run's own ("texeol: ...", an option refused), as on the file "texeol".
struct gnu_message {
    std::string kind;  // "note" or "error"
    std::string file;
    std::string text;
    bool operator==(const gnu_message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const gnu_message& message) {
    return out << message.file << ": " << message.kind << ": " << message.text;
}

struct gnu_lines {
    std::vector<shown_finding> findings;
    std::vector<gnu_message> messages;
};

// A line's split at its first ": KIND: ", KIND one of gnu's words.
struct split_line {
    std::string before;
    std::string kind;
    std::string text;
};

std::optional<split_line> split_at_kind(const std::string& line) {
    std::optional<split_line> first;
    std::size_t first_at = std::string::npos;
    for (const char* kind : {"error", "warning", "note"}) {
        const std::string marker = std::string(": ") + kind + ": ";
        std::size_t at = line.find(marker);
        if (at < first_at) {
            first_at = at;
            first = split_line{line.substr(0, at), kind, line.substr(at + marker.size())};
        }
    }
    return first;
}

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char byte) { return byte >= '0' && byte <= '9'; });
}

gnu_lines read_gnu(const std::string& output) {
    gnu_lines read;
    std::istringstream lines(without_crs(output));
    for (std::string line; std::getline(lines, line);) {
        std::optional<split_line> split = split_at_kind(line);
        if (split && split->kind != "note") {
            // NAME:LINE:COLUMN before the severity makes it a finding.
            const std::size_t column_at = split->before.rfind(':');
            const std::size_t line_at = column_at == std::string::npos || column_at == 0
                                            ? std::string::npos
                                            : split->before.rfind(':', column_at - 1);
            if (line_at != std::string::npos) {
                const std::string number =
                    split->before.substr(line_at + 1, column_at - line_at - 1);
                const std::string column = split->before.substr(column_at + 1);
                if (all_digits(number) && all_digits(column)) {
                    read.findings.push_back({rule_of_words(split->text), split->kind == "error",
                                             split->before.substr(0, line_at), std::stoll(number),
                                             std::stoll(column), split->text});
                    continue;
                }
            }
        }
        if (split && split->kind != "warning") {
            read.messages.push_back({split->kind, split->before, split->text});
        } else if (line.starts_with("texeol: ")) {
            read.messages.push_back({"note", "texeol", line.substr(8)});
        } else {
            read.messages.push_back({"error", "texeol", line});
        }
    }
    return read;
}

// SARIF's notifications as gnu's messages; one on no file is the run's.
std::vector<gnu_message> sarif_messages(const json& log) {
    std::vector<gnu_message> messages;
    for (const json& notification :
         log.at("runs").at(0).at("invocations").at(0).at("toolExecutionNotifications")) {
        std::string file = "texeol";
        if (notification.contains("locations")) {
            file = notification.at("locations")
                       .at(0)
                       .at("physicalLocation")
                       .at("artifactLocation")
                       .at("uri");
        }
        messages.push_back({notification.at("level"), file, notification.at("message").at("text")});
    }
    return messages;
}

std::vector<shown_finding> findings_in(const std::string& format, const std::string& output) {
    if (format == std::string("sarif")) {
        return sarif_findings(output);
    }
    if (format == std::string("codeclimate")) {
        return code_quality_findings(output);
    }
    return json_lines_findings(output);
}

// What the json format says of a checked file.
struct file_counts {
    std::string convention;
    std::int64_t crlf, lf, cr, inner_eof;
    bool final_eof;
    bool operator==(const file_counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const file_counts& counts) {
    return out << counts.convention << " crlf " << counts.crlf << " lf " << counts.lf << " cr "
               << counts.cr << " inner_eof " << counts.inner_eof << " final_eof "
               << counts.final_eof;
}

// The counts of every object of a checked file, in order.
std::vector<file_counts> json_counts(const std::string& output) {
    std::vector<file_counts> counts;
    for (const json& object : json_lines_of(output)) {
        if (object.contains("convention")) {
            counts.push_back({object.at("convention"), object.at("crlf"), object.at("lf"),
                              object.at("cr"), object.at("inner_eof"), object.at("final_eof")});
        }
    }
    return counts;
}

// gnu's messages with the separators SARIF and Code Quality write: the
// Windows build's '\' as '/'.
std::vector<gnu_message> with_forward_separators(std::vector<gnu_message> messages) {
    if (runs_windows_build()) {
        for (gnu_message& message : messages) {
            std::replace(message.file.begin(), message.file.end(), '\\', '/');
        }
    }
    return messages;
}

struct run_in_format {
    run_result run;
    file_set files_after;
};

run_in_format run_with(const file_set& files, const std::string& format,
                       const std::vector<std::string>& arguments) {
    scratch_directory directory;
    lay_out(directory, files);
    std::vector<std::string> with_format = {"--format=" + format};
    with_format.insert(with_format.end(), arguments.begin(), arguments.end());
    run_result run = run_texeol(directory.path(), with_format);
    return {run, snapshot(directory)};
}

// Each structured format's run of `arguments` over `files`, held against
// gnu's: the same findings at their places, the same notes and errors
// (SARIF carries them all; Code Quality the fatal errors on files), the
// same status and files left. Returns the json run's output.
std::string expect_as_gnu(const file_set& files, const std::vector<std::string>& arguments) {
    run_in_format gnu = run_with(files, "gnu", arguments);
    gnu_lines expected = read_gnu(gnu.run.output);
    std::string json_output;
    for (const char* format : STRUCTURED_FORMATS) {
        SCOPED_TRACE(format);
        run_in_format ran = run_with(files, format, arguments);
        EXPECT_EQ(gnu.run.status, ran.run.status) << visible(ran.run.output);
        EXPECT_EQ(gnu.files_after, ran.files_after);
        EXPECT_EQ(expected.findings, findings_in(format, ran.run.output))
            << visible(ran.run.output);
        std::vector<gnu_message> errors_on_files;
        for (const gnu_message& message : expected.messages) {
            if (message.kind == "error" && message.file != "texeol") {
                errors_on_files.push_back(message);
            }
        }
        if (format == std::string("sarif")) {
            json log = json::parse(ran.run.output);
            EXPECT_EQ(with_forward_separators(expected.messages), sarif_messages(log));
            bool no_error = std::none_of(expected.messages.begin(), expected.messages.end(),
                                         [](const gnu_message& m) { return m.kind == "error"; });
            EXPECT_EQ(no_error, log["runs"][0]["invocations"][0]["executionSuccessful"]);
        } else if (format == std::string("codeclimate")) {
            std::vector<gnu_message> fatal_issues;
            for (const json& issue : json::parse(ran.run.output)) {
                if (issue.at("check_name") == "fatal-error") {
                    EXPECT_EQ("blocker", issue.at("severity"));
                    fatal_issues.push_back(
                        {"error", issue.at("location").at("path"), issue.at("description")});
                }
            }
            EXPECT_EQ(with_forward_separators(errors_on_files), fatal_issues);
        } else {
            std::vector<gnu_message> fatal_objects;
            for (const json& object : json_lines_of(ran.run.output)) {
                if (object.contains("error") && object.contains("file")) {
                    fatal_objects.push_back({"error", object.at("file"), object.at("error")});
                }
            }
            EXPECT_EQ(errors_on_files, fatal_objects);
            json_output = ran.run.output;
        }
    }
    return json_output;
}

struct kind_of_file {
    const char* title;
    std::string contents;
    std::vector<std::string> options;
    // The json format's counts of each check of t.tex, in order.
    std::vector<file_counts> counts;
};

const kind_of_file KINDS[] = {
    {"DOS text", "a\r\nb\r\n", {}, {{"dos", 2, 0, 0, 0, false}}},
    {"Unix text", "a\nb\n", {}, {{"unix", 0, 2, 0, 0, false}}},
    {"mixed", "a\r\nb\nc\r\n", {}, {{"mixed", 2, 1, 0, 0, false}}},
    {"binary, counted up to its NUL",
     std::string("a\r\nb\n\0c\rd\r\n", 11),
     {},
     {{"binary", 1, 1, 0, 0, false}}},
    {"no line end", "abc", {}, {{"none", 0, 0, 0, 0, false}}},
    {"a solo CR", "a\rb\r\n", {}, {{"dos", 1, 0, 1, 0, false}}},
    {"more solo CRs than are shown",
     repeated(11, "x\r") + "y\n",
     {},
     {{"unix", 0, 1, 11, 0, false}}},
    {"a ^Z before the end", "a\n\x1a\nb\n", {}, {{"unix", 0, 3, 0, 1, false}}},
    {"a ^Z at the end", "a\r\nb\r\n\x1a", {}, {{"dos", 2, 0, 0, 0, true}}},
    {"a conversion", "a\r\nb\rc\r\n", {"-su"}, {{"dos", 2, 0, 1, 0, false}}},
    {"force mode over more solo CRs than are shown",
     "a\r\n" + repeated(11, "x\r") + "y\r\n",
     {"-fu"},
     {}},
    {"loose mode leaves it", "a\r\nb\r\n", {"-u"}, {{"dos", 2, 0, 0, 0, false}}},
    {"force mode", "a\r\nb\nc\r", {"-fd"}, {}},
};

TEST(format_runs, every_kind_of_file_as_gnu_reports_it) {
    for (const kind_of_file& kind : KINDS) {
        SCOPED_TRACE(kind.title);
        const file_set files = {{"t.tex", kind.contents}};
        for (const std::vector<std::string>& more :
             {std::vector<std::string>{}, std::vector<std::string>{"--require=unix"}}) {
            std::vector<std::string> arguments = more;
            arguments.insert(arguments.end(), kind.options.begin(), kind.options.end());
            arguments.push_back("t.tex");
            std::string json_output = expect_as_gnu(files, arguments);
            EXPECT_EQ(kind.counts, json_counts(json_output)) << visible(json_output);
        }
    }
}

TEST(format_runs, fatal_errors_end_the_log_whole) {
    const file_set files = {{"a.tex", "x\ry\n"}, {"ro.tex", "a\r\n"}};
    expect_as_gnu(files, {"a.tex", "gone.tex", "a.tex"});
    expect_as_gnu(files, {"-su", "a.tex", "sub/gone.tex"});
    expect_as_gnu(files, {"-f", "a.tex"});
    expect_as_gnu(files, {"-x", "a.tex", "-y"});
}

// The usage screen, --help and --version are the classic texts in every
// format, with nothing of the format's around them.
TEST(format_runs, screens_keep_their_classic_texts) {
    scratch_directory directory;
    for (const char* format : STRUCTURED_FORMATS) {
        SCOPED_TRACE(format);
        const std::string option = std::string("--format=") + format;
        run_result help = run_texeol(directory.path(), {option, "--help", "t.tex"});
        EXPECT_EQ(visible(as_printed(help_screen())), visible(help.output));
        EXPECT_EQ(0, help.status);
        run_result version = run_texeol(directory.path(), {"--version", option});
        EXPECT_EQ(visible(as_printed(version_screen())), visible(version.output));
    }
}

// A refused long option ends the run before any file, with its classic
// words where each format puts an error of the run, so that the output is
// still what its reader parses.
TEST(format_runs, a_refused_long_option_in_each_format) {
    scratch_directory directory;
    directory.write("t.tex", "a\r\n");
    const std::string refused = "option '--bogus' illegal.";
    run_result json_run = run_texeol(directory.path(), {"--format=json", "--bogus", "t.tex"});
    EXPECT_EQ(1, json_run.status);
    std::vector<json> lines = json_lines_of(json_run.output);
    ASSERT_EQ(2u, lines.size()) << visible(json_run.output);
    EXPECT_EQ((json{{"error", refused}}), lines[1]);
    run_result sarif = run_texeol(directory.path(), {"--bogus", "--format=sarif", "t.tex"});
    EXPECT_EQ(1, sarif.status);
    json log = json::parse(sarif.output);
    EXPECT_EQ((std::vector<gnu_message>{{"error", "texeol", refused}}), sarif_messages(log));
    EXPECT_EQ(false, log["runs"][0]["invocations"][0]["executionSuccessful"]);
    run_result quality = run_texeol(directory.path(), {"--format=codeclimate", "--bogus", "t.tex"});
    EXPECT_EQ(1, quality.status);
    EXPECT_EQ(json::array(), json::parse(quality.output));
}

// An option letter against --fix ends the run before any file as a refused
// long option does: the log and the array closed whole.
TEST(format_runs, a_letter_against_the_fix_closes_the_log) {
    scratch_directory directory;
    directory.write("t.tex", "a\r\n");
    const std::string refused = "option '-u' cannot be given with '--fix=unix'";
    run_result sarif =
        run_texeol(directory.path(), {"--format=sarif", "--fix=unix", "-u", "t.tex"});
    EXPECT_EQ(1, sarif.status);
    ASSERT_TRUE(json::accept(sarif.output)) << visible(sarif.output);
    json log = json::parse(sarif.output);
    EXPECT_EQ((std::vector<gnu_message>{{"error", "texeol", refused}}), sarif_messages(log));
    EXPECT_EQ(false, log["runs"][0]["invocations"][0]["executionSuccessful"]);
    run_result quality =
        run_texeol(directory.path(), {"--format=codeclimate", "--fix=unix", "-u", "t.tex"});
    EXPECT_EQ(1, quality.status);
    ASSERT_TRUE(json::accept(quality.output)) << visible(quality.output);
    EXPECT_EQ(json::array(), json::parse(quality.output));
    EXPECT_EQ("a\r\n", directory.read("t.tex"));
}

// Files prepared ahead report through records replayed in their turns: the
// same bytes as one file at a time, also for a file whose findings pass a
// record's bound and which is prepared again in its turn.
TEST(format_runs, files_prepared_ahead_write_the_same_bytes) {
    file_set files;
    std::vector<std::string> arguments = {"-p"};
    for (int index = 0; index < 24; ++index) {
        std::string name = std::to_string(index);
        name.append(".tex");
        const char* const contents[] = {"a\r\nb\rc\r\n", "a\nb\n", "a\r\nb\n", "x\ry\x1a\n"};
        files[name] = contents[index % 4];
        arguments.push_back(name);
    }
    files["many.tex"] = repeated(5000, "x\r") + "y\n";
    arguments.insert(arguments.begin() + 12, "many.tex");
    auto count_in_many = [](const std::vector<shown_finding>& findings) {
        return std::count_if(findings.begin(), findings.end(), [](const shown_finding& finding) {
            return finding.file == "many.tex";
        });
    };
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--require=unix"}, std::vector<std::string>{"-su"}}) {
        std::vector<std::string> one_at_a_time = {"--prepare-ahead=0"};
        std::vector<std::string> ahead = {"--prepare-ahead=16"};
        for (std::vector<std::string>* run : {&one_at_a_time, &ahead}) {
            run->insert(run->end(), options.begin(), options.end());
            run->insert(run->end(), arguments.begin(), arguments.end());
        }
        const auto in_gnu =
            count_in_many(read_gnu(run_with(files, "gnu", ahead).run.output).findings);
        EXPECT_GE(in_gnu, 5000);
        for (const char* format : STRUCTURED_FORMATS) {
            SCOPED_TRACE(format);
            run_in_format first = run_with(files, format, one_at_a_time);
            run_in_format second = run_with(files, format, ahead);
            EXPECT_TRUE(same_text(first.run.output, second.run.output));
            EXPECT_EQ(first.run.status, second.run.status);
            EXPECT_EQ(first.files_after, second.files_after);
            EXPECT_EQ(in_gnu, count_in_many(findings_in(format, second.run.output)));
        }
    }
}

// A name's bytes as each format writes them: SARIF's URI percent-encodes
// every byte but the unreserved ones and '/', Code Quality's path and JSON
// Lines' file hold the name as text (with U+FFFD where it is not UTF-8, and
// JSON Lines its bytes beside it). Windows names hold no ':', and the
// Windows build receives its names in the ANSI code page (see below).
TEST(format_runs, names_of_any_bytes) {
    const bool posix = !runs_windows_build();
    const std::string replacement = "\xEF\xBF\xBD";
    struct {
        bool runs;
        std::string name;
        std::string uri;
        std::string text;
        std::string file_bytes;  // empty: none
    } const cases[] = {
        {true, "a b%,.tex", "a%20b%25%2C.tex", "a b%,.tex", ""},
        {true, "dir/sub 1/x.tex", "dir/sub%201/x.tex", "dir/sub 1/x.tex", ""},
        {posix, "a:b.tex", "a%3Ab.tex", "a:b.tex", ""},
        {posix, "caf\xC3\xA9.tex", "caf%C3%A9.tex", "caf\xC3\xA9.tex", ""},
        {posix, "bad\xFF\xE9.tex", "bad%FF%E9.tex", "bad" + replacement + replacement + ".tex",
         "bad%FF%E9.tex"},
    };
    for (const auto& c : cases) {
        if (!c.runs) {
            continue;
        }
        SCOPED_TRACE(visible(c.name));
        const file_set files = {{c.name, "a\rb\n"}};
        json log = json::parse(run_with(files, "sarif", {c.name}).run.output);
        EXPECT_EQ(c.uri, log["runs"][0]["results"][0]["locations"][0]["physicalLocation"]
                            ["artifactLocation"]["uri"]);
        json issues = json::parse(run_with(files, "codeclimate", {c.name}).run.output);
        EXPECT_EQ(c.text, issues.at(0)["location"]["path"]);
        std::vector<json> lines = json_lines_of(run_with(files, "json", {c.name}).run.output);
        ASSERT_EQ(2u, lines.size());
        // The name as given, with the separators the platform gives it.
        EXPECT_EQ(posix ? c.text : as_printed(c.text), lines[1].at("file"));
        EXPECT_EQ(c.file_bytes, lines[1].value("file_bytes", ""));
    }
}

// The Windows build receives names in the ANSI code page: under code page
// 932 the character U+8868 is the two bytes 0x95 0x5C, whose second is a
// '\'. The formats write UTF-8, converted before any '\' becomes '/', so
// the trail byte never reads as a separator.
TEST(format_runs, windows_names_from_the_ansi_code_page) {
    if (!runs_windows_build()) {
        GTEST_SKIP() << "POSIX names are bytes, written as they are";
    }
    const std::string hyou = "\xe8\xa1\xa8";
    run_options japanese;
    japanese.environment = {"LC_ALL=ja_JP.UTF-8"};
    scratch_directory directory;
    directory.make_directory(hyou);
    directory.write(hyou + "/" + hyou + ".tex", "a\rb\n");
    const std::string name = hyou + "/" + hyou + ".tex";
    run_result sarif = run_texeol(directory.path(), {"--format=sarif", name}, japanese);
    json log = json::parse(sarif.output);
    EXPECT_EQ(
        "%E8%A1%A8/%E8%A1%A8.tex",
        log["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"])
        << visible(sarif.output);
    run_result quality = run_texeol(directory.path(), {"--format=codeclimate", name}, japanese);
    EXPECT_EQ(name, json::parse(quality.output).at(0)["location"]["path"])
        << visible(quality.output);
    run_result lines = run_texeol(directory.path(), {"--format=json", name}, japanese);
    std::vector<json> objects = json_lines_of(lines.output);
    ASSERT_EQ(2u, objects.size()) << visible(lines.output);
    EXPECT_EQ(hyou + "\\" + hyou + ".tex", objects[1].at("file"));
    EXPECT_FALSE(objects[1].contains("file_bytes"));
}

// A log the run itself wrote, with findings of every kind, notes (findings
// left out, a conversion, loose mode), an error of the run and a fatal
// error, validated by Microsoft's SARIF Multitool.
TEST(sarif_multitool, validates_a_log_the_run_wrote) {
    scratch_directory directory;
    lay_out(directory, {{"a b%,.tex", repeated(12, "x\r") + "y\n"},
                        {"mixed.tex", "a\r\nb\n"},
                        {"eof.tex", "a\n\x1a\nb\n"},
                        {"dos.tex", "a\r\nb\r\n"},
                        {"conv.tex", "a\r\nb\rc\r\n"},
                        {"bin.tex", std::string("a\0b\n", 4)}});
    run_result run = run_texeol(
        directory.path(), {"--format=sarif", "--require=unix", "-x", "a b%,.tex", "mixed.tex",
                           "eof.tex", "bin.tex", "-u", "dos.tex", "-su", "conv.tex", "gone.tex"});
    EXPECT_EQ(1, run.status);
    json log = json::parse(run.output);
    const json& invocation = log["runs"][0]["invocations"][0];
    EXPECT_EQ(false, invocation["executionSuccessful"]);
    std::set<std::string> levels;
    for (const json& notification : invocation["toolExecutionNotifications"]) {
        levels.insert(notification.at("level").get<std::string>());
    }
    EXPECT_EQ((std::set<std::string>{"error", "note"}), levels);
    std::set<std::string> rules;
    for (const json& result : log["runs"][0]["results"]) {
        rules.insert(result.at("ruleId").get<std::string>());
    }
    EXPECT_EQ(5u, rules.size()) << visible(run.output);
    EXPECT_EQ(std::vector<std::string>{},
              multitool_errors(SARIF_MULTITOOL_PROGRAM, directory, "texeol.sarif", run.output))
        << visible(run.output);
}

}  // namespace
