// A large file checked in place, a mapped window at a time: a window that
// cannot be mapped, and a file cut short under its window.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "faults/fault_suite.h"
#include "platform/io/byte_stream.h"
#include "support/fault_plans.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

// A window that cannot be mapped is copied, as a read finds it: the check
// prints what it prints without a failure.
TEST(faults, a_window_that_cannot_be_mapped_is_copied) {
    const std::string text = text_read_in_place();
    const std::vector<std::string> arguments = {"-p", "a.tex"};
    reference_run reference = run_without_faults({{"a.tex", text}}, arguments);
    scratch_directory logs;
    for (const char* plan : {"once extra/mmap 1", "once extra/mmap 2", "from extra/mmap 1"}) {
        SCOPED_TRACE(plan);
        scratch_directory directory;
        directory.write("a.tex", text);
        run_result result =
            run_texeol(directory.path(), arguments, with_faults(plan, logs.at("log")));
        EXPECT_NE(0u, read_fault_log(logs.at("log"))[MMAP].failed_call) << "no failure injected";
        EXPECT_TRUE(same_text(reference.result.output, result.output));
        EXPECT_EQ(0, result.status);
    }
}

// The conversion that follows a check reads its file by copies: it maps no
// window of its own, and every byte it converts went through a read.
TEST(faults, only_the_check_reads_in_place) {
    const std::string text = text_read_in_place();
    scratch_directory logs;
    std::map<std::string, fault_log> logged;
    for (const char* option : {"-c", "-su"}) {
        scratch_directory directory;
        directory.write("a.tex", text);
        run_result result =
            run_texeol(directory.path(), {option, "a.tex"}, with_faults("trace", logs.at("log")));
        EXPECT_EQ(0, result.status) << visible(result.output);
        logged[option] = read_fault_log(logs.at("log"));
    }
    EXPECT_EQ(2u, logged["-c"][MMAP].calls);
    EXPECT_EQ(logged["-c"][MMAP].calls, logged["-su"][MMAP].calls);
    // A read for each full buffer, one for the part short of one, and the
    // read that finds the end.
    const std::size_t buffer = texeol::READ_BUFFER_SIZE;
    const unsigned long copied_reads = text.size() / buffer + (text.size() % buffer != 0) + 1;
    EXPECT_EQ(logged["-c"][READ].calls + copied_reads, logged["-su"][READ].calls);
}

// Another program cuts the file short while a window of it is read in
// place: the run ends in the file's read error, with every diagnostic up to
// the cut printed first, and is not killed by the bus error.
TEST(faults, a_file_cut_short_under_its_window_ends_in_a_read_error) {
    const std::string text = text_read_in_place();
    // texeol's first read copies, then windows follow one another.
    const std::size_t first_window = texeol::READ_BUFFER_SIZE;
    const struct {
        const char* title;
        unsigned long mapping;   // the window the cut comes under
        std::size_t cut_within;  // bytes past that window's start
        const char* format;
        std::string last_line;
    } cases[] = {
        {"in the middle of a page", 1, 1000, "text", "a.tex\tfile read error \n"},
        {"at a page edge", 1, 3 * 4096, "text", "a.tex\tfile read error \n"},
        {"at the window's start", 1, 0, "text", "a.tex\tfile read error \n"},
        {"in the second window", 2, 5000, "text", "a.tex\tfile read error \n"},
        {"in the middle of a page, gnu format", 1, 1000, "gnu",
         "a.tex: error: cannot read: No data available\n"},
    };
    scratch_directory logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::size_t cut =
            first_window + (c.mapping - 1) * texeol::READ_WINDOW_SIZE + c.cut_within;
        const std::vector<std::string> arguments = {std::string("--format=") + c.format, "-p",
                                                    "a.tex"};
        // What a check of the text up to the cut prints but its
        // classification (the text format's last line), then the read
        // error in its place.
        reference_run prefix = run_without_faults({{"a.tex", text.substr(0, cut)}}, arguments);
        std::string diagnostics = prefix.result.output;
        if (std::string(c.format) == "text") {
            diagnostics.erase(diagnostics.rfind("a.tex", diagnostics.size() - 2));
        }
        scratch_directory directory;
        directory.write("a.tex", text);
        run_options options = with_faults("trace", logs.at("log"));
        options.environment.push_back("FAULT_CUT=" + std::to_string(c.mapping) + " " +
                                      std::to_string(c.cut_within));
        run_result result = run_texeol(directory.path(), arguments, options);
        EXPECT_EQ(0, result.signal);
        EXPECT_EQ(1, result.status);
        EXPECT_TRUE(same_text(diagnostics + c.last_line, result.output));
        EXPECT_EQ(cut, directory.read("a.tex").size()) << "the file was not cut";
    }
}

}  // namespace
