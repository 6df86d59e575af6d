// --keep-going where a step fails inside a group of files prepared ahead:
// the file struck is reported in its place and keeps its old text (or, past
// its rename, its new text), and no other file of the group loses its
// rename, its flush or its messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "faults/fault_suite.h"
#include "support/fault_plans.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

struct struck_case {
    const char* title;
    std::string plan;
    const char* window;
    std::size_t struck;     // the index of the file that fails
    bool struck_keeps_new;  // its failure came after its rename
    const char* point;      // the failure point the plan names
    // How often it is reached: a flush tried again for the rest of the
    // group counts, and so does every directory's fsync, the failed one's
    // and the one after it in the round that failed (0: not counted).
    unsigned long calls = 0;
};

TEST(faults, keep_going_past_a_failure_inside_a_group) {
    std::vector<std::string> names;
    file_set files;
    for (const char* directory : {"one", "two"}) {
        for (const char* name : {"a.tex", "b.tex", "c.tex", "d.tex"}) {
            names.push_back(std::string(directory) + "/" + name);
            files[names.back()] = "x\r\n";
        }
    }
    // The cases of a group's flushes come last: a file system that flushes
    // file by file skips them.
    const struck_case cases[] = {
        {"a rename among files prepared ahead", "once extra/renameat2 3", "--prepare-ahead=8", 2,
         false, "extra/renameat2"},
        {"a rename, one file at a time", "once extra/renameat2 3", "--prepare-ahead=0", 2, false,
         "extra/renameat2"},
        {"the flush of the group's file system: its first file struck, the rest flushed again",
         "once extra/syncfs 1", "--prepare-ahead=8", 0, false, "extra/syncfs", 2},
        {"the fsync of a directory: its first file struck after its rename, the rest synced "
         "again",
         "once " + std::string(FSYNC) + " 1", "--prepare-ahead=8", 0, true, FSYNC, 4},
    };
    scratch_directory logs;
    for (const struck_case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> arguments = {c.window, "--keep-going", "-fu"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        scratch_directory directory;
        lay_out(directory, files);
        run_result result =
            run_texeol(directory.path(), arguments, with_faults(c.plan, logs.at("log")));
        fault_log log = read_fault_log(logs.at("log"));
        // Where each file is flushed on its own, the first fsync is a file's.
        if (std::string(c.point) != "extra/renameat2" && log["extra/syncfs"].calls == 0) {
            GTEST_SKIP() << "the file system of " << directory.path() << " flushes file by file";
        }
        EXPECT_NE(0u, log[c.point].failed_call) << "no failure injected";
        if (c.calls != 0) {
            EXPECT_EQ(c.calls, log[c.point].calls) << "calls of " << c.point;
        }
        std::string expected;
        file_set expected_files;
        for (std::size_t i = 0; i < names.size(); ++i) {
            bool struck = i == c.struck;
            expected +=
                names[i] + (struck ? "\terror occurs in replacing to new file.\n" : "\tdone.\n");
            expected_files[names[i]] = struck && !c.struck_keeps_new ? "x\r\n" : "x\n";
        }
        EXPECT_EQ(visible(expected), visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ(expected_files, snapshot(directory));
    }
}

// A run that keeps going leaves no renames waiting for the next group's
// flush: were they waiting when that flush failed, none of them would be
// known to be on the disk, and the run would have to end there. More files
// than the largest group make two groups; the second group's flush fails,
// striking its first file alone.
TEST(faults, keep_going_past_a_failed_flush_of_a_later_group) {
    std::vector<std::string> names;
    file_set files;
    for (int i = 0; i < 300; ++i) {
        names.push_back(std::to_string(1000 + i));
        names.back().append(".tex");
        files[names.back()] = "x\r\n";
    }
    std::vector<std::string> arguments = {"--keep-going", "-fu"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    scratch_directory directory;
    lay_out(directory, files);
    scratch_directory logs;
    run_result result =
        run_texeol(directory.path(), arguments, with_faults("once extra/syncfs 2", logs.at("log")));
    fault_log log = read_fault_log(logs.at("log"));
    if (log["extra/syncfs"].calls == 0) {
        GTEST_SKIP() << "the file system of " << directory.path() << " flushes file by file";
    }
    ASSERT_EQ(2u, log["extra/syncfs"].failed_call) << "no failure injected";
    auto struck = std::find_if(names.begin(), names.end(), [&result](const std::string& name) {
        return result.output.find(name + "\terror occurs in replacing to new file.\n") !=
               std::string::npos;
    });
    ASSERT_NE(names.end(), struck) << visible(result.output);
    EXPECT_NE(names.begin(), struck) << "the first group's flush failed, not the second's";
    std::string expected;
    file_set expected_files;
    for (const std::string& name : names) {
        bool is_struck = name == *struck;
        expected += name + (is_struck ? "\terror occurs in replacing to new file.\n" : "\tdone.\n");
        expected_files[name] = is_struck ? "x\r\n" : "x\n";
    }
    EXPECT_EQ(visible(expected), visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(expected_files, snapshot(directory));
}

}  // namespace
