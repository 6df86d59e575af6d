// The command line: usage screen, option letters, their order among the file
// arguments, force mode, the end of the options (--) and the long options.
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "support/e2e_case.h"
#include "support/run_texeol.h"
#include "support/screens.h"
#include "support/strace.h"
#include "support/strace_log.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

const std::string UNIX_TEXT = "a\nb\n";
const std::string DOS_TEXT = "a\r\nb\r\n";
const std::string DOS_FROM_UNIX = "a\r\nb\r\n\x1a";
const std::string MIXED_TEXT = "a\r\nb\n";

TEST(driver, usage_screen_and_option_letters) {
    const e2e_case cases[] = {
        {"no arguments", {}, {}, usage_screen(), 1, {}},
        {"-? first, later arguments ignored",
         {{"a.tex", UNIX_TEXT}},
         {"-?", "-d", "a.tex"},
         usage_screen(),
         1,
         {}},
        {"-h alone is an illegal option", {}, {"-h"}, "option 'h' illegal.\n", 0, {}},
        {"-? after another option is illegal", {}, {"-c", "-?"}, "option '?' illegal.\n", 0, {}},
        {"-?x is not the usage request",
         {},
         {"-?x"},
         "option '?' illegal.\noption 'x' illegal.\n",
         0,
         {}},
        {"illegal letters among good ones",
         {},
         {"-dqsZ!"},
         "option 'q' illegal.\noption '!' illegal.\n",
         0,
         {}},
        {"options only print nothing", {}, {"-d", "-s", "-fzZpPtTcul", "-"}, "", 0, {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// The usage screen lowers the program's path as it was started and names it
// by its name alone, without directory or extension.
TEST(driver, usage_screen_names_the_program_as_started) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "the Windows build takes its own name from the system";
    }
    scratch_directory directory;
    // Both ends of the alphabet, which lowering must reach.
    directory.make_directory("AZ-Bin");
    const std::string program = directory.at("AZ-Bin/TeXeol.Run");
    ASSERT_EQ(0, ::symlink(texeol_command().back().c_str(), program.c_str()));
    // The link in place of the binary, after any emulator that runs it.
    std::vector<std::string> words = texeol_command();
    words.back() = program;
    std::string command;
    for (const std::string& word : words) {
        command += (command.empty() ? "" : " ") + word;
    }
    const char* previous = std::getenv("TEXEOL_COMMAND");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TEXEOL_COMMAND", command.c_str(), 1);
    const std::string expected = usage_screen();
    run_result result = run_texeol(directory.path(), {});
    if (previous != nullptr) {
        ::setenv("TEXEOL_COMMAND", saved.c_str(), 1);
    } else {
        ::unsetenv("TEXEOL_COMMAND");
    }
    EXPECT_NE(std::string::npos, expected.find("/az-bin/texeol.run\n--- a TeX"));
    EXPECT_EQ(visible(expected), visible(result.output));
    EXPECT_EQ(1, result.status);
}

TEST(driver, options_act_on_the_files_after_them) {
    const e2e_case cases[] = {
        {"file before -d is only checked",
         {{"a.tex", UNIX_TEXT}, {"b.tex", UNIX_TEXT}},
         {"a.tex", "-ds", "b.tex"},
         "a.tex:\tunix text \nb.tex:\tunix text \nb.tex\tdone.\n",
         0,
         {{"a.tex", UNIX_TEXT}, {"b.tex", DOS_FROM_UNIX}}},
        {"later letter wins: -dc checks only",
         {{"a.tex", UNIX_TEXT}},
         {"-sdc", "a.tex"},
         "a.tex:\tunix text \n",
         0,
         {}},
        {"settings are never reset between files",
         {{"a.tex", UNIX_TEXT}, {"b.tex", UNIX_TEXT}},
         {"-s", "-d", "-z", "a.tex", "b.tex"},
         "a.tex:\tunix text \na.tex\tdone.\nb.tex:\tunix text \nb.tex\tdone.\n",
         0,
         {{"a.tex", DOS_TEXT}, {"b.tex", DOS_TEXT}}},
        {"a file name keeps its slashes and backslashes",
         {{"sub/ch1.tex", UNIX_TEXT}},
         {"-sd", "sub/ch1.tex"},
         "sub/ch1.tex:\tunix text \nsub/ch1.tex\tdone.\n",
         0,
         {{"sub/ch1.tex", DOS_FROM_UNIX}}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

TEST(driver, force_mode) {
    const e2e_case cases[] = {
        {"-fd converts without a classification line",
         {{"a.tex", UNIX_TEXT}, {"b.tex", DOS_TEXT}},
         {"-fd", "a.tex", "b.tex"},
         "a.tex\tdone.\nb.tex\tdone.\n",
         0,
         {{"a.tex", DOS_FROM_UNIX}, {"b.tex", DOS_FROM_UNIX}}},
        {"-f without a direction is fatal at the first file",
         {{"a.tex", UNIX_TEXT}, {"b.tex", UNIX_TEXT}},
         {"-sd", "a.tex", "-cf", "b.tex", "-d", "a.tex"},
         "a.tex:\tunix text \na.tex\tdone.\nspecify -d or -u with -f option.\n",
         1,
         {{"a.tex", DOS_FROM_UNIX}, {"b.tex", UNIX_TEXT}}},
        {"no letter switches force off",
         {{"a.tex", DOS_TEXT}},
         {"-fu", "-lsc", "-u", "a.tex"},
         "a.tex\tdone.\n",
         0,
         {{"a.tex", UNIX_TEXT}}},
        {"force mode on a missing file",
         {},
         {"-fu", "missing.tex", "a.tex"},
         "missing.tex\tfile open error \n",
         1,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

TEST(driver, fatal_error_stops_the_run) {
    const e2e_case cases[] = {
        {"a missing file ends the run before later files",
         {{"a.tex", UNIX_TEXT}},
         {"missing.tex", "a.tex"},
         "missing.tex\tfile open error \n",
         1,
         {}},
        {"an empty argument is a file with an empty name",
         {{"a.tex", UNIX_TEXT}},
         {"a.tex", ""},
         "a.tex:\tunix text \n\tfile open error \n",
         1,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// --keep-going: a file that cannot be opened (a link that leads nowhere, a
// directory), read or replaced is reported as without it, and the run goes
// on with the next file; the status is 1 at the end. Without it the first
// ends the run.
TEST(driver, keep_going_past_files_that_cannot_be_handled) {
    const bool windows = runs_windows_build();
    file_set files = {{"a.tex", DOS_TEXT}, {"b.tex", DOS_TEXT}, {"sub/c.tex", UNIX_TEXT}};
    if (!windows) {
        files["dangling.tex"] = "->none";
    }
    file_set converted = files;
    converted["a.tex"] = UNIX_TEXT;
    converted["b.tex"] = UNIX_TEXT;
    std::vector<std::string> names = {"a.tex", "sub"};
    std::string failures = "sub\tfile open error \n";
    if (!windows) {
        names.insert(names.begin() + 1, "dangling.tex");
        names.push_back("/proc/self/mem");
        failures =
            "dangling.tex\tfile open error \n" + failures + "/proc/self/mem\tfile read error \n";
    }
    names.push_back("b.tex");
    std::vector<std::string> keep_going = {"--keep-going", "-us"};
    keep_going.insert(keep_going.end(), names.begin(), names.end());
    std::vector<std::string> stopping = {"-us"};
    stopping.insert(stopping.end(), names.begin(), names.end());
    std::vector<std::string> require = {"--keep-going", "--require=unix", "--format=gnu"};
    require.insert(require.end(), names.begin(), names.end());
    std::vector<e2e_case> cases = {
        {"every file handled, the status 1", files, keep_going,
         "a.tex:\tDOS text \na.tex\tdone.\n" + failures + "b.tex:\tDOS text \nb.tex\tdone.\n", 1,
         converted},
        {"without it the first failure ends the run",
         files,
         stopping,
         "a.tex:\tDOS text \na.tex\tdone.\n" + failures.substr(0, failures.find('\n') + 1),
         1,
         {{"a.tex", UNIX_TEXT}, {"b.tex", DOS_TEXT}, {"sub/c.tex", UNIX_TEXT}}},
    };
    if (!windows) {
        cases.back().files_after["dangling.tex"] = "->none";
        const std::string required = ":1:2: error: CR LF line end: DOS text, Unix text required\n";
        cases.push_back({"the summary of --require comes after every file",
                         files,
                         require,
                         "a.tex" + required +
                             "dangling.tex: error: cannot open: No such file or directory\n"
                             "sub: error: cannot open: Is a directory\n"
                             "/proc/self/mem: error: cannot read: Input/output error\n"
                             "b.tex" +
                             required + "texeol: 2 of 2 checked files are not clean Unix text\n",
                         1,
                         {}});
    }
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
    // A file that cannot be replaced, among files that are fixed.
    scratch_directory directory;
    directory.write("a.tex", DOS_TEXT);
    directory.write("ro.tex", DOS_TEXT, 0444);
    directory.write("b.tex", DOS_TEXT);
    run_result run =
        run_texeol(directory.path(), {"--keep-going", "--fix=unix", "a.tex", "ro.tex", "b.tex"});
    EXPECT_EQ(visible(as_printed("a.tex:\tDOS text \na.tex\tdone.\nro.tex:\tDOS text \n"
                                 "ro.tex\terror occurs in replacing to new file.\n"
                                 "b.tex:\tDOS text \nb.tex\tdone.\n")),
              visible(run.output));
    EXPECT_EQ(1, run.status);
    EXPECT_EQ((file_set{{"a.tex", UNIX_TEXT}, {"ro.tex", DOS_TEXT}, {"b.tex", UNIX_TEXT}}),
              snapshot(directory));
}

TEST(driver, output_that_cannot_be_delivered_fails_the_run) {
    scratch_directory directory;
    directory.write("a.tex", UNIX_TEXT);
    directory.write("b.tex", DOS_TEXT);
    run_options options;
    options.output_path = "/dev/full";
    EXPECT_EQ(1, run_texeol(directory.path(), {"a.tex"}, options).status);
    EXPECT_EQ(1, run_texeol(directory.path(), {"--require=unix", "b.tex"}, options).status);
    EXPECT_EQ(1, run_texeol(directory.path(), {"--help"}, options).status);
    options.output_path = "/dev/null";
    EXPECT_EQ(0, run_texeol(directory.path(), {"a.tex"}, options).status);
    EXPECT_EQ(2, run_texeol(directory.path(), {"--require=unix", "b.tex"}, options).status);
}

// A name that begins with '-' after a lone "--" is a file, never letters:
// without it, `texeol *.tex` beside -dash.tex converts the other files.
TEST(driver, double_dash_ends_the_options) {
    const e2e_case cases[] = {
        {"names beginning with '-' after --",
         {{"-dash.tex", UNIX_TEXT}, {"other.tex", UNIX_TEXT}},
         {"--", "-dash.tex", "other.tex"},
         "-dash.tex:\tunix text \nother.tex:\tunix text \n",
         0,
         {}},
        {"options before -- act on the names after it",
         {{"-u", DOS_TEXT}, {"a.tex", UNIX_TEXT}},
         {"-ds", "--", "-u", "a.tex"},
         "-u:\tDOS text \na.tex:\tunix text \na.tex\tdone.\n",
         0,
         {{"-u", DOS_TEXT}, {"a.tex", DOS_FROM_UNIX}}},
        {"letters after -- name a file",
         {{"a.tex", DOS_TEXT}},
         {"--", "-us", "a.tex"},
         "-us\tfile open error \n",
         1,
         {}},
        {"a second -- and names beginning with -- are files",
         {{"--", UNIX_TEXT}, {"--help", DOS_TEXT}, {"--require=dos", UNIX_TEXT}},
         {"--", "--", "--help", "--require=dos"},
         "--:\tunix text \n--help:\tDOS text \n--require=dos:\tunix text \n",
         0,
         {}},
        {"-? after -- names a file", {}, {"--", "-?"}, "-?\tfile open error \n", 1, {}},
        {"-- alone", {}, {"--"}, "", 0, {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// Every argument beginning with "--" before a lone "--" is a long option,
// read before any file is handled; an unknown one ends the run untouched.
TEST(driver, unknown_long_options_end_the_run_before_any_file) {
    const e2e_case cases[] = {
        {"before the files",
         {{"a.tex", DOS_TEXT}},
         {"--fix", "-us", "a.tex"},
         "option '--fix' illegal.\n",
         1,
         {}},
        {"after the files",
         {{"a.tex", DOS_TEXT}},
         {"-us", "a.tex", "--dry-run"},
         "option '--dry-run' illegal.\n",
         1,
         {}},
        {"--dry-run -s converts nothing",
         {{"a.tex", DOS_TEXT}},
         {"--dry-run", "-s", "a.tex"},
         "option '--dry-run' illegal.\n",
         1,
         {}},
        {"the first unknown one is the only message",
         {{"a.tex", DOS_TEXT}},
         {"-x", "a.tex", "--bogus", "--help", "--worse"},
         "option '--bogus' illegal.\n",
         1,
         {}},
        {"one after -- is a file name, one before it is not",
         {{"--bogus", UNIX_TEXT}},
         {"--worse", "--", "--bogus"},
         "option '--worse' illegal.\n",
         1,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
    // Spellings near the real ones are not abbreviations or variants of them.
    for (const char* look_alike : {"--fu",
                                   "--hel",
                                   "--help=",
                                   "--HELP",
                                   "--versions",
                                   "--version=1",
                                   "--require",
                                   "--require=",
                                   "--require=UNIX",
                                   "--require=mac",
                                   "--require=unix,dos",
                                   "--requires=unix",
                                   "---help",
                                   "---",
                                   "--prepare-ahead",
                                   "--prepare-ahead=",
                                   "--prepare-ahead=x",
                                   "--prepare-ahead=1x",
                                   "--prepare-ahead=-1",
                                   "--prepare-ahead=33",
                                   "--prepare-ahead=99999999999999999999999",
                                   "--allow-chow",
                                   "--allow-chown=yes"}) {
        expect_case({look_alike,
                     {{"a.tex", DOS_TEXT}},
                     {"-fu", "a.tex", look_alike},
                     std::string("option '") + look_alike + "' illegal.\n",
                     1,
                     {}});
    }
}

// --prepare-ahead takes 0 to 32: the largest window is taken as any other
// (one past it is among the look-alikes above, refused with every file
// untouched).
TEST(driver, the_largest_window_is_taken) {
    expect_case({"--prepare-ahead=32",
                 {{"a.tex", DOS_TEXT}, {"b.tex", DOS_TEXT}},
                 {"--prepare-ahead=32", "-us", "a.tex", "b.tex"},
                 "a.tex:\tDOS text \na.tex\tdone.\nb.tex:\tDOS text \nb.tex\tdone.\n",
                 0,
                 {{"a.tex", UNIX_TEXT}, {"b.tex", UNIX_TEXT}}});
}

TEST(driver, help_and_version) {
    const e2e_case cases[] = {
        {"--help", {}, {"--help"}, help_screen(), 0, {}},
        {"--help among files and options does nothing else",
         {{"a.tex", DOS_TEXT}},
         {"-us", "a.tex", "--help", "-x"},
         help_screen(),
         0,
         {}},
        {"--help before an unknown long option", {}, {"--help", "--bogus"}, help_screen(), 0, {}},
        {"-? first wins over --help", {}, {"-?", "--help"}, usage_screen(), 1, {}},
        {"-? first wins over an unknown long option", {}, {"-?", "--bogus"}, usage_screen(), 1, {}},
        {"--version", {}, {"--version"}, version_screen(), 0, {}},
        {"--version after files",
         {{"a.tex", DOS_TEXT}},
         {"-us", "a.tex", "--version"},
         version_screen(),
         0,
         {}},
        {"the first of --version and --help acts",
         {},
         {"--version", "--help"},
         version_screen(),
         0,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// --require judges each file by its check pass: clean text of the required
// convention, or status 2. What is printed does not change.
TEST(driver, require_judges_every_kind_of_file) {
    // Twelve solo CRs: eight diagnostics and the notice in their place.
    const std::string solo_crs_on_lines = repeated(12, "x\ry\r\n");
    const std::string solo_crs_on_one_line = repeated(12, "x\r");
    const std::string diagnostics_on_lines =
        diagnostic_lines("a.tex", 1, 8, "solo CR(^M) detected ");
    const std::string diagnostics_on_one_line =
        repeated(8, diagnostic_lines("a.tex", 1, 1, "solo CR(^M) detected "));
    const std::string omitted = "....rest diagnosis message(s) omitted.\n";
    struct {
        const char* title;
        std::string contents;
        std::string output;  // with the file named a.tex
        int unix_status;     // under --require=unix
        int dos_status;      // under --require=dos
    } const cases[] = {
        {"unix text", UNIX_TEXT, "a.tex:\tunix text \n", 0, 2},
        {"DOS text", DOS_TEXT, "a.tex:\tDOS text \n", 2, 0},
        {"DOS text with a final ^Z", DOS_FROM_UNIX, "a.tex:\tDOS text \n", 2, 0},
        {"a final ^Z alone is DOS text", "abc\x1a", "a.tex:\tDOS text \n", 2, 0},
        {"mixed", MIXED_TEXT, "a.tex:\tmixed format or binary file\n\n", 2, 2},
        {"unix text with a final ^Z is mixed", "a\nb\n\x1a",
         "a.tex:\tmixed format or binary file\n\n", 2, 2},
        {"a solo CR in unix text", "a\rb\n",
         "a.tex(1)\tsolo CR(^M) detected \na.tex:\tunix text \n", 2, 2},
        {"a solo CR in DOS text", "a\rb\r\n",
         "a.tex(1)\tsolo CR(^M) detected \na.tex:\tDOS text \n", 2, 2},
        {"a ^Z in the middle", "a\n\x1a\x62\n",
         "a.tex(2)\tEOF(^Z) in the middle of file \na.tex:\tunix text \n", 2, 2},
        {"a NUL", std::string("a\n\0b\n", 5), "a.tex:\tbinary file\n\n", 2, 2},
        {"no line end", "abc", "", 0, 0},
        {"empty", "", "", 0, 0},
        {"diagnostics past the limit", solo_crs_on_lines,
         diagnostics_on_lines + omitted + "a.tex:\tDOS text \n", 2, 2},
        {"only solo CRs, past the limit: no classification line", solo_crs_on_one_line,
         diagnostics_on_one_line + omitted, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        expect_case({"--require=unix",
                     {{"a.tex", c.contents}},
                     {"--require=unix", "a.tex"},
                     c.output,
                     c.unix_status,
                     {}});
        expect_case({"--require=dos",
                     {{"a.tex", c.contents}},
                     {"--require=dos", "a.tex"},
                     c.output,
                     c.dos_status,
                     {}});
    }
}

TEST(driver, require_over_a_run) {
    const file_set files = {{"u.tex", UNIX_TEXT}, {"d.tex", DOS_TEXT}, {"m.tex", MIXED_TEXT}};
    const e2e_case cases[] = {
        {"one file not clean among clean ones",
         files,
         {"--require=unix", "u.tex", "d.tex", "u.tex"},
         "u.tex:\tunix text \nd.tex:\tDOS text \nu.tex:\tunix text \n",
         2,
         {}},
        {"all clean",
         files,
         {"u.tex", "--require=unix", "u.tex"},
         "u.tex:\tunix text \nu.tex:\tunix text \n",
         0,
         {}},
        {"after the files it still judges them",
         files,
         {"d.tex", "--require=dos"},
         "d.tex:\tDOS text \n",
         0,
         {}},
        {"the later --require wins",
         files,
         {"--require=dos", "d.tex", "--require=unix"},
         "d.tex:\tDOS text \n",
         2,
         {}},
        {"no files", {}, {"--require=unix"}, "", 0, {}},
        {"converted, and still not clean when it was read",
         files,
         {"-us", "--require=unix", "--", "d.tex"},
         "d.tex:\tDOS text \nd.tex\tdone.\n",
         2,
         {{"u.tex", UNIX_TEXT}, {"d.tex", UNIX_TEXT}, {"m.tex", MIXED_TEXT}}},
        {"a mixed file is left alone and not clean",
         files,
         {"-us", "--require=unix", "m.tex"},
         "m.tex:\tmixed format or binary file\n\n",
         2,
         {}},
        {"the files force mode converts are not judged",
         files,
         {"--require=unix", "u.tex", "-fu", "d.tex", "m.tex"},
         "u.tex:\tunix text \nd.tex\tdone.\nm.tex\tdone.\n",
         0,
         {{"u.tex", UNIX_TEXT}, {"d.tex", UNIX_TEXT}, {"m.tex", "a\nb\n"}}},
        {"a file checked before force mode is",
         files,
         {"--require=unix", "d.tex", "-fu", "m.tex"},
         "d.tex:\tDOS text \nm.tex\tdone.\n",
         2,
         {{"u.tex", UNIX_TEXT}, {"d.tex", DOS_TEXT}, {"m.tex", "a\nb\n"}}},
        {"a fatal error after a file that was not clean",
         files,
         {"--require=unix", "d.tex", "missing.tex", "u.tex"},
         "d.tex:\tDOS text \nmissing.tex\tfile open error \n",
         1,
         {}},
        {"-f without a direction after a file that was not clean",
         files,
         {"--require=unix", "d.tex", "-f", "u.tex"},
         "d.tex:\tDOS text \nspecify -d or -u with -f option.\n",
         1,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
    // The second try of a fixing commit hook finds the file clean.
    scratch_directory directory;
    directory.write("d.tex", DOS_TEXT);
    EXPECT_EQ(2, run_texeol(directory.path(), {"-us", "--require=unix", "--", "d.tex"}).status);
    EXPECT_EQ(0, run_texeol(directory.path(), {"-us", "--require=unix", "--", "d.tex"}).status);
}

// ---- Files prepared ahead -----------------------------------------------------

// The same run one file at a time and with files prepared ahead, in two
// directories laid out alike: everything printed, the status and every file
// must agree.
struct two_runs {
    run_result sequential;
    run_result ahead;
    file_set sequential_files;
    file_set ahead_files;
};

two_runs run_both_ways(const file_set& files, const std::vector<std::string>& arguments,
                       const char* window, void (*prepare)(const scratch_directory&) = nullptr) {
    two_runs runs;
    for (bool ahead : {false, true}) {
        scratch_directory directory;
        lay_out(directory, files);
        if (prepare != nullptr) {
            prepare(directory);
        }
        std::vector<std::string> with_window = {ahead ? window : "--prepare-ahead=0"};
        with_window.insert(with_window.end(), arguments.begin(), arguments.end());
        (ahead ? runs.ahead : runs.sequential) = run_texeol(directory.path(), with_window);
        (ahead ? runs.ahead_files : runs.sequential_files) = snapshot(directory);
    }
    return runs;
}

void expect_same_runs(const two_runs& runs) {
    EXPECT_EQ(visible(runs.sequential.output), visible(runs.ahead.output));
    EXPECT_EQ(runs.sequential.status, runs.ahead.status);
    EXPECT_TRUE(runs.sequential_files == runs.ahead_files) << "the files differ";
}

// A file reached twice, by its name or by another link to it, is never
// converted from text that its earlier turn replaced: a second DOS
// conversion escapes the ^Z the first one appended.
TEST(driver, a_file_named_twice_is_never_prepared_from_stale_text) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "Windows prepares no files ahead";
    }
    const std::string twice_to_dos = "a\r\n^^Z\x1a";
    struct {
        const char* title;
        std::vector<std::string> arguments;
        std::string output;
        file_set files_after;
    } const cases[] = {
        {"the same name twice",
         {"-fd", "a.tex", "a.tex"},
         "a.tex\tdone.\na.tex(2)\tan EOF is converted to ^^Z, \na.tex\tdone.\n",
         {{"a.tex", twice_to_dos}, {"b.tex", "a\n"}}},
        {"the same name, then another link to the old file",
         {"-fd", "a.tex", "./a.tex", "b.tex"},
         "a.tex\tdone.\n./a.tex(2)\tan EOF is converted to ^^Z, \n./a.tex\tdone.\n"
         "b.tex\tdone.\n",
         {{"a.tex", twice_to_dos}, {"b.tex", "a\r\n\x1a"}}},
        {"checked after its conversion",
         {"-ds", "a.tex", "-c", "a.tex"},
         "a.tex:\tunix text \na.tex\tdone.\na.tex:\tDOS text \n",
         {{"a.tex", "a\r\n\x1a"}, {"b.tex", "a\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        two_runs runs = run_both_ways(
            {{"a.tex", "a\n"}}, c.arguments, "--prepare-ahead=16",
            [](const scratch_directory& directory) {
                ASSERT_EQ(0, ::link(directory.at("a.tex").c_str(), directory.at("b.tex").c_str()));
            });
        EXPECT_EQ(visible(c.output), visible(runs.sequential.output));
        EXPECT_TRUE(c.files_after == runs.sequential_files) << "the run one at a time";
        expect_same_runs(runs);
    }
}

// 1,500 files with one in the middle that ends the run: a read-only file,
// or one that is missing. Every file before it is converted, every file
// after it is untouched, and nothing else is left in the directory.
TEST(driver, a_fatal_error_among_many_files_prepared_ahead) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "Windows prepares no files ahead";
    }
    const std::size_t COUNT = 1500;
    const std::size_t STRUCK = 700;
    auto name_of = [](std::size_t i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04zu.tex", i);
        return std::string(name);
    };
    file_set files;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < COUNT; ++i) {
        files[name_of(i)] = "line\r\n";
        names.push_back(name_of(i));
    }
    struct {
        const char* title;
        const char* option;
        void (*strike)(const scratch_directory&);
        std::string message;
    } const cases[] = {
        {"a read-only file", "-fu",
         [](const scratch_directory& directory) {
             ASSERT_EQ(0, ::chmod(directory.at("f0700.tex").c_str(), 0444));
         },
         "f0700.tex\terror occurs in replacing to new file.\n"},
        {"a missing file", "-su",
         [](const scratch_directory& directory) {
             ASSERT_EQ(0, ::unlink(directory.at("f0700.tex").c_str()));
         },
         "f0700.tex\tfile open error \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> arguments = {c.option};
        arguments.insert(arguments.end(), names.begin(), names.end());
        two_runs runs = run_both_ways(files, arguments, "--prepare-ahead=16", c.strike);
        expect_same_runs(runs);
        std::string expected;
        for (std::size_t i = 0; i < STRUCK; ++i) {
            if (std::string(c.option) == "-su") {
                expected += name_of(i) + ":\tDOS text \n";
            }
            expected += name_of(i) + "\tdone.\n";
        }
        EXPECT_TRUE(runs.ahead.output == expected + c.message)
            << visible(last_bytes(runs.ahead.output, 200));
        EXPECT_EQ(1, runs.ahead.status);
        std::size_t left = 0;
        for (std::size_t i = 0; i < COUNT; ++i) {
            auto found = runs.ahead_files.find(name_of(i));
            if (found == runs.ahead_files.end()) {
                continue;
            }
            ++left;
            EXPECT_EQ(i < STRUCK ? "line\n" : "line\r\n", found->second) << name_of(i);
        }
        EXPECT_EQ(runs.ahead_files.size(), left) << "files left beside the originals";
    }
}

// Files whose messages pass what a file prepared ahead may keep: each prints
// them once, in its turn. Two links to one file: the second is prepared from
// text that the first one's turn replaces, and nothing it kept, however
// much, may come out.
TEST(driver, files_whose_messages_pass_what_is_kept) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "Windows prepares no files ahead";
    }
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "x\ry\r\n";
    }
    struct {
        const char* title;
        void (*prepare)(const scratch_directory&);
    } const cases[] = {
        {"two files",
         [](const scratch_directory& directory) {
             directory.write("c.tex", directory.read("a.tex"));
         }},
        {"two links to one file",
         [](const scratch_directory& directory) {
             ASSERT_EQ(0, ::link(directory.at("a.tex").c_str(), directory.at("c.tex").c_str()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        two_runs runs = run_both_ways({{"a.tex", text}}, {"-pus", "a.tex", "c.tex"},
                                      "--prepare-ahead=16", c.prepare);
        expect_same_runs(runs);
        // Per file: the check's 5,000 lines and its class, the conversion's
        // 5,000 and "done.".
        EXPECT_EQ(20004, std::count(runs.ahead.output.begin(), runs.ahead.output.end(), '\n'));
    }
}

// While no rename waits to be made durable, a checked file's lines go out
// in its turn: a later FIFO that the run waits on does not hold them back.
TEST(driver, checked_files_print_at_once_while_no_rename_waits) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "Windows prepares no files ahead";
    }
    scratch_directory directory;
    // About 40 KB of messages: more than standard output's buffer, less
    // than a file prepared ahead may keep.
    std::string text;
    std::string expected;
    for (int i = 1; i <= 1000; ++i) {
        text += "x\ry\r\n";
        expected += "big.tex(" + std::to_string(i) + ")\tsolo CR(^M) detected \n";
    }
    expected += "big.tex:\tDOS text \nfifo:\tunix text \n";
    directory.write("big.tex", text);
    const std::string fifo = directory.at("fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
    running_texeol run =
        start_texeol(directory.path(), {"--prepare-ahead=16", "-up", "big.tex", "fifo"});
    std::string seen;
    for (int tries = 0; tries < 500 && seen.size() < 16384; ++tries) {
        struct pollfd ready = {run.output, POLLIN, 0};
        if (::poll(&ready, 1, 10) == 1) {
            char part[4096];
            ssize_t count = ::read(run.output, part, sizeof part);
            if (count <= 0) {
                break;
            }
            seen.append(part, static_cast<std::size_t>(count));
        }
    }
    EXPECT_GE(seen.size(), 16384u) << "big.tex's lines were held back";
    // Now the run may read the FIFO.
    int fd = -1;
    for (int tries = 0; tries < 500 && fd < 0; ++tries) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) {
            ::usleep(10000);
        }
    }
    ASSERT_LE(0, fd) << "the run never opened the FIFO";
    EXPECT_EQ(2, ::write(fd, "a\n", 2));
    ::close(fd);
    run_result rest = run.finish();
    EXPECT_EQ(visible(expected), visible(seen + rest.output));
    EXPECT_EQ(0, rest.status);
}

std::vector<std::string> numbered_names(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];  // room for the digits of any size_t
        std::snprintf(name, sizeof name, "f%04zu.tex", i);
        names.push_back(name);
    }
    return names;
}

// What `option` makes of every file named: all converted from `before` to
// `after`, each with "done.".
void expect_all_converted(const run_result& result, const scratch_directory& directory,
                          const std::vector<std::string>& names, const std::string& after) {
    std::string expected;
    for (const std::string& name : names) {
        expected += name + "\tdone.\n";
    }
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(result.output == expected)
        << visible(result.output.substr(0, std::min<std::size_t>(result.output.size(), 400)));
    for (const std::string& name : names) {
        ASSERT_EQ(after, directory.read(name)) << name;
    }
    EXPECT_EQ(names.size(), directory.list().size()) << "files left beside the originals";
}

// With few descriptors to be had, the files prepared ahead must not take
// those that the file in its turn needs: the run does what the run one file
// at a time does.
TEST(driver, files_prepared_ahead_within_the_descriptor_limit) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "Windows prepares no files ahead";
    }
    const std::vector<std::string> names = numbered_names(700);
    scratch_directory directory;
    for (const std::string& name : names) {
        directory.write(name, "line\r\n");
    }
    std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -n 32 && exec \"$@\"", "sh"};
    for (const std::string& word : texeol_command()) {
        command.push_back(word);
    }
    command.insert(command.end(), {"--prepare-ahead=16", "-fu"});
    command.insert(command.end(), names.begin(), names.end());
    expect_all_converted(run_command(directory.path(), command), directory, names, "line\n");
}

// A file system with room for about four new texts beside the old ones: the
// files prepared ahead must not take the room that the file in its turn
// needs.
TEST(driver, files_prepared_ahead_on_a_nearly_full_file_system) {
    if (runs_windows_build() || ::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    scratch_directory directory;
    // 40 files of five pages each, in 44 pages.
    if (::mount("tmpfs", directory.path().c_str(), "tmpfs", 0, "size=880k,mode=0755") != 0) {
        GTEST_SKIP() << "no tmpfs could be mounted";
    }
    const std::vector<std::string> names = numbered_names(40);
    std::string dos_text;
    std::string unix_text;
    while (dos_text.size() + 17 <= 20480) {
        dos_text += "0123456789abcde\r\n";
        unix_text += "0123456789abcde\n";
    }
    for (const std::string& name : names) {
        directory.write(name, dos_text);
    }
    std::vector<std::string> arguments = {"--prepare-ahead=16", "-fu"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    run_result result = run_texeol(directory.path(), arguments);
    expect_all_converted(result, directory, names, unix_text);
    ::umount2(directory.path().c_str(), MNT_DETACH);
}

// The run ends at its first file: a later FIFO keeps its data for its next
// reader, and a later file's access time has not moved, as in the run one
// file at a time, which never reached them.
TEST(driver, a_run_that_ends_at_once_leaves_later_files_unread) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "Windows prepares no files ahead";
    }
    scratch_directory directory;
    directory.write("b.tex", "a\r\n");
    const struct timespec long_ago[2] = {{1000000000, 0}, {UTIME_OMIT, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, directory.at("b.tex").c_str(), long_ago, 0));
    const std::string fifo = directory.at("fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
    std::thread writer([&fifo] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            EXPECT_EQ(5, ::write(fd, "data\n", 5));
            ::close(fd);
        }
    });
    run_result result =
        run_texeol(directory.path(), {"--prepare-ahead=16", "-us", "missing.tex", "b.tex", "fifo"});
    EXPECT_EQ("missing.tex\tfile open error \n", result.output);
    EXPECT_EQ(1, result.status);
    // The FIFO's next reader: the writer meets it only now.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_LE(0, fd);
    std::string data;
    for (int tries = 0; tries < 200 && data.size() < 5; ++tries) {
        char part[16];
        ssize_t count = ::read(fd, part, sizeof part);
        if (count > 0) {
            data.append(part, static_cast<std::size_t>(count));
        } else {
            ::usleep(10000);
        }
    }
    ::close(fd);
    writer.join();
    EXPECT_EQ("data\n", data) << "the FIFO was read";
    struct stat status;
    ASSERT_EQ(0, ::stat(directory.at("b.tex").c_str(), &status));
    EXPECT_EQ(1000000000, status.st_atim.tv_sec) << "b.tex was read";
}

// The other half: a file checked ahead of its turn, without moving its
// access time, has it moved in its turn, as the run one file at a time
// moves it by reading the file.
TEST(driver, a_file_checked_ahead_has_its_access_time_moved_in_its_turn) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "Windows prepares no files ahead";
    }
    scratch_directory directory;
    directory.write("a.tex", "a\r\n");
    directory.write("b.tex", "b\n");
    const struct timespec long_ago[2] = {{1000000000, 0}, {UTIME_OMIT, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, directory.at("b.tex").c_str(), long_ago, 0));
    run_result result =
        run_texeol(directory.path(), {"--prepare-ahead=16", "-us", "a.tex", "b.tex"});
    EXPECT_EQ("a.tex:\tDOS text \na.tex\tdone.\nb.tex:\tunix text \n", result.output);
    EXPECT_EQ(0, result.status);
    struct stat status;
    ASSERT_EQ(0, ::stat(directory.at("b.tex").c_str(), &status));
    if (status.st_atim.tv_sec == 1000000000) {
        // Where a read moves no access time at all (a noatime mount), there
        // is nothing to see.
        EXPECT_EQ("b\n", directory.read("b.tex"));
        ASSERT_EQ(0, ::stat(directory.at("b.tex").c_str(), &status));
        if (status.st_atim.tv_sec == 1000000000) {
            GTEST_SKIP() << "reading moves no access time on " << directory.path();
        }
        ADD_FAILURE() << "b.tex's access time was not moved in its turn";
    }
}

// ---- The order of flushes, renames and "done." lines, as strace sees it ------

bool is_temporary_name(const std::string& name) {
    return name.rfind("texeol-", 0) == 0;
}

// One new text as the trace follows it, from its file's creation to its
// rename.
struct traced_text {
    std::string temporary_name;
    std::string directory;  // the path it was made in, as opened
    std::uint64_t directory_device = 0;
    std::uint64_t directory_inode = 0;
    std::size_t last_write = 0;  // where the last write to it ended
    bool written = false;
    std::vector<std::pair<std::size_t, std::size_t>> flushes;  // start, end
    std::string target;
    std::size_t rename_start = 0;
    std::size_t rename_end = 0;
};

struct traced_run {
    std::vector<traced_text> texts;
    std::size_t file_system_flushes = 0;  // syncfs calls that succeeded
    // A directory's fsync, or a flush of a whole file system whose flush
    // commits the renames made on it: where it started and ended, and the
    // directory it was of (the file system's root for a whole one).
    struct rename_commit {
        std::size_t start = 0;
        std::size_t end = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;  // 0 for a whole file system
    };
    std::vector<rename_commit> rename_commits;
    std::map<std::string, std::size_t> done_written;  // file name: its write to stdout
    std::size_t done_lines = 0;
    std::size_t failed_flush = SIZE_MAX;  // where the first failed flush started
    std::vector<std::size_t> renames;
};

// The calls in the order their descriptors change hands: a descriptor is
// released when its close starts and taken when its open returns, which may
// come before another thread's close has returned.
std::vector<traced_call> in_descriptor_order(std::vector<traced_call> calls) {
    auto position = [](const traced_call& call) {
        return call.name == "open" || call.name == "openat" ? call.end : call.start;
    };
    std::stable_sort(calls.begin(), calls.end(), [&position](const auto& a, const auto& b) {
        return position(a) < position(b);
    });
    return calls;
}

// The path a call opened, joined to the directory its descriptor names.
std::string opened_path(const traced_call& call, const std::map<std::string, std::string>& paths) {
    std::string name = call.strings.empty() ? "" : call.strings.back();
    auto directory = paths.find(call.first_argument);
    if (call.name != "openat" || directory == paths.end() || (!name.empty() && name[0] == '/')) {
        return name;
    }
    std::string path = directory->second + "/" + name;
    while (path.size() > 2 && path.compare(path.size() - 2, 2, "/.") == 0) {
        path.resize(path.size() - 2);
    }
    return path;
}

std::string full_path(const std::string& base, const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : base + "/" + path;
}

// The device of `path`, relative to the run's directory `base`: the file
// system a text or a flush lies on. 0 when it is gone.
std::uint64_t device_of(const std::string& base, const std::string& path) {
    struct stat facts {};
    return ::stat(full_path(base, path).c_str(), &facts) == 0 ? facts.st_dev : 0;
}

std::uint64_t inode_of(const std::string& base, const std::string& path) {
    struct stat facts {};
    return ::stat(full_path(base, path).c_str(), &facts) == 0 ? facts.st_ino : 0;
}

// Whether a syncfs of the file system at `path` commits its renames to the
// disk: ext2/3/4, XFS and btrfs write every dirty inode and force their
// journal or log; FUSE, NFS and tmpfs make no such promise.
bool syncfs_commits_renames(const std::string& base, const std::string& path) {
    struct statfs facts {};
    if (::statfs(full_path(base, path).c_str(), &facts) != 0) {
        return false;
    }
    return facts.f_type == 0xEF53 || facts.f_type == 0x58465342 ||
           facts.f_type == static_cast<decltype(facts.f_type)>(0x9123683E);
}

// What the trace of a run in `base` shows of its new texts, flushes,
// renames and "done." lines. A syncfs covers the texts on its own file
// system only.
traced_run follow_trace(const std::vector<traced_call>& traced, const std::string& base) {
    std::vector<traced_call> calls = in_descriptor_order(traced);
    traced_run run;
    std::map<std::string, std::size_t> text_on;          // descriptor: its new text
    std::set<std::string> directories;                   // descriptors of directories
    std::map<std::string, std::string> directory_paths;  // descriptor: the path opened
    auto text_by_name = [&run](const std::string& name) -> traced_text* {
        for (traced_text& text : run.texts) {
            if (text.temporary_name == name) {
                return &text;
            }
        }
        return nullptr;
    };
    for (const traced_call& call : calls) {
        std::string result = std::to_string(call.result);
        const std::string& fd = call.first_argument;
        bool flush = call.name == "fsync" || call.name == "fdatasync" || call.name == "syncfs";
        // A system without syncfs flushes nothing by it: not a failed flush.
        bool missing = call.line.find("ENOSYS") != std::string::npos;
        if (flush && call.result < 0 && !missing && run.failed_flush == SIZE_MAX) {
            run.failed_flush = call.start;
        }
        if ((call.name == "openat" || call.name == "open") && call.result >= 0) {
            text_on.erase(result);
            directories.erase(result);
            std::string path = opened_path(call, directory_paths);
            directory_paths.erase(result);
            if (call.line.find("O_DIRECTORY") != std::string::npos) {
                directories.insert(result);
                directory_paths[result] = path;
            } else if (call.line.find("O_TMPFILE") != std::string::npos ||
                       (!call.strings.empty() && is_temporary_name(call.strings.back()))) {
                run.texts.push_back({});
                if (call.line.find("O_TMPFILE") == std::string::npos) {
                    run.texts.back().temporary_name = call.strings.back();
                    std::size_t slash = path.rfind('/');
                    run.texts.back().directory =
                        slash == std::string::npos ? "." : path.substr(0, slash);
                } else {
                    run.texts.back().directory = path;
                }
                run.texts.back().directory_device = device_of(base, run.texts.back().directory);
                run.texts.back().directory_inode = inode_of(base, run.texts.back().directory);
                text_on[result] = run.texts.size() - 1;
            }
        } else if (call.name == "linkat" && call.result == 0 && call.strings.size() == 2) {
            std::string from = call.strings[0].empty() ? fd : call.strings[0];
            const std::string proc = "/proc/self/fd/";
            if (from.rfind(proc, 0) == 0) {
                from = from.substr(proc.size());
            }
            if (text_on.count(from) != 0) {
                run.texts[text_on[from]].temporary_name = call.strings[1];
            }
        } else if (call.name == "write" && fd == "1") {
            std::string output = call.strings.empty() ? "" : call.strings[0];
            for (std::size_t at = output.find("\\tdone.\\n"); at != std::string::npos;
                 at = output.find("\\tdone.\\n", at + 1)) {
                std::size_t line_start = output.rfind("\\n", at);
                line_start = line_start == std::string::npos ? 0 : line_start + 2;
                std::string name = output.substr(line_start, at - line_start);
                run.done_written.emplace(name, call.start);  // the first
                ++run.done_lines;
            }
        } else if (call.name == "write" && text_on.count(fd) != 0 && call.result > 0) {
            traced_text& text = run.texts[text_on[fd]];
            text.last_write = call.end;
            text.written = true;
        } else if ((call.name == "fsync" || call.name == "fdatasync") && call.result == 0) {
            if (text_on.count(fd) != 0) {
                run.texts[text_on[fd]].flushes.push_back({call.start, call.end});
            } else if (directories.count(fd) != 0) {
                const std::string& path = directory_paths[fd];
                run.rename_commits.push_back(
                    {call.start, call.end, device_of(base, path), inode_of(base, path)});
            }
        } else if (call.name == "syncfs" && call.result == 0) {
            ++run.file_system_flushes;
            auto flushed = directory_paths.find(fd);
            std::uint64_t device =
                flushed == directory_paths.end() ? 0 : device_of(base, flushed->second);
            for (traced_text& text : run.texts) {
                if (device != 0 && text.directory_device == device) {
                    text.flushes.push_back({call.start, call.end});
                }
            }
            if (device != 0 && syncfs_commits_renames(base, flushed->second)) {
                run.rename_commits.push_back({call.start, call.end, device, 0});
            }
        } else if (call.name.rfind("rename", 0) == 0) {
            run.renames.push_back(call.start);
            traced_text* text = call.strings.size() == 2 ? text_by_name(call.strings[0]) : nullptr;
            if (text != nullptr && call.result == 0) {
                // The name the file was given, as its "done." line says it.
                text->target = text->directory == "." ? call.strings[1]
                                                      : text->directory + "/" + call.strings[1];
                text->rename_start = call.start;
                text->rename_end = call.end;
            }
        } else if (call.name == "close") {
            text_on.erase(fd);
            directories.erase(fd);
            directory_paths.erase(fd);
        }
    }
    return run;
}

// Every renamed text was flushed after its last write and before its
// rename; its directory, or its whole file system where that flush commits
// renames, was forced to the disk after the rename and before its "done."
// went out; nothing was renamed after a flush failed.
void expect_durable_order(const traced_run& run, std::size_t expected_renames) {
    std::size_t renamed = 0;
    for (const traced_text& text : run.texts) {
        if (text.target.empty()) {
            continue;
        }
        ++renamed;
        SCOPED_TRACE(text.target);
        EXPECT_TRUE(text.written);
        EXPECT_TRUE(std::any_of(text.flushes.begin(), text.flushes.end(), [&text](auto flush) {
            return flush.first > text.last_write && flush.second < text.rename_start;
        })) << "no flush between its last write and its rename";
        auto done = run.done_written.find(text.target);
        if (done == run.done_written.end()) {
            continue;  // the run ended before its "done."
        }
        EXPECT_TRUE(
            std::any_of(run.rename_commits.begin(), run.rename_commits.end(),
                        [&text, &done](const traced_run::rename_commit& commit) {
                            return commit.start > text.rename_end && commit.end < done->second &&
                                   commit.device == text.directory_device &&
                                   (commit.inode == 0 || commit.inode == text.directory_inode);
                        }))
            << "neither its directory's fsync nor its file system's flush between its rename and "
               "its \"done.\"";
    }
    EXPECT_EQ(expected_renames, renamed);
    for (const auto& done : run.done_written) {
        const std::string& name = done.first;
        EXPECT_TRUE(std::any_of(run.texts.begin(), run.texts.end(),
                                [&name](const traced_text& t) { return t.target == name; }))
            << name << ": \"done.\" without a rename";
    }
    for (std::size_t rename : run.renames) {
        EXPECT_LT(rename, run.failed_flush) << "a rename after a failed flush";
    }
}

// `arguments` run in `directory` under strace, its output on a terminal so
// that the trace shows where each "done." goes out, with `inject` (strace's
// fault injection) when given and under a limit of `descriptors` when not
// 0: its status and what its trace shows.
std::pair<int, traced_run> trace_run(const scratch_directory& directory,
                                     const std::vector<std::string>& arguments,
                                     const std::string& inject, long descriptors = 0) {
    scratch_directory logs;
    strace_plan strace;
    strace.expressions = {
        "trace=open,openat,linkat,rename,renameat,renameat2,write,fsync,fdatasync,syncfs,"
        "close"};
    if (!inject.empty()) {
        strace.expressions.push_back(inject);
    }
    strace.log = strace_plan::ONE_LOG;
    strace.log_path = logs.at("trace");
    strace.string_limit = 65536;
    // On a terminal every message is written as it comes.
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_LE(0, terminal);
    EXPECT_EQ(0, ::grantpt(terminal));
    EXPECT_EQ(0, ::unlockpt(terminal));
    run_options options;
    options.output_path = ::ptsname(terminal);
    if (descriptors > 0) {
        // A group grows past the window only as far as free descriptors
        // allow: a limit keeps it to the window. It is set above the
        // descriptors the run inherits beside the standard three, so that
        // as many are free under any harness.
        options.wrapper = {"/bin/sh", "-c",
                           "ulimit -n $((" + std::to_string(descriptors) +
                               " + $(ls /proc/$$/fd | wc -l) - 3)) && exec \"$@\"",
                           "sh"};
    }
    run_result result = run_texeol(directory.path(), arguments, under_strace(strace, options));
    ::close(terminal);
    return {result.status, follow_trace(read_trace(logs.read("trace")), directory.path())};
}

// A conversion of twenty files, a checked-only one among them, recorded in
// every way the run can go: one file at a time; one and sixteen files ahead
// with groups kept to the window by a descriptor limit (the second group's
// flush then commits the first group's renames); a group that grows past
// the window to hold every file; and with the flush failing, a group's and
// a single file's. With eighteen files the second group is a single text
// flushed on its own, which covers no rename of the first.
TEST(strace_order, flush_before_rename_before_directory_sync_before_done) {
    if (reruns_the_tables()) {
        GTEST_SKIP() << "each mode is chosen here";
    }
    if (std::string reason = why_strace_cannot_run(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    // Sixteen files ahead need 144 descriptors free, one ahead 24: these
    // (free besides the standard three and whatever the run inherits)
    // leave three for old texts waiting to be let go of and none for a
    // group past the window.
    constexpr long SIXTEEN_AHEAD = 150;
    constexpr long ONE_AHEAD = 30;
    constexpr std::size_t UNTOLD = SIZE_MAX;
    struct {
        const char* title;
        const char* window;
        long descriptors;    // the limit, 0 for none
        std::string inject;  // strace's fault injection, or empty
        int status;
        std::size_t renames;
        std::size_t done;
        std::size_t files;
        // How many directories' fsyncs and flushes of a whole file system
        // the run makes, where that is told: a group whose renames the next
        // group's flush commits needs no directory's fsync.
        std::size_t directory_fsyncs;
        std::size_t file_system_flushes;
    } const modes[] = {
        {"one file at a time", "--prepare-ahead=0", 0, "", 0, 19, 19, 20, 19, 0},
        {"one file ahead", "--prepare-ahead=1", ONE_AHEAD, "", 0, 19, 19, 20, 19, 0},
        {"sixteen files ahead", "--prepare-ahead=16", SIXTEEN_AHEAD, "", 0, 19, 19, 20, 1, 2},
        {"a group grown past the window", "--prepare-ahead=16", 0, "", 0, 19, 19, 20, 1, 1},
        {"one file ahead, its group grown", "--prepare-ahead=1", 0, "", 0, 19, 19, 20, 1, 1},
        // Its flush is the file's own: the first group's renames get a
        // flush of their file system of their own.
        {"the next group flushes its one text alone", "--prepare-ahead=16", SIXTEEN_AHEAD, "", 0,
         17, 17, 18, 1, 2},
        {"the group's syncfs fails", "--prepare-ahead=16", 0, "inject=syncfs:error=EIO", 1, 0, 0,
         20, UNTOLD, UNTOLD},
        // The first group's renames are made, but the file system that
        // holds them has failed: none of them is done.
        {"the next group's syncfs fails", "--prepare-ahead=16", SIXTEEN_AHEAD,
         "inject=syncfs:error=EIO:when=2", 1, 16, 0, 20, UNTOLD, UNTOLD},
        // The flush made for them when the next group flushes no file
        // system whole fails: none of them is done, nothing more renamed.
        {"the flush for the renames left waiting fails", "--prepare-ahead=16", SIXTEEN_AHEAD,
         "inject=syncfs:error=EIO:when=2", 1, 16, 0, 18, UNTOLD, UNTOLD},
        {"no syncfs on this system", "--prepare-ahead=16", 0, "inject=syncfs:error=ENOSYS", 0, 19,
         19, 20, UNTOLD, UNTOLD},
        {"a file's own flush fails", "--prepare-ahead=0", 0, "inject=fsync:error=EIO:when=3", 1, 1,
         1, 20, UNTOLD, UNTOLD},
        {"a file's own flush fails, ahead", "--prepare-ahead=1", ONE_AHEAD,
         "inject=fsync:error=EIO:when=3", 1, 1, 1, 20, UNTOLD, UNTOLD},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.title);
        const std::vector<std::string> names = numbered_names(mode.files);
        scratch_directory directory;
        for (const std::string& name : names) {
            directory.write(name, name == "f0005.tex" ? "unix\n" : "dos\r\n");
        }
        std::vector<std::string> arguments = {mode.window, "-us"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        auto [status, run] = trace_run(directory, arguments, mode.inject, mode.descriptors);
        EXPECT_EQ(mode.status, status);
        expect_durable_order(run, mode.renames);
        EXPECT_EQ(mode.status != 0, run.failed_flush != SIZE_MAX);
        EXPECT_EQ(mode.done, run.done_written.size());
        EXPECT_EQ(mode.done, run.done_lines);
        if (mode.directory_fsyncs != UNTOLD) {
            EXPECT_EQ(mode.directory_fsyncs,
                      std::count_if(run.rename_commits.begin(), run.rename_commits.end(),
                                    [](const auto& commit) { return commit.inode != 0; }));
            EXPECT_EQ(mode.file_system_flushes, run.file_system_flushes);
        }
    }
}

// Groups whose files alternate between two file systems, the run's own and
// a tmpfs mounted in it: each file system's new texts are flushed by that
// file system's own rule before any of their renames, and a flush of one
// covers nothing on the other, neither texts nor renames.
TEST(strace_order, a_group_on_two_file_systems_flushes_each) {
    if (reruns_the_tables()) {
        GTEST_SKIP() << "the window is chosen here";
    }
    if (std::string reason = why_strace_cannot_run(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a second file system needs root";
    }
    scratch_directory directory;
    directory.make_directory("disk");
    directory.make_directory("memory");
    const std::string mount_point = directory.at("memory");
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
        GTEST_SKIP() << "no tmpfs could be mounted";
    }
    std::vector<std::string> arguments = {"--prepare-ahead=4", "-us"};
    for (const char* name : {"a.tex", "b.tex", "c.tex", "d.tex"}) {
        for (const char* place : {"disk/", "memory/"}) {
            arguments.push_back(place + std::string(name));
            directory.write(arguments.back(), "dos\r\n");
        }
    }
    auto [status, run] = trace_run(directory, arguments, "");
    ::umount2(mount_point.c_str(), MNT_DETACH);
    EXPECT_EQ(0, status);
    expect_durable_order(run, 8);
    EXPECT_EQ(8u, run.done_lines);
}

// No thread can be made: the run goes one file at a time and does all that
// the run one file at a time does.
TEST(strace_injected, no_worker_thread_to_be_had) {
    if (reruns_the_tables()) {
        GTEST_SKIP() << "the window is chosen here";
    }
    if (std::string reason = why_strace_cannot_run(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::vector<std::string> names = numbered_names(40);
    scratch_directory directory;
    for (const std::string& name : names) {
        directory.write(name, "line\r\n");
    }
    std::vector<std::string> arguments = {"--prepare-ahead=16", "-fu"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    expect_all_converted(
        run_texeol(directory.path(), arguments,
                   under_strace({.expressions = {"trace=clone,clone3",
                                                 "inject=clone,clone3:error=EAGAIN"}})),
        directory, names, "line\n");
}

}  // namespace
