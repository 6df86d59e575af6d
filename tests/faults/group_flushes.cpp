// The flushes of a group of files prepared ahead: one of the file system
// and one of each directory, and a failure of either ending the run at the
// file it struck.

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

// A group of files prepared ahead in two directories of one file system:
// one flush of the file system covers their new texts, one fsync of each
// directory their renames. When both directories' fsyncs fail, the run ends
// at the first file renamed, with no "done.", as a failure of the first
// directory's fsync alone would end it.
TEST(faults, a_group_flushes_its_file_system_and_each_directory_once) {
    file_set files;
    std::vector<std::string> arguments = {"--prepare-ahead=8", "-fu"};
    for (const char* directory : {"one", "two"}) {
        for (const char* name : {"a.tex", "b.tex", "c.tex", "d.tex"}) {
            std::string path = std::string(directory) + "/" + name;
            files[path] = "x\r\n";
            arguments.push_back(path);
        }
    }
    scratch_directory logs;
    {
        scratch_directory directory;
        lay_out(directory, files);
        run_result result =
            run_texeol(directory.path(), arguments, with_faults("trace", logs.at("log")));
        ASSERT_EQ(0, result.status) << visible(result.output);
        fault_log log = read_fault_log(logs.at("log"));
        if (log["extra/syncfs"].calls == 0) {
            GTEST_SKIP() << "the file system of " << directory.path() << " flushes file by file";
        }
        EXPECT_EQ(1u, log["extra/syncfs"].calls) << "flushes of the file system";
        EXPECT_EQ(2u, log[FSYNC].calls) << "fsyncs: one for each directory";
    }
    // A fix over several files is prepared ahead in groups by default, as a
    // conversion is, on the file system just seen to be flushed whole.
    {
        std::vector<std::string> fix = {"--fix=unix"};
        fix.insert(fix.end(), arguments.begin() + 2, arguments.end());
        scratch_directory directory;
        lay_out(directory, files);
        run_result result = run_texeol(directory.path(), fix, with_faults("trace", logs.at("log")));
        ASSERT_EQ(0, result.status) << visible(result.output);
        fault_log log = read_fault_log(logs.at("log"));
        EXPECT_EQ(1u, log["extra/syncfs"].calls) << "flushes of the file system by a fix";
        EXPECT_EQ(2u, log[FSYNC].calls) << "fsyncs by a fix: one for each directory";
    }
    scratch_directory directory;
    lay_out(directory, files);
    run_result result =
        run_texeol(directory.path(), arguments,
                   with_faults("from " + std::string(FSYNC) + " 1", logs.at("log")));
    EXPECT_EQ("one/a.tex\terror occurs in replacing to new file.\n", result.output);
    EXPECT_EQ(1, result.status);
}

// A failed fsync of the directory after the rename ends the run with
// status 1 and the message of a failed flush of the file itself; the file
// keeps its new text. With files prepared ahead, one fsync covers both
// renames, and the failure is reported at the first file it covers. Seen
// failing against the last release, which printed done. and exited 0.
TEST(faults, a_failed_directory_fsync_is_a_failure) {
    scratch_directory logs;
    {
        scratch_directory directory;
        directory.write("a.tex", "x\r\ny\r\n");
        // The text's fsync, then the directory's.
        run_result result =
            run_texeol(directory.path(), {"-fu", "a.tex"},
                       with_faults("once " + std::string(FSYNC) + " 2", logs.at("log")));
        EXPECT_EQ(2u, read_fault_log(logs.at("log"))[FSYNC].failed_call);
        EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"),
                  visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("x\ny\n", directory.read("a.tex"));
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
    }
    {
        scratch_directory directory;
        directory.write("a.tex", "x\r\ny\r\n");
        directory.write("b.tex", "z\r\n");
        // Both texts prepared ahead are made durable by one flush of the
        // file system, so the first fsync is the directory's, after both
        // renames.
        run_result result =
            run_texeol(directory.path(), {"--prepare-ahead=16", "-fu", "a.tex", "b.tex"},
                       with_faults("once " + std::string(FSYNC) + " 1", logs.at("log")));
        EXPECT_EQ(1u, read_fault_log(logs.at("log"))[FSYNC].failed_call);
        EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"),
                  visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("x\ny\n", directory.read("a.tex"));
        EXPECT_EQ((std::vector<std::string>{"a.tex", "b.tex"}), directory.list());
    }
}

// A group whose new texts are flushed each on its own (here the file system
// cannot be flushed whole): when the second file's flush fails, the first is
// renamed and done, and the run ends with the second's message, not
// silently with status 1.
TEST(faults, a_failed_flush_of_a_later_file_of_a_group_names_it) {
    scratch_directory logs;
    scratch_directory directory;
    directory.write("a.tex", "x\r\ny\r\n");
    directory.write("b.tex", "z\r\n");
    const std::string plan =
        "once extra/syncfs 1 " + std::to_string(ENOSYS) + ";once " + std::string(FSYNC) + " 2";
    run_result result =
        run_texeol(directory.path(), {"--prepare-ahead=16", "-fu", "a.tex", "b.tex"},
                   with_faults(plan, logs.at("log")));
    fault_log log = read_fault_log(logs.at("log"));
    EXPECT_EQ(1u, log["extra/syncfs"].failed_call);
    EXPECT_EQ(2u, log[FSYNC].failed_call);
    EXPECT_EQ(visible("a.tex\tdone.\nb.tex\terror occurs in replacing to new file.\n"),
              visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("x\ny\n", directory.read("a.tex"));
    EXPECT_EQ("z\r\n", directory.read("b.tex"));
    EXPECT_EQ((std::vector<std::string>{"a.tex", "b.tex"}), directory.list());
}

}  // namespace
