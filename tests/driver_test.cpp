// The command line: usage screen, option letters, their order among the file
// arguments, and force mode.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e.h"

using namespace texeol_test;

namespace {

const std::string UNIX_TEXT = "a\nb\n";
const std::string DOS_TEXT = "a\r\nb\r\n";
const std::string DOS_FROM_UNIX = "a\r\nb\r\n\x1a";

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
    directory.make_directory("Bin");
    const std::string program = directory.at("Bin/TeXeol.Run");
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
    EXPECT_NE(std::string::npos, expected.find("/bin/texeol.run\n--- a TeX"));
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

TEST(driver, output_that_cannot_be_delivered_fails_the_run) {
    scratch_directory directory;
    directory.write("a.tex", UNIX_TEXT);
    run_options options;
    options.output_path = "/dev/full";
    EXPECT_EQ(1, run_texeol(directory.path(), {"a.tex"}, options).status);
    options.output_path = "/dev/null";
    EXPECT_EQ(0, run_texeol(directory.path(), {"a.tex"}, options).status);
}

}  // namespace
