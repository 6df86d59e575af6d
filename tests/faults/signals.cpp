// Signals and temporary files: a signal ignored at start stays ignored;
// a named temporary file is private, and goes with a signal or a refusal,
// also while a worker thread is making it.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_suite.h"
#include "support/fault_plans.h"
#include "support/file_facts.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/strace.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

// A signal ignored when texeol starts (nohup, say) stays ignored: the run
// goes on to the end. It is caught waiting on a full output pipe, with its
// temporary file made.
TEST(faults, a_signal_ignored_at_start_stays_ignored) {
    const std::string text = repeated(200000, "x\ry\r\n");
    for (int signal_number : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        scratch_directory directory;
        directory.write("a.tex", text);
        run_options options;
        options.ignored_signals = {signal_number};
        running_texeol run = start_texeol(directory.path(), {"-pfu", "a.tex"}, options);
        EXPECT_NE("", wait_for_temporary_file(run, directory, 1)) << "no temporary file made";
        ::kill(run.pid, signal_number);
        run_result result = run.finish();
        EXPECT_EQ(0, result.signal);
        EXPECT_EQ(0, result.status);
        EXPECT_TRUE(result.output.ends_with("a.tex\tdone.\n"))
            << visible(last_bytes(result.output, 200));
        std::vector<std::string> left = directory.list();
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, left);
    }
}

// Where no unnamed file can be made, the named temporary file is the
// owner's alone while it is written, and a signal removes it. Seen failing
// with the file made 0644, and with its registration made after it.
TEST(faults, a_named_temporary_file_is_private_and_goes_with_a_signal) {
    const std::string text = repeated(200000, "x\ry\r\n");
    scratch_directory logs;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        scratch_directory directory;
        directory.write("a.tex", text);
        running_texeol run =
            start_texeol(directory.path(), {"-pfu", "a.tex"},
                         with_faults("from extra/openat/tmpfile 1", logs.at("log")));
        std::string temporary = wait_for_temporary_file(run, directory, 1);
        ASSERT_NE("", temporary) << "no temporary file made";
        std::vector<std::string> named = temporary_names(directory.path());
        EXPECT_EQ(1u, named.size()) << "no named temporary file";
        struct stat facts = {};
        ASSERT_EQ(0, ::stat(temporary.c_str(), &facts));
        EXPECT_EQ(0u, facts.st_mode & 077) << "readable by others: " << std::oct << facts.st_mode;
        ::kill(run.pid, signal_number);
        run_result result = run.finish();
        EXPECT_EQ(signal_number, result.signal);
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
        EXPECT_TRUE(directory.read("a.tex") == text);
    }
}

// Where no unnamed file can be made, a refusal after the conversion pass
// removes the named temporary file: a read-only original, and one whose
// owner cannot be kept (the owner unread after a refused chown).
TEST(faults, a_refusal_after_the_pass_removes_the_named_temporary_file) {
    scratch_directory logs;
    const struct {
        const char* title;
        mode_t mode;
        std::string plan;
        std::string output;
    } cases[] = {
        {"read-only", 0444, "from extra/openat/tmpfile 1",
         "a.tex: error: read-only: not replaced\n"},
        {"the owner not kept", 0644,
         "from extra/openat/tmpfile 1;once extra/fchown 1;once extra/fstat 2",
         "a.tex: error: not replaced: the owner cannot be kept\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory directory;
        directory.write("a.tex", "x\r\n", c.mode);
        run_result result = run_texeol(directory.path(), {"--format=gnu", "-fu", "a.tex"},
                                       with_faults(c.plan, logs.at("log")));
        EXPECT_EQ(1u, read_fault_log(logs.at("log"))["extra/openat/tmpfile"].failed_call)
            << "an unnamed file was made";
        EXPECT_EQ(visible(c.output), visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
        EXPECT_EQ("x\r\n", directory.read("a.tex"));
    }
}

// A signal that comes while a worker thread is making its named temporary
// file waits until the file is made, then removes it: strace holds the
// worker at the end of its openat(), its third (the directory, the file,
// then the temporary file), while SIGTERM comes.
TEST(strace_faults, a_signal_while_a_worker_makes_its_file_removes_it) {
    if (std::string reason = why_strace_cannot_run(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    scratch_directory logs;
    directory.write("a.tex", "x\r\n");
    running_texeol run = start_texeol(
        directory.path(), {"--prepare-ahead=1", "-fu", "a.tex"},
        with_faults_under_strace("from extra/openat/tmpfile 1", logs.at("log"),
                                 {.expressions = {"inject=openat:delay_exit=1000000:when=3"}}));
    bool made = false;
    for (int waited = 0; waited < 500 && !made; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        made = !temporary_names(directory.path()).empty();
    }
    ASSERT_TRUE(made) << "no temporary file made";
    ASSERT_EQ(0, ::kill(tracee_of(run.pid), SIGTERM));
    run.finish();
    EXPECT_EQ(std::vector<std::string>{}, temporary_names(directory.path()))
        << "the file being made was left";
    EXPECT_EQ("x\r\n", directory.read("a.tex"));
}

}  // namespace
