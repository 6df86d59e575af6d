// Another program at work in the gaps that strace's delays hold open:
// after the last look at the name, at the exchange of the new text with
// the old, at the removal of the old text, and at the exchange back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "faults/fault_suite.h"
#include "support/fault_plans.h"
#include "support/file_facts.h"
#include "support/other_users.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/strace.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

// What another program does to a.tex, and what that leaves of `text`.
struct other_program {
    const char* title;
    std::function<void(const scratch_directory&)> act;
    std::function<std::string(const std::string&)> leaves;
    mode_t mode;
    uid_t owner;
    gid_t group;
};

const std::string OVERWRITE = "OVERWRITTEN";

std::vector<other_program> other_programs() {
    return {
        {"an append",
         [](const scratch_directory& directory) {
             int fd = ::open(directory.at("a.tex").c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(9, ::write(fd, "appended\n", 9));
             ::close(fd);
         },
         [](const std::string& text) { return text + "appended\n"; }, 0644, 0, 0},
        {"an overwrite in place",
         [](const scratch_directory& directory) {
             int fd = ::open(directory.at("a.tex").c_str(), O_WRONLY);
             EXPECT_EQ(static_cast<ssize_t>(OVERWRITE.size()),
                       ::pwrite(fd, OVERWRITE.data(), OVERWRITE.size(), 0));
             ::close(fd);
         },
         [](const std::string& text) { return OVERWRITE + text.substr(OVERWRITE.size()); }, 0644, 0,
         0},
        {"a save by rename",
         [](const scratch_directory& directory) {
             directory.write("saved.new", "another program's save\n");
             EXPECT_EQ(0,
                       ::rename(directory.at("saved.new").c_str(), directory.at("a.tex").c_str()));
         },
         [](const std::string&) { return std::string("another program's save\n"); }, 0644, 0, 0},
        // Of the same size and with the time stamp of the file it replaces,
        // as a copy that keeps times makes it: only its inode tells.
        {"a save by rename keeping the size and time stamp",
         [](const scratch_directory& directory) {
             const std::string text = directory.read("a.tex");
             directory.write("saved.new", OVERWRITE + text.substr(OVERWRITE.size()));
             struct stat before = status_of(directory.at("a.tex"));
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(0, ::utimensat(AT_FDCWD, directory.at("saved.new").c_str(), times, 0));
             EXPECT_EQ(0,
                       ::rename(directory.at("saved.new").c_str(), directory.at("a.tex").c_str()));
         },
         [](const std::string& text) { return OVERWRITE + text.substr(OVERWRITE.size()); }, 0644, 0,
         0},
        {"a chmod 600",
         [](const scratch_directory& directory) {
             EXPECT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0600));
         },
         [](const std::string& text) { return text; }, 0600, 0, 0},
        {"a chown",
         [](const scratch_directory& directory) {
             EXPECT_EQ(0, ::chown(directory.at("a.tex").c_str(), NOBODY, static_cast<gid_t>(-1)));
         },
         [](const std::string& text) { return text; }, 0644, static_cast<uid_t>(NOBODY), 0},
        {"a chgrp",
         [](const scratch_directory& directory) {
             EXPECT_EQ(0, ::chown(directory.at("a.tex").c_str(), static_cast<uid_t>(-1), NOBODY));
         },
         [](const std::string& text) { return text; }, 0644, 0, static_cast<gid_t>(NOBODY)},
    };
}

// Which newfstatat of a -fu run of a.tex is its last look at the name
// before it replaces the file, counted from 1 as strace's when= counts.
int last_look_at_the_name(const std::string& text) {
    scratch_directory directory;
    directory.write("a.tex", text);
    scratch_directory logs;
    strace_plan strace;
    strace.expressions = {"trace=newfstatat"};
    strace.log = strace_plan::ONE_LOG;
    strace.log_path = logs.at("trace");
    run_texeol(directory.path(), {"-fu", "a.tex"}, under_strace(strace));
    std::ifstream trace(logs.at("trace"));
    int call = 0;
    int last = -1;
    for (std::string line; std::getline(trace, line);) {
        ++call;
        if (line.find("\"a.tex\"") != std::string::npos) {
            last = call;
        }
    }
    return last;
}

// Why texeol cannot be held here in a call named by its number, or "":
// strace holds it, and the numbers are x86-64's.
std::string why_calls_cannot_be_held() {
#if !defined(__x86_64__)
    return "the system call numbers are x86-64's";
#else
    return why_strace_cannot_run();
#endif
}

// The numbers of the calls texeol is held in, x86-64's.
constexpr long SYSCALL_NEWFSTATAT = 262;
constexpr long SYSCALL_UNLINKAT = 263;
constexpr long SYSCALL_RENAMEAT = 264;
constexpr long SYSCALL_RENAMEAT2 = 316;

// Each of append, overwrite, save by rename, chmod and chown, in each gap
// that strace's delay holds open: after the last look at the name, at the
// exchange (or the rename), and at the removal of the old text. In the
// first two the conversion must stand down and leave the name as the other
// program made it; in the last the other program's change lands on the new
// text and stays. Seen failing against the last release (TEXEOL_COMMAND)
// at the last look and the rename, for every one of them.
TEST(strace_faults, another_program_in_each_gap_keeps_its_change) {
    if (std::string reason = why_calls_cannot_be_held(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the chown case and the leases want root";
    }
    std::string old_text;
    for (int i = 0; i < 100; ++i) {
        old_text += "line " + std::to_string(i) + "\r\n";
    }
    std::string new_text;
    for (int i = 0; i < 100; ++i) {
        new_text += "line " + std::to_string(i) + "\n";
    }
    const int last_look = last_look_at_the_name(old_text);
    ASSERT_GT(last_look, 0) << "no look at a.tex in the trace";
    const std::string delay = "delay_enter=1000000";
    const struct {
        const char* title;
        std::vector<std::string> filter;
        std::vector<long> stopped_in;  // any of these
        bool stands_down;
    } gaps[] = {
        {"after the last look at the name",
         {"inject=newfstatat:delay_exit=1000000:when=" + std::to_string(last_look)},
         {SYSCALL_NEWFSTATAT},
         true},
        {"at the exchange",
         {"inject=renameat,renameat2:" + delay},
         {SYSCALL_RENAMEAT2, SYSCALL_RENAMEAT},
         true},
        // A file system without the exchange (EINVAL): the name is looked
        // at once more before the plain rename. strace has made the call
        // it refuses no call (-1) by the time it holds it.
        {"before the plain rename", {"inject=renameat2:error=EINVAL:" + delay}, {-1}, true},
        {"at the removal of the old text", {"inject=unlinkat:" + delay}, {SYSCALL_UNLINKAT}, false},
    };
    for (const auto& gap : gaps) {
        for (const other_program& other : other_programs()) {
            SCOPED_TRACE(std::string(other.title) + " " + gap.title);
            scratch_directory directory;
            directory.write("a.tex", old_text);
            ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0644));
            running_texeol run = start_texeol(directory.path(), {"-fu", "a.tex"},
                                              under_strace({.expressions = gap.filter}));
            // Long enough for a machine busy with other work: the wait ends
            // as soon as texeol is held.
            const bool held = wait_stopped_in(run.pid, gap.stopped_in, 20);
            other.act(directory);
            run_result result = run.finish();
            if (!held && !gap.stands_down) {
                // No such gap (a plain rename leaves no old text to remove).
                continue;
            }
            EXPECT_TRUE(held) << "texeol was never held in the gap";
            const std::string expected = other.leaves(gap.stands_down ? old_text : new_text);
            EXPECT_EQ(visible(expected), visible(directory.read("a.tex")))
                << "the other program's change was lost";
            struct stat after = status_of(directory.at("a.tex"));
            EXPECT_EQ(other.mode, after.st_mode & 07777) << std::oct << after.st_mode;
            EXPECT_EQ(other.owner, after.st_uid);
            EXPECT_EQ(other.group, after.st_gid);
            EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
            EXPECT_EQ(visible(gap.stands_down ? "a.tex\terror occurs in replacing to new file.\n"
                                              : "a.tex\tdone.\n"),
                      visible(result.output));
            EXPECT_EQ(gap.stands_down ? 1 : 0, result.status);
        }
    }
}

// A right revoked or granted, or a user attribute changed, between the last
// look at the name and the exchange moves only the change time, which the
// exchange moves too: what came out of the name is compared with the ACL
// and the attributes the new file was given, read through the lease's
// descriptor, or without a lease (nobody converts a file of root's in
// nobody's group) through one kept for it. It goes back under the name with
// its change, and the conversion stands down. Seen failing with only the
// facts of the file compared: the revoked right came back, status 0.
TEST_AS_ANOTHER_USER(strace_faults, a_right_or_attribute_changed_at_the_exchange_is_kept) {
    if (std::string reason = why_calls_cannot_be_held(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the lease wants root or the owner, and nobody's run wants root";
    }
    const std::string text = dos_lines(100);
    const struct {
        const char* title;
        const char* change;  // made to a.tex, quoted after it
        bool by_nobody;
    } cases[] = {
        {"nobody's right revoked, the mode unchanged", "setfacl -x u:nobody", false},
        {"a right granted", "setfacl -m u:daemon:r", false},
        {"a user attribute changed", "setfattr -n user.note -v changed", false},
        {"a user attribute added", "setfattr -n user.added -v new", false},
        {"a user attribute removed", "setfattr -x user.note", false},
        // nobody, converting, must not be named in the ACL, which would
        // take the group's write right from it.
        {"daemon's right revoked, without a lease", "setfacl -x u:daemon", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory directory;
        directory.write("a.tex", text);
        // Built in steps: g++ 12 sees a false overlap in "'" + std::string.
        std::string path = "'";
        path += directory.at("a.tex") + "'";
        const mode_t mode = c.by_nobody ? 0664 : 0644;
        ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), mode));
        if (!shell(std::string("setfacl -m u:") + (c.by_nobody ? "daemon" : "nobody") + ":r " +
                   path) ||
            !shell("setfattr -n user.note -v kept " + path)) {
            GTEST_SKIP() << "no ACLs or user attributes in " << directory.path();
        }
        run_options options;
        std::vector<std::string> arguments = {"--format=gnu", "-fu", "a.tex"};
        if (c.by_nobody) {
            // The last case: the ones before it have run.
            if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
                GTEST_SKIP() << reason;
            }
            ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0777));
            ASSERT_EQ(0, ::chown(directory.at("a.tex").c_str(), 0, NOBODY));
            options.user = NOBODY;
            arguments.insert(arguments.begin(), "--allow-chown");
        }
        // What the other program's change leaves, to compare with after.
        scratch_directory reference;
        reference.write("a.tex", "");
        std::string reference_path = "'";
        reference_path += reference.at("a.tex") + "'";
        ASSERT_TRUE(shell("getfacl " + path + " | setfacl --set-file=- " + reference_path));
        ASSERT_TRUE(shell("setfattr -n user.note -v kept " + reference_path));
        ASSERT_TRUE(shell(std::string(c.change) + " " + reference_path));
        running_texeol run = start_texeol(
            directory.path(), arguments,
            under_strace({.expressions = {"inject=renameat2:delay_enter=1000000:when=1"}},
                         options));
        const bool held = wait_stopped_in(run.pid, {SYSCALL_RENAMEAT2}, 20);
        const bool changed = shell(std::string(c.change) + " " + path);
        run_result result = run.finish();
        ASSERT_TRUE(held) << "texeol was never held at the exchange: " << visible(result.output);
        ASSERT_TRUE(changed);
        EXPECT_EQ(visible("a.tex: error: changed while it was converted: not replaced\n"),
                  visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_TRUE(directory.read("a.tex") == text) << "the old text did not go back";
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
        for (const char* name : {"system.posix_acl_access", "user.note", "user.added"}) {
            EXPECT_EQ(visible(attribute_of(reference.at("a.tex"), name)),
                      visible(attribute_of(directory.at("a.tex"), name)))
                << name << " is not as the other program left it";
        }
        EXPECT_EQ(mode, status_of(directory.at("a.tex")).st_mode & 07777);
        EXPECT_EQ(0u, status_of(directory.at("a.tex")).st_uid);
    }
}

// Should the exchange back fail once another program's change has come out
// of the name, nothing is removed: the name keeps the new text, and the
// other program's file stays under the temporary name for its owner.
TEST(strace_faults, a_failed_exchange_back_removes_nobody_s_text) {
    if (std::string reason = why_calls_cannot_be_held(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the lease wants root or the owner";
    }
    scratch_directory directory;
    scratch_directory logs;
    directory.write("a.tex", "line one\r\nline two\r\n");
    ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0644));
    running_texeol run = start_texeol(
        directory.path(), {"-fu", "a.tex"},
        with_faults_under_strace("once extra/renameat2 2", logs.at("log"),
                                 {.expressions = {"inject=renameat2:delay_enter=1000000:when=1"}}));
    bool held = wait_stopped_in(run.pid, {SYSCALL_RENAMEAT2}, 20);
    ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0600));
    run_result result = run.finish();
    EXPECT_TRUE(held) << "texeol was never held at the exchange";
    EXPECT_EQ(2u, read_fault_log(logs.at("log"))["extra/renameat2"].failed_call);
    EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"), visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("line one\nline two\n", directory.read("a.tex"));
    std::vector<std::string> left = temporary_names(directory.path());
    ASSERT_EQ(1u, left.size()) << "the other program's file was removed";
    EXPECT_EQ("line one\r\nline two\r\n", directory.read(left[0]));
    EXPECT_EQ(0600u, status_of(directory.at(left[0])).st_mode & 07777);
}

// A signal that comes while the main thread exchanges a file waits for the
// exchange to end, whichever thread it could go to: with files prepared
// ahead, the workers and the thread that lets go of old texts are there to
// take it, and none may, or its handler would remove the new text from
// under the exchange. strace holds the first exchange while SIGTERM comes;
// the run ends by the signal, that file holding its whole new text, and no
// temporary file is left.
TEST(strace_faults, a_signal_at_an_exchange_waits_for_its_end_on_every_thread) {
    if (std::string reason = why_calls_cannot_be_held(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    std::vector<std::string> arguments = {"--prepare-ahead=4", "-us"};
    for (const char* name : {"a.tex", "b.tex", "c.tex", "d.tex"}) {
        directory.write(name, "line one\r\nline two\r\n");
        arguments.push_back(name);
    }
    running_texeol run = start_texeol(
        directory.path(), arguments,
        under_strace({.expressions = {"inject=renameat2:delay_enter=1000000:when=1"}}));
    bool held = wait_stopped_in(run.pid, {SYSCALL_RENAMEAT2}, 20);
    ASSERT_EQ(0, ::kill(tracee_of(run.pid), SIGTERM));
    run_result result = run.finish();
    ASSERT_TRUE(held) << "texeol was never held at the exchange: " << visible(result.output);
    EXPECT_EQ(SIGTERM, result.signal) << visible(result.output);
    EXPECT_EQ("line one\nline two\n", directory.read("a.tex"));
    EXPECT_EQ(std::vector<std::string>{}, temporary_names(directory.path()));
}

// Another program saves by rename twice: once after the last look, so that
// its first save comes out of the name at the exchange and is to go back,
// and once more before that swap back. Nothing of either is lost:
// - right after the exchange: the name no longer holds the new text, so
//   nothing is swapped or removed; the newer save stays at the name, the
//   first beside it under the temporary name;
// - after the swap back's look at the name, at the swap itself: the newer
//   save comes out in the new text's place and is kept beside the name,
//   which holds the first save.
// Seen failing without the look before the swap back, and without the look
// after it, which each removed the newer save.
TEST(strace_faults, a_newer_save_before_the_swap_back_is_kept) {
    if (std::string reason = why_calls_cannot_be_held(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the lease wants root or the owner";
    }
    const std::string text = dos_lines(100);
    const int last_look = last_look_at_the_name(text);
    ASSERT_GT(last_look, 0) << "no look at a.tex in the trace";
    const std::string FIRST = "the first save\n";
    const std::string NEWER = "the newer save\n";
    const struct {
        const char* title;
        std::string hold;  // where the newer save comes
        std::string at_the_name;
        std::string beside;
    } cases[] = {
        {"right after the exchange", "inject=renameat2:delay_exit=1000000:when=1", NEWER, FIRST},
        {"at the swap back", "inject=renameat2:delay_enter=1000000:when=2", FIRST, NEWER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory directory;
        directory.write("a.tex", text);
        const auto save = [&directory](const std::string& saved) {
            directory.write("saved.new", saved);
            EXPECT_EQ(0,
                      ::rename(directory.at("saved.new").c_str(), directory.at("a.tex").c_str()));
        };
        running_texeol run = start_texeol(
            directory.path(), {"-fu", "a.tex"},
            under_strace({.expressions = {"inject=newfstatat:delay_exit=1000000:when=" +
                                              std::to_string(last_look),
                                          c.hold}}));
        const bool held_after_look = wait_stopped_in(run.pid, {SYSCALL_NEWFSTATAT}, 20);
        save(FIRST);
        const bool held_for_the_newer = wait_stopped_in(run.pid, {SYSCALL_RENAMEAT2}, 20);
        save(NEWER);
        run_result result = run.finish();
        ASSERT_TRUE(held_after_look) << "texeol was never held after its last look";
        ASSERT_TRUE(held_for_the_newer) << "texeol was never held for the newer save";
        EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"),
                  visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ(c.at_the_name, directory.read("a.tex"));
        std::vector<std::string> left = temporary_names(directory.path());
        ASSERT_EQ(1u, left.size()) << "a save was removed";
        EXPECT_EQ(c.beside, directory.read(left[0]));
        EXPECT_EQ((std::vector<std::string>{"a.tex", left[0]}), directory.list());
    }
}

// Where no lease can be had (nobody converts a file of root's that it may
// write, allowed to change its owner), only the facts of what came out of
// the name at the exchange show a write: one that keeps the size, and one
// whose time stamp is put back.
TEST_AS_ANOTHER_USER(strace_faults, without_a_lease_the_size_and_time_stamp_show_a_write) {
    if (std::string reason = why_calls_cannot_be_held(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::string text = "line one\r\nline two\r\n";
    const struct {
        const char* title;
        std::function<void(const std::string&)> act;
        std::string leaves;
    } writes[] = {
        {"an overwrite of the same size",
         [](const std::string& path) {
             int fd = ::open(path.c_str(), O_WRONLY);
             EXPECT_EQ(static_cast<ssize_t>(OVERWRITE.size()),
                       ::pwrite(fd, OVERWRITE.data(), OVERWRITE.size(), 0));
             ::close(fd);
         },
         OVERWRITE + text.substr(OVERWRITE.size())},
        {"an append, its time stamp put back",
         [](const std::string& path) {
             struct stat before = status_of(path);
             int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(9, ::write(fd, "appended\n", 9));
             ::close(fd);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
         },
         text + "appended\n"},
    };
    run_options as_nobody;
    as_nobody.user = NOBODY;
    for (const auto& write : writes) {
        SCOPED_TRACE(write.title);
        scratch_directory directory;
        ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0777));
        directory.write("a.tex", text);
        ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0666));
        running_texeol run = start_texeol(
            directory.path(), {"--allow-chown", "-fu", "a.tex"},
            under_strace({.expressions = {"inject=renameat,renameat2:delay_enter=1000000"}},
                         as_nobody));
        bool held = wait_stopped_in(run.pid, {SYSCALL_RENAMEAT2}, 20);
        write.act(directory.at("a.tex"));
        run_result result = run.finish();
        EXPECT_TRUE(held) << "texeol was never held at the exchange";
        EXPECT_EQ(visible(write.leaves), visible(directory.read("a.tex")));
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
        EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"),
                  visible(result.output));
        EXPECT_EQ(1, result.status);
    }
}

}  // namespace
