// The per-pass limit of diagnostics, in the reporter itself and as it shows
// in the check and conversion passes of a real run.
#include <gtest/gtest.h>

#include "differential.h"
#include "e2e.h"
#include "report/report.h"
#include "settings/run_settings.h"

using namespace texeol_test;

namespace {

class report : public in_process_test {};

std::string diagnostics_printed(int count, int print_all) {
    scratch_directory directory;
    texeol::run_settings.print_all_messages = print_all;
    texeol::pass_context.file_name = "x%s.tex";
    texeol::start_pass();
    captured_output printed(directory.at("messages"));
    for (int i = 0; i < count; ++i) {
        texeol::report_diagnostic("solo CR(^M) detected \n");
        ++texeol::pass_context.line_number;
    }
    return printed.finish();
}

std::string numbered_lines(int first, int last) {
    std::string lines;
    for (int i = first; i <= last; ++i) {
        lines += "x%s.tex(" + std::to_string(i) + ")\tsolo CR(^M) detected \n";
    }
    return lines;
}

const std::string OMITTED = "....rest diagnosis message(s) omitted.\n";

TEST_F(report, limit_of_eight_per_pass) {
    if (reruns_the_tables()) {
        GTEST_SKIP() << "the reporter itself, in this process";
    }
    struct {
        int count;
        int print_all;
        std::string printed;
    } const cases[] = {
        {1, 0, numbered_lines(1, 1)},           {8, 0, numbered_lines(1, 8)},
        {9, 0, numbered_lines(1, 8) + OMITTED}, {10000, 0, numbered_lines(1, 8) + OMITTED},
        {9, 1, numbered_lines(1, 9)},           {300, 1, numbered_lines(1, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.print_all ? " with -p" : ""));
        EXPECT_EQ(c.printed, diagnostics_printed(c.count, c.print_all));
    }
}

TEST_F(report, a_new_pass_starts_a_new_count) {
    if (reruns_the_tables()) {
        GTEST_SKIP() << "the reporter itself, in this process";
    }
    EXPECT_EQ(numbered_lines(1, 8) + OMITTED, diagnostics_printed(20, 0));
    EXPECT_EQ(numbered_lines(1, 3), diagnostics_printed(3, 0));
}

std::string check_lines(const std::string& name, int first, int last) {
    std::string lines;
    for (int i = first; i <= last; ++i) {
        lines += name + "(" + std::to_string(i) + ")\tsolo CR(^M) detected \n";
    }
    return lines;
}

std::string unix_lines(const std::string& name, int first, int last) {
    std::string lines;
    for (int i = first; i <= last; ++i) {
        lines += name + "(" + std::to_string(i) + ")\tsolo  CR(^M) detected \n";
    }
    return lines;
}

std::string repeated(int count, const std::string& text) {
    std::string all;
    while (count-- > 0) {
        all += text;
    }
    return all;
}

std::string solo_crs(int count) {
    return repeated(count, "x\ry\r\n");
}
std::string without_crs(int count) {
    return repeated(count, "x\ry\n");
}

TEST_F(report, each_pass_has_its_own_limit) {
    const e2e_case cases[] = {
        {"20 solo CRs in DOS text: limit in the check",
         {{"a.tex", solo_crs(20)}},
         {"a.tex"},
         check_lines("a.tex", 1, 8) + OMITTED + "a.tex:\tDOS text \n",
         0,
         {}},
        {"check then conversion: both passes limited",
         {{"a.tex", solo_crs(12)}},
         {"-su", "a.tex"},
         check_lines("a.tex", 1, 8) + OMITTED + "a.tex:\tDOS text \n" + unix_lines("a.tex", 1, 8) +
             OMITTED + "a.tex\tdone.\n",
         0,
         {{"a.tex", without_crs(12)}}},
        {"-p for the second file only",
         {{"a.tex", solo_crs(10)}, {"b.tex", solo_crs(10)}},
         {"a.tex", "-p", "b.tex"},
         check_lines("a.tex", 1, 8) + OMITTED + "a.tex:\tDOS text \n" +
             check_lines("b.tex", 1, 10) + "b.tex:\tDOS text \n",
         0,
         {}},
        {"only solo CRs: the notice and no classification",
         {{"a.tex", std::string(30, '\r')}},
         {"a.tex"},
         repeated(8, check_lines("a.tex", 1, 1)) + OMITTED,
         0,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// A relative path of exactly `length` bytes, in directories short enough
// for any file system.
std::string path_of_length(std::size_t length) {
    const std::string directories = std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
    return directories + std::string(length - directories.size() - 4, 'c') + ".tex";
}

// Messages are formatted in a buffer of 512 bytes, and a longer one in a
// buffer that fits it: messages of 511, 512 and 513 bytes come out whole.
TEST_F(report, messages_around_the_size_of_the_formatting_buffer) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "names of 500 bytes are beyond Windows' MAX_PATH";
    }
    const std::string classification = ":\tunix text \n";
    for (std::size_t length : {511, 512, 513}) {
        const std::string name = path_of_length(length - classification.size());
        const std::string title = std::to_string(length) + " bytes";
        expect_case({title.c_str(), {{name, "a\n"}}, {name}, name + classification, 0, {}});
    }
}

}  // namespace
