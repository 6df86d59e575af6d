// What only the Windows build has, run under wine: '\' in names, the
// start-up's splitting and wildcard expansion, read-only files, and
// double-byte file names under the Japanese code page.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/e2e_case.h"
#include "support/run_texeol.h"
#include "support/screens.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

const std::string UNIX_TEXT = "a\nb\n";
const std::string DOS_TEXT = "a\r\nb\r\n";
const std::string DOS_FROM_UNIX = "a\r\nb\r\n\x1a";

// A Windows program run the way texeol.exe is (under wine).
std::vector<std::string> windows_command(const std::vector<std::string>& words) {
    std::vector<std::string> command = texeol_command();
    command.pop_back();
    command.insert(command.end(), words.begin(), words.end());
    return command;
}

// Runs texeol.exe with `command_tail` as the command line's text exactly as
// typed, quotes included, through a batch file that cmd runs.
run_result run_typed(const std::string& directory, const std::string& command_tail,
                     const run_options& options = {}) {
    scratch_directory batch_directory;
    std::string line = "@";  // not echoed
    line += program_path_as_received();
    line += " ";
    line += command_tail;
    line += "\r\n";
    batch_directory.write("run.bat", line);
    return run_command(directory,
                       windows_command({"cmd", "/c", windows_path(batch_directory.at("run.bat"))}),
                       options);
}

void expect_outcome(const char* title, const run_result& result, const std::string& output,
                    int status, const scratch_directory& directory, const file_set& files_after) {
    SCOPED_TRACE(title);
    EXPECT_EQ(visible(output), visible(result.output));
    EXPECT_EQ(status, result.status);
    EXPECT_EQ(files_after, snapshot(directory));
}

// An end-to-end case whose output is given as the Windows build prints it.
void expect_windows_case(const e2e_case& c) {
    scratch_directory directory;
    lay_out(directory, c.files);
    expect_outcome(c.title, run_texeol(directory.path(), c.arguments), c.output, c.status,
                   directory, c.files_after.empty() ? c.files : c.files_after);
}

// A command line typed as it stands; it changes no file.
struct typed_case {
    const char* title;
    file_set files;
    std::string command_tail;
    std::string output;
    int status;
};

void expect_typed_case(const typed_case& c) {
    scratch_directory directory;
    lay_out(directory, c.files);
    expect_outcome(c.title, run_typed(directory.path(), c.command_tail), c.output, c.status,
                   directory, c.files);
}

TEST(platform_win32, names_are_written_with_backslashes) {
    const e2e_case cases[] = {
        {"sub/ch1.tex is sub\\ch1.tex, converted in place",
         {{"sub/ch1.tex", UNIX_TEXT}},
         {"-sd", "sub/ch1.tex"},
         "sub\\ch1.tex:\tunix text \r\nsub\\ch1.tex\tdone.\r\n",
         0,
         {{"sub/ch1.tex", DOS_FROM_UNIX}}},
        {"two levels down, under -f",
         {{"sub/deeper/ch1.tex", DOS_TEXT}},
         {"-fu", "sub/deeper/ch1.tex"},
         "sub\\deeper\\ch1.tex\tdone.\r\n",
         0,
         {{"sub/deeper/ch1.tex", UNIX_TEXT}}},
    };
    for (const e2e_case& c : cases) {
        expect_windows_case(c);
    }
}

// The start-up expands an unquoted pattern into the ordinary files that
// match it, each named by the pattern's directory part as typed.
TEST(platform_win32, wildcards_are_expanded_by_the_start_up) {
    const file_set files = {
        {"ch1.tex", UNIX_TEXT},    {"ch2.tex", DOS_TEXT},      {"notes.txt", UNIX_TEXT},
        {"sub/ch3.tex", DOS_TEXT}, {"sub/ch4.tex", UNIX_TEXT}, {"sub/part.tex/x", UNIX_TEXT},
    };
    const typed_case cases[] = {
        {"*.tex, in the order the directory search gives", files, "*.tex",
         "ch1.tex:\tunix text \r\nch2.tex:\tDOS text \r\n", 0},
        {"sub/*.tex keeps the directory as typed; directories never match", files, "sub/*.tex",
         "sub\\ch3.tex:\tDOS text \r\nsub\\ch4.tex:\tunix text \r\n", 0},
        {"a ? pattern", files, "ch?.tex notes.tx?",
         "ch1.tex:\tunix text \r\nch2.tex:\tDOS text \r\nnotes.txt:\tunix text \r\n", 0},
        {"a pattern that matches nothing is passed on unchanged", files, "none*.tex ch1.tex",
         "none*.tex\tfile open error \r\n", 1},
        {"a quoted pattern is never expanded", files, "\"*.tex\"", "*.tex\tfile open error \r\n",
         1},
        {"nor one with an escaped quote", files, "\\\"*.tex", "\"*.tex\tfile open error \r\n", 1},
    };
    for (const typed_case& c : cases) {
        expect_typed_case(c);
    }
}

// Names the start-up's expansion yields are read as any argument is: one
// that begins with '-' holds letters or a long option, unless a lone "--"
// stands before the pattern.
TEST(platform_win32, expanded_names_and_the_end_of_the_options) {
    const file_set dash_file = {{"-x.tex", UNIX_TEXT}};
    const file_set long_option_file = {{"--x.tex", UNIX_TEXT}};
    const typed_case cases[] = {
        {"a name beginning with '-' is letters", dash_file, "*.tex",
         "option 'x' illegal.\r\noption '.' illegal.\r\noption 'e' illegal.\r\n"
         "option 'x' illegal.\r\n",
         0},
        {"-- before the pattern makes it a name", dash_file, "-- *.tex", "-x.tex:\tunix text \r\n",
         0},
        {"a name beginning with -- is a long option", long_option_file, "*.tex",
         "option '--x.tex' illegal.\r\n", 1},
        {"-- before the pattern makes that a name too", long_option_file, "--require=dos -- *.tex",
         "--x.tex:\tunix text \r\n", 2},
        {"quoted -? first wins over --help", {}, "\"-?\" --help", as_printed(usage_screen()), 1},
        {"--help", {}, "--help", as_printed(help_screen()), 0},
    };
    for (const typed_case& c : cases) {
        expect_typed_case(c);
    }
}

TEST(platform_win32, quotes_and_the_usage_request) {
    const file_set dash_file = {{"-x", UNIX_TEXT}};
    const typed_case cases[] = {
        {"unquoted -? matching a file is that file's name", dash_file, "-?",
         "option 'x' illegal.\r\n", 0},
        {"quoted -? always brings the usage screen", dash_file, "\"-?\" -x",
         as_printed(usage_screen()), 1},
        {"unquoted -? matching nothing brings it too", {}, "-?", as_printed(usage_screen()), 1},
        {"blanks inside quotes; the closing quote ends the argument",
         {{"c d", UNIX_TEXT}, {"e", DOS_TEXT}},
         "\"c d\"e",
         "c d:\tunix text \r\ne:\tDOS text \r\n",
         0},
        {"a quote inside an unquoted argument ends it",
         {{"a", UNIX_TEXT}, {"b", DOS_TEXT}},
         "a\"b",
         "a:\tunix text \r\nb:\tDOS text \r\n",
         0},
        {"an empty quoted argument is an empty file name", {}, "\"\"", "\tfile open error \r\n", 1},
    };
    for (const typed_case& c : cases) {
        expect_typed_case(c);
    }
}

TEST(platform_win32, a_read_only_file_is_refused) {
    scratch_directory directory;
    directory.write("a.tex", "a\rb\r\n");
    directory.write("b.tex", "x\r\n");
    ASSERT_EQ(0, run_command(directory.path(), windows_command({"attrib", "+r", "a.tex"})).status);
    run_result result = run_texeol(directory.path(), {"-fu", "a.tex", "b.tex"});
    EXPECT_EQ(visible("a.tex(1)\tsolo  CR(^M) detected \r\n"
                      "a.tex\terror occurs in replacing to new file.\r\n"),
              visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ((file_set{{"a.tex", "a\rb\r\n"}, {"b.tex", "x\r\n"}}), snapshot(directory));
}

// What a run printed up to and including `text`, read as it comes, or all
// of it when it ended before.
std::string read_through(const running_texeol& run, const std::string& text) {
    std::string read;
    char byte;
    while (read.find(text) == std::string::npos && ::read(run.output, &byte, 1) == 1) {
        read += byte;
    }
    return read;
}

// Another process holds the file open for writing. Sharing it, it lets
// texeol read the file but not hold it against writers, so the conversion
// is refused before it begins (no solo CR is reported by a conversion
// pass); sharing nothing, it lets texeol not even open it. Either way the
// system says "Permission denied", and the file keeps its text.
TEST(platform_win32, a_file_another_process_holds_for_writing_is_refused) {
    const std::string TEXT = "a\rb\r\n";
    const struct {
        const char* sharing;
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {"shared",
         {"--format=gnu", "-fu", "a.tex"},
         "a.tex: error: not replaced: Permission denied\r\n"},
        {"shared",
         {"-us", "a.tex"},
         "a.tex(1)\tsolo CR(^M) detected \r\na.tex:\tDOS text \r\n"
         "a.tex\terror occurs in replacing to new file.\r\n"},
        {"exclusive",
         {"--format=gnu", "-us", "a.tex"},
         "a.tex: error: cannot open: Permission denied\r\n"},
        {"exclusive", {"-fu", "a.tex"}, "a.tex\tfile open error \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sharing) + " " + c.arguments.front());
        scratch_directory directory;
        directory.write("a.tex", TEXT);
        running_texeol holder = start_command(
            directory.path(), windows_command({WINDOWS_HOLDER, "a.tex", "release", c.sharing}));
        const std::string held = read_through(holder, "held");
        run_result result;
        if (held.ends_with("held")) {
            result = run_texeol(directory.path(), c.arguments);
        }
        directory.write("release", "");
        run_result holder_result = holder.finish();
        ASSERT_EQ("held", held) << WINDOWS_HOLDER
                                << " did not hold the file: " << visible(holder_result.output);
        EXPECT_EQ(0, holder_result.status) << visible(holder_result.output);
        EXPECT_EQ(visible(c.output), visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ((file_set{{"a.tex", TEXT}, {"release", ""}}), snapshot(directory));
    }
}

// Under code page 932 the character 表 is the two bytes 0x95 0x5C: its
// second byte is a '\' that belongs to it and separates nothing. The files
// are made with their UTF-8 names, which wine shows the program in 932.
TEST(platform_win32, shift_jis_names_under_code_page_932) {
    const std::string HYOU_UTF8 = "\xe8\xa1\xa8";
    const std::string HYOU_932 = "\x95\x5c";
    struct {
        const char* title;
        std::string name;     // as made, in UTF-8
        std::string printed;  // as texeol names it, in 932
    } const cases[] = {
        {"a directory whose name ends in the character", HYOU_UTF8 + "/ch1.tex",
         HYOU_932 + "\\ch1.tex"},
        {"a file in the current directory", HYOU_UTF8 + ".tex", HYOU_932 + ".tex"},
        {"both", HYOU_UTF8 + "/" + HYOU_UTF8 + HYOU_UTF8, HYOU_932 + "\\" + HYOU_932 + HYOU_932},
    };
    run_options japanese;
    japanese.environment = {"LC_ALL=ja_JP.UTF-8"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory directory;
        if (c.name.find('/') != std::string::npos) {
            directory.make_directory(c.name.substr(0, c.name.rfind('/')));
        }
        directory.write(c.name, UNIX_TEXT);
        run_result result = run_texeol(directory.path(), {"-sd", c.name}, japanese);
        EXPECT_EQ(visible(c.printed + ":\tunix text \r\n" + c.printed + "\tdone.\r\n"),
                  visible(result.output));
        EXPECT_EQ(0, result.status);
        EXPECT_EQ((file_set{{c.name, DOS_FROM_UNIX}}), snapshot(directory));
    }
    // Nor is it an escape: the quote after it closes the argument.
    scratch_directory directory;
    directory.write(HYOU_UTF8, UNIX_TEXT);
    directory.write("x.tex", DOS_TEXT);
    expect_outcome("a quoted name ending in the character",
                   run_typed(directory.path(), "\"" + HYOU_932 + "\" x.tex", japanese),
                   HYOU_932 + ":\tunix text \r\nx.tex:\tDOS text \r\n", 0, directory,
                   {{HYOU_UTF8, UNIX_TEXT}, {"x.tex", DOS_TEXT}});
}

}  // namespace
