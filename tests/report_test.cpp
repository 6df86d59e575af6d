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

const char* const SOLO_CR = "solo CR(^M) detected ";
const char* const SOLO_CR_CONVERTED = "solo  CR(^M) detected ";
const std::string OMITTED = "....rest diagnosis message(s) omitted.\n";

// What the reporter prints for passes over one file, each reporting its
// count of solo CRs on lines 1, 2 and so on.
std::string diagnostics_printed(std::initializer_list<int> passes, int print_all) {
    scratch_directory directory;
    texeol::run_settings.print_all_messages = print_all;
    texeol::pass_context.file_name = "x%s.tex";
    captured_output printed(directory.at("messages"));
    for (int count : passes) {
        texeol::start_pass();
        for (int i = 0; i < count; ++i) {
            texeol::report_diagnostic("solo CR(^M) detected \n");
            ++texeol::pass_context.line_number;
        }
    }
    return printed.finish();
}

std::string numbered_lines(long first, long last) {
    return diagnostic_lines("x%s.tex", first, last, SOLO_CR);
}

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
        EXPECT_EQ(c.printed, diagnostics_printed({c.count}, c.print_all));
    }
}

// Passes over one file in one run: each starts its line numbers and its
// count afresh, and a pass past the limit gets its own notice.
TEST_F(report, a_new_pass_starts_a_new_count) {
    if (reruns_the_tables()) {
        GTEST_SKIP() << "the reporter itself, in this process";
    }
    EXPECT_EQ(numbered_lines(1, 8) + OMITTED + numbered_lines(1, 3),
              diagnostics_printed({20, 3}, 0));
    EXPECT_EQ(numbered_lines(1, 8) + OMITTED + numbered_lines(1, 8) + OMITTED,
              diagnostics_printed({9, 9}, 0));
    EXPECT_EQ(numbered_lines(1, 8) + numbered_lines(1, 8) + OMITTED,
              diagnostics_printed({8, 9}, 0));
}

std::string check_lines(const std::string& name, long first, long last) {
    return diagnostic_lines(name, first, last, SOLO_CR);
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
         check_lines("a.tex", 1, 8) + OMITTED + "a.tex:\tDOS text \n" +
             diagnostic_lines("a.tex", 1, 8, SOLO_CR_CONVERTED) + OMITTED + "a.tex\tdone.\n",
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
