// A FUSE mount (bindfs), which has no unnamed files and no exchange:
// signals during a run there, the flushes its groups get, and a power cut
// of the file system below it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_suite.h"
#include "support/fault_plans.h"
#include "support/file_facts.h"
#include "support/mounts.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/strace.h"
#include "support/strace_log.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

// Through FUSE the temporary files have names. A conversion still works,
// and SIGTERM or SIGINT at any moment of a run of forty files, prepared
// ahead by worker threads, leaves none of them. Seen failing against the
// last release, which registered a worker's file only after making it.
TEST(fuse_faults, a_signal_during_a_multi_file_run_leaves_no_temporary_file) {
    bindfs_mount fuse;
    if (!fuse.mounted()) {
        GTEST_SKIP() << "bindfs could not mount here (no /dev/fuse?)";
    }
    const std::string text = dos_lines(2000);
    std::vector<std::string> arguments = {"-su"};
    for (int file = 0; file < 40; ++file) {
        // Built in steps: g++ 12 sees a false overlap in "f" + std::string.
        std::string name = "f";
        name += std::to_string(file);
        arguments.push_back(name + ".tex");
    }
    {
        for (std::size_t file = 1; file < arguments.size(); ++file) {
            fuse.source().write(arguments[file], text);
        }
        auto started = std::chrono::steady_clock::now();
        run_result clean = run_texeol(fuse.mount().path(), arguments);
        auto duration = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(0, clean.status) << visible(clean.output);
        ASSERT_TRUE(clean.output.ends_with("f39.tex\tdone.\n"));
        EXPECT_EQ(std::vector<std::string>{}, temporary_names(fuse.source().path()));
        std::mt19937_64 random(16);
        for (int run_number = 0; run_number < 40; ++run_number) {
            int signal_number = run_number % 2 == 0 ? SIGTERM : SIGINT;
            for (std::size_t file = 1; file < arguments.size(); ++file) {
                fuse.source().write(arguments[file], text);
            }
            auto delay = std::chrono::duration_cast<std::chrono::microseconds>(duration) *
                         std::uniform_real_distribution<double>(0, 1.0)(random);
            SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " +
                         std::to_string(delay.count()) + " us");
            running_texeol run = start_texeol(fuse.mount().path(), arguments);
            std::this_thread::sleep_for(delay);
            ::kill(run.pid, signal_number);
            run.finish();
            std::vector<std::string> left = temporary_names(fuse.source().path());
            EXPECT_EQ(std::vector<std::string>{}, left) << "temporary files left";
            for (const std::string& name : left) {
                ::unlink(fuse.source().at(name).c_str());
            }
        }
    }
}

// Ctrl-\ (SIGQUIT), a reader that went away (SIGPIPE) and SIGTERM during a
// conversion through FUSE, where the temporary file has its name from the
// start, end the run by that signal and leave the original alone: the
// temporary file goes. The main thread is caught waiting on a full output
// pipe with the file made; SIGPIPE comes from closing that pipe.
TEST(fuse_faults, quit_pipe_and_term_during_a_conversion_leave_no_temporary_file) {
    bindfs_mount fuse;
    if (!fuse.mounted()) {
        GTEST_SKIP() << "bindfs could not mount here (no /dev/fuse?)";
    }
    const std::string text = repeated(200000, "x\ry\r\n");
    for (int signal_number : {SIGQUIT, SIGPIPE, SIGTERM}) {
        SCOPED_TRACE(::strsignal(signal_number));
        fuse.source().write("a.tex", text);
        running_texeol run = start_texeol(fuse.mount().path(), {"-pfu", "a.tex"});
        ASSERT_NE("", wait_for_temporary_file(run, fuse.mount(), 1)) << "no temporary file made";
        ASSERT_EQ(1u, temporary_names(fuse.source().path()).size()) << "the file has no name";
        if (signal_number == SIGPIPE) {
            ::close(run.output);
            run.output = -1;
        } else {
            ::kill(run.pid, signal_number);
        }
        run_result result = run.finish();
        EXPECT_EQ(signal_number, result.signal);
        // A file removed while open lingers as .fuse_hidden* until FUSE
        // hears it closed, after the process has ended: only texeol's own
        // names count.
        EXPECT_EQ(std::vector<std::string>{}, temporary_names(fuse.source().path()));
        EXPECT_TRUE(fuse.source().read("a.tex") == text) << "a.tex was changed";
    }
}

// The same signals while a worker thread is making its named temporary file
// through FUSE: strace holds the worker at the end of its openat(), its third
// (the directory, the file, then the temporary file), while the signal
// comes; the handler waits until the file is made, then removes it.
TEST(fuse_faults, a_signal_while_a_worker_makes_its_file_through_fuse_removes_it) {
    if (std::string reason = why_strace_cannot_run(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    bindfs_mount fuse;
    if (!fuse.mounted()) {
        GTEST_SKIP() << "bindfs could not mount here (no /dev/fuse?)";
    }
    scratch_directory logs;
    for (int signal_number : {SIGQUIT, SIGPIPE, SIGTERM}) {
        SCOPED_TRACE(::strsignal(signal_number));
        fuse.source().write("a.tex", "x\r\n");
        running_texeol run = start_texeol(
            fuse.mount().path(), {"--prepare-ahead=1", "-fu", "a.tex"},
            with_faults_under_strace("from extra/openat/tmpfile 1", logs.at("log"),
                                     {.expressions = {"inject=openat:delay_exit=1000000:when=3"}}));
        bool made = false;
        for (int waited = 0; waited < 500 && !made; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            made = !temporary_names(fuse.source().path()).empty();
        }
        ASSERT_TRUE(made) << "no temporary file made";
        ASSERT_EQ(0, ::kill(tracee_of(run.pid), signal_number));
        run.finish();
        EXPECT_EQ(std::vector<std::string>{}, temporary_names(fuse.source().path()))
            << "the file being made was left";
        EXPECT_EQ("x\r\n", fuse.source().read("a.tex"));
    }
}

// One thread's log, group by group (a group ends at the fsync of a
// directory, after its renames): every new text renamed in `fuse` was
// flushed on its own, and every other on its own or by a syncfs of its
// directory, before the group's first rename. Returns the renames seen.
std::size_t expect_groups_flushed_before_their_renames(const std::vector<traced_call>& log,
                                                       const std::string& fuse) {
    std::size_t renames = 0;
    std::set<std::string> flushed;  // new texts by path, directories by syncfs
    bool renaming = false;          // the group's renames have begun
    for (const traced_call& call : log) {
        const std::string& line = call.line;
        bool flush = call.name == "fsync" || call.name == "fdatasync";
        if (!(flush || call.name == "syncfs" || call.name == "renameat" ||
              call.name == "renameat2") ||
            call.result != 0) {
            continue;
        }
        std::string path = call.descriptor_path();
        if (flush && std::filesystem::is_directory(path)) {
            flushed.clear();
            renaming = false;
        } else if (flush || call.name == "syncfs") {
            EXPECT_FALSE(renaming) << "a flush after its group's renames began: " << line;
            flushed.insert(path);
        } else {
            std::vector<std::string> names = call.strings;
            EXPECT_EQ(2u, names.size()) << line;
            names.resize(2);
            renaming = true;
            ++renames;
            bool own_flush = flushed.count(path + "/" + names[0]) != 0;
            if (path == fuse) {
                EXPECT_TRUE(own_flush)
                    << names[1] << " on FUSE renamed without an fsync of its own";
            } else {
                EXPECT_TRUE(own_flush || flushed.count(path) != 0 ||
                            std::any_of(flushed.begin(), flushed.end(),
                                        [&path](const std::string& text) {
                                            return text.starts_with(path + "/#");
                                        }))
                    << names[1] << " renamed unflushed";
            }
        }
    }
    return renames;
}

// A FUSE mount's syncfs never reaches its daemon, so a group flushed by it
// is lost whole to a power cut: there each new text gets an fsync of its
// own, all of a group's before its first rename, also where the group is
// shared with the scratch directory's file system, which keeps its syncfs,
// and where no directory's device is known, so that none may share a
// flush. Seen failing against the last release, which flushed both by
// syncfs alone.
TEST(fuse_faults, a_group_on_fuse_flushes_every_file_before_its_renames) {
    if (std::string reason = why_strace_cannot_run(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    bindfs_mount fuse;
    if (!fuse.mounted()) {
        GTEST_SKIP() << "bindfs could not mount here (no /dev/fuse?)";
    }
    scratch_directory local;
    const struct {
        const char* title;
        bool shared;       // every other file on the scratch file system
        const char* plan;  // the fault library's, or none
    } groups[] = {
        {"a group on FUSE", false, nullptr},
        {"a group on FUSE and the scratch file system", true, nullptr},
        {"the same, no directory's device known", true, "from extra/fstat/directory 1"},
    };
    for (const auto& group : groups) {
        SCOPED_TRACE(group.title);
        std::vector<std::string> arguments = {"--prepare-ahead=8", "-us"};
        for (int file = 0; file < 24; ++file) {
            std::string name = "f";
            name += std::to_string(file) + ".tex";
            fuse.source().write(name, "line\r\n");
            arguments.push_back(name);
            if (group.shared && file % 2 == 0) {
                local.write(name, "line\r\n");
                arguments.push_back(local.at(name));
            }
        }
        scratch_directory logs;
        const strace_plan strace = logging_each_thread(
            {"trace=fsync,fdatasync,syncfs,renameat,renameat2"}, logs.at("trace"));
        running_texeol run = start_texeol(
            fuse.mount().path(), arguments,
            group.plan != nullptr ? with_faults_under_strace(group.plan, logs.at("log"), strace)
                                  : under_strace(strace));
        run_result result = run.finish();
        EXPECT_EQ(0, result.status) << visible(result.output);
        if (group.plan != nullptr) {
            EXPECT_NE(0u, read_fault_log(logs.at("log"))["extra/fstat/directory"].failed_call);
        }
        std::size_t renames = 0;
        for (const std::vector<traced_call>& log : read_thread_logs(logs.at("trace"))) {
            renames += expect_groups_flushed_before_their_renames(log, fuse.mount().path());
        }
        EXPECT_EQ(arguments.size() - 2, renames);
        EXPECT_EQ("line\n", fuse.source().read("f23.tex"));
    }
}

// A run of forty files through bindfs over a loop-mounted XFS, then a power
// cut (xfs_io's shutdown, which keeps what reached the log and drops the
// rest): every file that said done. holds its whole new text when the
// file system comes back. Seen failing against the last release, whose
// group flush by syncfs never reached the FUSE daemon: every file came
// back empty. About half a second.
TEST(power_cut_faults, every_file_done_on_fuse_survives_a_power_cut) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a file system image wants root";
    }
    scratch_directory work;
    work.make_directory("disk");
    work.make_directory("fuse");
    const std::string image = work.at("xfs.img");
    const std::string disk = work.at("disk");
    const std::string fuse = work.at("fuse");
    ASSERT_TRUE(make_xfs_image(image, 320));
    if (!mount_loop_image(image, disk)) {
        GTEST_SKIP() << "no loop device could be had";
    }
    mounted_at image_mount(disk, false);
    const std::string dos_text = dos_lines(500);
    std::vector<std::string> arguments = {"-us"};
    for (int file = 0; file < 40; ++file) {
        std::string name = "f";
        name += std::to_string(file) + ".tex";
        arguments.push_back(name);
        std::ofstream(disk + "/" + name, std::ios::binary) << dos_text;
    }
    ::sync();
    ASSERT_TRUE(mount_through_bindfs(disk, fuse));
    mounted_at fuse_mount(fuse, true);
    run_result result = run_texeol(fuse, arguments);
    ASSERT_EQ(0, result.status) << visible(result.output);
    ASSERT_TRUE(result.output.ends_with("f39.tex\tdone.\n"));
    ASSERT_TRUE(cut_the_power_of(disk));
    fuse_mount.unmount();
    image_mount.unmount();
    // Another test's private mount namespace, made while this image was
    // mounted, holds the cut file system until that test's run ends.
    ASSERT_TRUE(wait_until_no_loop_device_reads(image))
        << "a loop device still reads the image 30 s after its unmount";
    ASSERT_TRUE(mount_loop_image(image, disk));
    mounted_at again(disk, false);
    std::size_t lost = 0;
    for (std::size_t file = 1; file < arguments.size(); ++file) {
        std::ifstream read(disk + "/" + arguments[file], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
        lost += text != unix_lines(500);
    }
    EXPECT_EQ(0u, lost) << "of 40 files that said done.";
    EXPECT_EQ(std::vector<std::string>{}, temporary_names(disk));
}

}  // namespace
