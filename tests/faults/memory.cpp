// Memory that cannot be had: allocations failing at random and one at a
// time, in a run one file at a time and with files prepared ahead.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/fault_suite.h"
#include "support/fault_plans.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

// The messages that may end a run for want of memory, for each file: the
// classic ones in the text format, with the reason in the gnu format.
std::vector<std::string> fatal_messages(const std::vector<std::string>& names, bool gnu) {
    std::vector<std::string> messages;
    for (const std::string& name : names) {
        if (!gnu) {
            for (const char* format : {OPEN_ERROR, READ_ERROR, REPLACING_ERROR}) {
                std::string message = format;
                messages.push_back(message.replace(message.find("%s"), 2, name));
            }
            continue;
        }
        for (const char* reason : {"cannot open", "cannot read", "not replaced"}) {
            messages.push_back(name + ": error: " + reason + ": Cannot allocate memory\n");
        }
    }
    return messages;
}

// A run that met allocation failures ended cleanly: no abort and no
// temporary file; every file holds its old text or its whole new text; and
// the output is the clean run's (the failures struck only work done ahead,
// which was done again in its turn, or work that has another way, such as
// a thread) or the start of it followed by one fatal message, of the step
// the failure struck. True when the run ended with that message.
bool expect_clean_end_for_want_of_memory(const run_result& result,
                                         const scratch_directory& directory, const file_set& files,
                                         const reference_run& reference, bool gnu) {
    std::vector<std::string> names;
    for (const auto& [name, text] : files) {
        names.push_back(name);
    }
    EXPECT_EQ(0, result.signal) << visible(last_bytes(result.output, 300));
    EXPECT_EQ(names, directory.list()) << "a temporary file left";
    file_set after = snapshot(directory);
    for (const std::string& name : names) {
        EXPECT_TRUE(after[name] == files.at(name) || after[name] == reference.files_after.at(name))
            << name << " holds neither its old nor its whole new text";
    }
    if (result.status == 0) {
        EXPECT_TRUE(same_text(reference.result.output, result.output));
        EXPECT_TRUE(reference.files_after == after) << "status 0 without every conversion";
        return false;
    }
    EXPECT_EQ(1, result.status) << visible(last_bytes(result.output, 300));
    std::string fatal;
    std::string struck;
    for (const std::string& name : names) {
        for (const std::string& message : fatal_messages({name}, gnu)) {
            if (result.output.ends_with(message)) {
                fatal = message;
                struck = name;
            }
        }
    }
    if (fatal.empty()) {
        ADD_FAILURE() << "no fatal message at the end of "
                      << visible(last_bytes(result.output, 300));
        return true;
    }
    std::string printed = result.output.substr(0, result.output.size() - fatal.size());
    EXPECT_TRUE(reference.result.output.starts_with(printed))
        << visible(printed) << "\n is not the start of\n"
        << visible(reference.result.output);
    if (!gnu) {
        // The step the failure struck: the check of a file ends in its
        // classification line, which a failure to open or read it never
        // reaches and a failure to replace it comes after.
        bool classified = printed.find(struck + ":\t") != std::string::npos;
        bool replacing = fatal.find("replacing") != std::string::npos;
        EXPECT_EQ(replacing, classified) << visible(fatal) << " after\n" << visible(printed);
    }
    return true;
}

bool allocation_failure_injected(const std::string& log_path) {
    for (const auto& [point, record] : read_fault_log(log_path)) {
        if (point.starts_with(ALLOCATION_POINTS) && record.failed_call != 0) {
            return true;
        }
    }
    return false;
}

// The files the runs with allocations failing at random convert or check:
// long and short, DOS and Unix, with a solo CR and an inner ^Z, so that
// every kind of report is made.
file_set files_for_random_failures() {
    return {{"a.tex", dos_lines(40)},
            {"b.tex", "x\ry\r\n"},
            {"c.tex", unix_lines(3)},
            {"d.tex", dos_text_with_inner_eof_mark()}};
}

// Allocations failing at random, one file at a time and with files prepared
// ahead, in the text and gnu formats: every run ends cleanly, some for want
// of memory, some as if nothing had failed.
TEST(faults, allocation_failures_at_random_end_the_run_cleanly) {
    if (!allocations_reach_the_failure_points()) {
        GTEST_SKIP() << "the sanitizer's allocator stands before the allocation failure points";
    }
    const file_set files = files_for_random_failures();
    scratch_directory logs;
    int ended_by_a_failure = 0;
    int clean_despite_a_failure = 0;
    for (int run = 0; run < 40; ++run) {
        bool ahead = run % 2 == 1;
        bool gnu = run % 4 >= 2;
        std::vector<std::string> arguments = {ahead ? "--prepare-ahead=4" : "--prepare-ahead=0",
                                              "-usp"};
        if (gnu) {
            arguments.push_back("--format=gnu");
        }
        for (const auto& [name, text] : files) {
            arguments.push_back(name);
        }
        const unsigned chances[] = {5, 20, 60};
        std::string plan = "random " + std::to_string(4711 + run) + " " +
                           std::to_string(chances[run / 4 % 3]) + " " + ALLOCATION_POINTS;
        SCOPED_TRACE("run " + std::to_string(run) + ": " + arguments[0] + (gnu ? " gnu, " : ", ") +
                     plan);
        reference_run reference = run_without_faults(files, arguments);
        scratch_directory directory;
        lay_out(directory, files);
        run_result result =
            run_texeol(directory.path(), arguments, with_faults(plan, logs.at("log")));
        if (expect_clean_end_for_want_of_memory(result, directory, files, reference, gnu)) {
            ++ended_by_a_failure;
        } else if (allocation_failure_injected(logs.at("log"))) {
            ++clean_despite_a_failure;
        }
        if (testing::Test::HasFailure()) {
            return;
        }
    }
    // Both outcomes were drawn, so both sets of checks ran.
    EXPECT_GT(ended_by_a_failure, 5);
    EXPECT_GT(clean_despite_a_failure, 0);
}

// The structured formats under allocations failing at random, one file at a
// time and ahead: no run ends in an abort, none leaves a temporary file,
// every file holds its old or its whole new text, and a run that ends well
// prints what the clean run prints.
TEST(faults, allocation_failures_at_random_never_abort_a_structured_format) {
    if (!allocations_reach_the_failure_points()) {
        GTEST_SKIP() << "the sanitizer's allocator stands before the allocation failure points";
    }
    const file_set files = files_for_random_failures();
    std::vector<std::string> names;
    for (const auto& [name, text] : files) {
        names.push_back(name);
    }
    scratch_directory logs;
    int ended_by_a_failure = 0;
    for (int run = 0; run < 36; ++run) {
        const char* formats[] = {"--format=sarif", "--format=codeclimate", "--format=json"};
        std::vector<std::string> arguments = {
            run % 2 == 1 ? "--prepare-ahead=4" : "--prepare-ahead=0", formats[run % 3], "-usp"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        const unsigned chances[] = {5, 20, 60};
        std::string plan = "random " + std::to_string(815 + run) + " " +
                           std::to_string(chances[run / 6 % 3]) + " " + ALLOCATION_POINTS;
        SCOPED_TRACE("run " + std::to_string(run) + ": " + arguments[0] + " " + arguments[1] +
                     ", " + plan);
        reference_run reference = run_without_faults(files, arguments);
        scratch_directory directory;
        lay_out(directory, files);
        run_result result =
            run_texeol(directory.path(), arguments, with_faults(plan, logs.at("log")));
        EXPECT_EQ(0, result.signal) << visible(last_bytes(result.output, 300));
        EXPECT_EQ(names, directory.list()) << "a temporary file left";
        file_set after = snapshot(directory);
        for (const std::string& name : names) {
            EXPECT_TRUE(after[name] == files.at(name) ||
                        after[name] == reference.files_after.at(name))
                << name << " holds neither its old nor its whole new text";
        }
        if (result.status == 0) {
            EXPECT_EQ(reference.result.output, result.output);
        } else {
            EXPECT_EQ(1, result.status) << visible(last_bytes(result.output, 300));
            ++ended_by_a_failure;
        }
        if (testing::Test::HasFailure()) {
            return;
        }
    }
    EXPECT_GT(ended_by_a_failure, 5) << "too few runs met a failure to show anything";
}

// Each allocation of a run failing alone, and every allocation failing from
// each on, for every one the run reaches: whichever allocation fails first,
// the run ends cleanly, and so does everything it does after that, the
// fatal message among it. Then each stream buffer that cannot be had. One
// file is converted, one file at a time and ahead, where a group of
// checked files gathers behind it.
TEST(faults, each_allocation_failing_ends_the_run_cleanly) {
    if (!allocations_reach_the_failure_points()) {
        GTEST_SKIP() << "the sanitizer's allocator stands before the allocation failure points";
    }
    file_set files = {{"a.tex", dos_lines(3)}};
    std::vector<std::string> names = {"a.tex"};
    for (char letter = 'b'; letter <= 'm'; ++letter) {
        names.push_back(std::string(1, letter) + ".tex");
        files[names.back()] = unix_lines(2);
    }
    scratch_directory logs;
    for (const char* window : {"--prepare-ahead=0", "--prepare-ahead=4"}) {
        std::vector<std::string> arguments = {window, "-us"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        reference_run reference = run_without_faults(files, arguments);
        fault_log traced;
        {
            scratch_directory directory;
            lay_out(directory, files);
            run_texeol(directory.path(), arguments, with_faults("trace", logs.at("log")));
            traced = read_fault_log(logs.at("log"));
        }
        const unsigned long allocations = traced["libc/mm/malloc"].calls;
        const unsigned long buffers = traced["libc/mm/aligned_alloc"].calls;
        ASSERT_GT(allocations, 10u) << window;
        ASSERT_GT(buffers, 0u) << window;
        std::vector<std::string> plans;
        for (unsigned long call = 1; call <= allocations + 5; ++call) {
            plans.push_back("once libc/mm/malloc " + std::to_string(call));
            plans.push_back("from libc/mm/malloc " + std::to_string(call));
        }
        for (unsigned long buffer = 1; buffer <= buffers; ++buffer) {
            plans.push_back("once libc/mm/aligned_alloc " + std::to_string(buffer));
        }
        for (const std::string& plan : plans) {
            SCOPED_TRACE(std::string(window) + ", " + plan);
            scratch_directory directory;
            lay_out(directory, files);
            run_result result =
                run_texeol(directory.path(), arguments, with_faults(plan, logs.at("log")));
            expect_clean_end_for_want_of_memory(result, directory, files, reference, false);
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
