// The read lease: no file is converted without it, a writer breaks it at
// once, and a writer at work before it stands the conversion down.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "faults/fault_suite.h"
#include "support/fault_plans.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/strace.h"
#include "support/strace_log.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

// A program that has the file open for writing (or mapped shared and
// writable, its descriptor closed) when texeol opens it may write at any
// moment, with no time stamp to show it when it writes through the mapping:
// the conversion is refused, and what it writes afterwards lands in the
// file under the name, whether the file is converted or fixed. Seen failing
// against the last release, which replaced the file and let the writes go
// to the removed old text.
TEST(faults, a_writer_at_work_when_the_file_is_opened_is_not_overtaken) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the lease wants the owner or root";
    }
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "a shared writable mapping" : "a descriptor open for writing");
        scratch_directory directory;
        const std::string text = "line one\r\nline two\r\n";
        directory.write("a.tex", text);
        int fd = ::open(directory.at("a.tex").c_str(), mapped ? O_RDWR : O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        char* mapping = nullptr;
        if (mapped) {
            void* at = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE(MAP_FAILED, at);
            mapping = static_cast<char*>(at);
            mapping[0] = 'L';  // a dirty page before texeol opens the file
            ::close(fd);
        }
        for (const char* option : {"-fu", "-su", "--fix=unix"}) {
            run_result result = run_texeol(directory.path(), {option, "a.tex"});
            EXPECT_TRUE(result.output.ends_with("a.tex\terror occurs in replacing to new file.\n"))
                << option << ": " << visible(result.output);
            EXPECT_EQ(1, result.status);
        }
        std::string expected;
        if (mapped) {
            mapping[5] = 'O';
            ::msync(mapping, text.size(), MS_SYNC);
            ::munmap(mapping, text.size());
            expected = text;
            expected[0] = 'L';
            expected[5] = 'O';
        } else {
            EXPECT_EQ(9, ::write(fd, "appended\n", 9));
            ::close(fd);
            expected = text + "appended\n";
        }
        EXPECT_EQ(visible(expected), visible(directory.read("a.tex")))
            << "the writer's bytes were lost";
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
    }
}

// The names a thread's log shows replaced (a successful exchange or
// rename) without the lease held at the last look before it: the F_GETLEASE
// of that thread just before must ask after that very name, and find the
// lease held. With -ff each thread's log keeps its own order.
std::vector<std::string> replaced_without_lease(const std::vector<traced_call>& log) {
    std::vector<std::string> unleased;
    std::string last_lease_held;  // the path whose lease was last found held
    for (const traced_call& call : log) {
        if (call.name == "fcntl" && call.line.find("F_GETLEASE") != std::string::npos) {
            last_lease_held = call.line.ends_with("= 0 (F_RDLCK)") ? call.descriptor_path() : "";
            continue;
        }
        bool exchange =
            call.name == "renameat2" && call.line.find("RENAME_EXCHANGE") != std::string::npos;
        if (!(exchange || call.name == "renameat") || call.result != 0) {
            continue;
        }
        std::vector<std::string> names = call.strings;
        names.resize(2);
        std::string target = call.descriptor_path() + "/" + names[1];
        if (target != last_lease_held) {
            unleased.push_back(names[1]);
        }
        last_lease_held.clear();
    }
    return unleased;
}

// Every way a read lease can fail where the file system grants them, with
// the files prepared one at a time and ahead: for want of a descriptor or
// memory (ahead, the file goes back to be prepared in its turn; in its
// turn the conversion is refused), a writer at work (EAGAIN), leases
// switched off on the system (EINVAL with fs.leases-enable at 0, in a
// private mount namespace, and where that setting cannot be read); only
// EINVAL where leases are on, a file system without them, lets the checks
// of old serve. No file is ever converted
// without its lease. Seen failing against the last release, which
// converted every one of them without.
TEST(strace_faults, no_file_is_converted_without_its_lease) {
    if (std::string reason = why_strace_cannot_run(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::string dos = "line\r\n";
    const std::string refused_for_memory =
        "a.tex: error: not replaced: no read lease: Cannot allocate memory\n";
    const std::string refused_for_descriptors =
        "a.tex: error: not replaced: no read lease: Too many open files\n";
    const std::string switched_off =
        "a.tex: error: not replaced: no read lease: leases are switched off (fs.leases-enable is "
        "0)\n";
    const std::string all_converted =
        "a.tex: note: converted to Unix text\n"
        "b.tex: note: converted to Unix text\n"
        "c.tex: note: converted to Unix text\n";
    const struct {
        const char* title;
        std::string plan;
        const char* leases_enable;  // what fs.leases-enable reads, or null: as it is
        std::string alone;          // the output one file at a time
        std::string ahead;          // and with files prepared ahead
        bool leased;                // every conversion holds its lease
    } cases[] = {
        {"EMFILE on every duplicate", "from extra/fcntl/dupfd 1 24", nullptr,
         refused_for_descriptors, refused_for_descriptors, true},
        {"ENOMEM on every lease", "from extra/fcntl/setlease 1 12", nullptr, refused_for_memory,
         refused_for_memory, true},
        {"EMFILE on the second duplicate", "once extra/fcntl/dupfd 2 24", nullptr,
         refused_for_descriptors, all_converted, true},
        {"ENOMEM on the second lease", "once extra/fcntl/setlease 2 12", nullptr,
         refused_for_memory, all_converted, true},
        {"EAGAIN on every lease: a writer at work", "from extra/fcntl/setlease 1 11", nullptr,
         "a.tex: error: changed while it was converted: not replaced\n",
         "a.tex: error: changed while it was converted: not replaced\n", true},
        {"EINVAL on every lease, leases switched off", "from extra/fcntl/setlease 1 22", "0\n",
         switched_off, switched_off, true},
        {"EINVAL on every lease, fs.leases-enable unreadable", "from extra/fcntl/setlease 1 22", "",
         "a.tex: error: not replaced: no read lease: Invalid argument\n",
         "a.tex: error: not replaced: no read lease: Invalid argument\n", true},
        {"EINVAL on every lease, a file system without leases", "from extra/fcntl/setlease 1 22",
         nullptr, all_converted, all_converted, false},
    };
    // u.tex, Unix text already, is only checked: it needs no lease, and its
    // lease failing refuses nothing. The others are converted.
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        bool ahead;
    } modes[] = {
        {"checked, one file at a time",
         {"--prepare-ahead=0", "-us", "u.tex", "a.tex", "b.tex", "c.tex"},
         false},
        {"checked, prepared ahead",
         {"--prepare-ahead=4", "-us", "u.tex", "a.tex", "b.tex", "c.tex"},
         true},
        {"forced, prepared ahead",
         {"--prepare-ahead=4", "-us", "u.tex", "-f", "a.tex", "b.tex", "c.tex"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.leases_enable != nullptr && ::geteuid() != 0) {
            std::printf("left out: %s (a private mount wants root)\n", c.title);
            continue;
        }
        scratch_directory setup;
        setup.write("leases-enable", c.leases_enable != nullptr ? c.leases_enable : "");
        setup.write("leases-enable.sh",
                    "mount --bind \"$1\" /proc/sys/fs/leases-enable && shift && exec \"$@\"\n");
        std::vector<std::string> wrapper;
        if (c.leases_enable != nullptr) {
            wrapper = {"/usr/bin/unshare", "-m", "/bin/sh", setup.at("leases-enable.sh"),
                       setup.at("leases-enable")};
        }
        for (const auto& mode : modes) {
            SCOPED_TRACE(mode.title);
            scratch_directory directory;
            scratch_directory logs;
            for (const char* name : {"a.tex", "b.tex", "c.tex"}) {
                directory.write(name, dos);
            }
            directory.write("u.tex", "line\n");
            std::vector<std::string> arguments = {"--format=gnu"};
            arguments.insert(arguments.end(), mode.arguments.begin(), mode.arguments.end());
            run_options options;
            options.wrapper = wrapper;
            running_texeol run = start_texeol(
                directory.path(), arguments,
                with_faults_under_strace(
                    c.plan, logs.at("log"),
                    logging_each_thread({"trace=fcntl,renameat,renameat2"}, logs.at("trace")),
                    options));
            run_result result = run.finish();
            std::string point = c.plan.substr(c.plan.find(' ') + 1);
            point = point.substr(0, point.find(' '));
            EXPECT_NE(0u, read_fault_log(logs.at("log"))[point].failed_call) << "nothing injected";
            const std::string& expected = mode.ahead ? c.ahead : c.alone;
            EXPECT_EQ(visible(expected), visible(result.output));
            bool converted = expected == all_converted;
            EXPECT_EQ(converted ? 0 : 1, result.status);
            for (const char* name : {"a.tex", "b.tex", "c.tex"}) {
                EXPECT_EQ(visible(converted ? "line\n" : dos), visible(directory.read(name)))
                    << name;
            }
            EXPECT_EQ("line\n", directory.read("u.tex"));
            EXPECT_EQ((std::vector<std::string>{"a.tex", "b.tex", "c.tex", "u.tex"}),
                      directory.list());
            std::vector<std::string> unleased;
            for (const std::vector<traced_call>& log : read_thread_logs(logs.at("trace"))) {
                for (const std::string& name : replaced_without_lease(log)) {
                    unleased.push_back(name);
                }
            }
            if (c.leased) {
                EXPECT_EQ(std::vector<std::string>{}, unleased) << "converted without its lease";
            } else {
                EXPECT_EQ(3u, unleased.size()) << "where none is granted, no lease is asked after";
            }
        }
    }
}

// A file whose messages pass what a file prepared ahead may keep prints
// them in its turn as it goes: when its lease could not be had ahead, it is
// prepared again in its turn before any of them is printed, and converted
// there under its lease, as one file at a time would.
TEST(strace_faults, a_lease_missed_ahead_is_had_in_the_turn_of_a_file_full_of_messages) {
    if (std::string reason = why_strace_cannot_run(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    scratch_directory logs;
    const std::string text = repeated(5000, "x\ry\r\n");
    directory.write("a.tex", text);
    directory.write("b.tex", "line\r\n");
    running_texeol run = start_texeol(
        directory.path(), {"--prepare-ahead=1", "-pus", "a.tex", "b.tex"},
        with_faults_under_strace(
            "once extra/fcntl/setlease 1 12", logs.at("log"),
            logging_each_thread({"trace=fcntl,renameat,renameat2"}, logs.at("trace"))));
    run_result result = run.finish();
    EXPECT_EQ(1u, read_fault_log(logs.at("log"))["extra/fcntl/setlease"].failed_call);
    EXPECT_EQ(0, result.status) << last_bytes(result.output, 200);
    EXPECT_TRUE(result.output.ends_with("a.tex\tdone.\nb.tex:\tDOS text \nb.tex\tdone.\n"))
        << last_bytes(result.output, 200);
    EXPECT_EQ(repeated(5000, "x\ry\n"), directory.read("a.tex"));
    for (const std::vector<traced_call>& log : read_thread_logs(logs.at("trace"))) {
        EXPECT_EQ(std::vector<std::string>{}, replaced_without_lease(log));
    }
}

// Descriptors inherited from the parent and a soft limit lowered below the
// hard one: the window takes only the descriptors still free, so no call
// of the run meets EMFILE and every file prepared ahead keeps its lease,
// over more than twice as many files as the run can hold leases at once
// (72), so that each place for one is taken again and again.
// Seen failing against the last release, which counted the hard limit's
// room and not the descriptors open, and met EMFILE on its leases.
TEST(strace_faults, inherited_descriptors_and_a_lower_soft_limit_cost_no_lease) {
    if (std::string reason = why_strace_cannot_run(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory setup;
    setup.write("limit.sh",
                "ulimit -Sn 160 && for fd in $(seq 20 95); do eval \"exec $fd</dev/null\"; done "
                "&& exec \"$@\"\n");
    scratch_directory directory;
    scratch_directory logs;
    std::vector<std::string> arguments = {"-us"};
    for (int file = 0; file < 160; ++file) {
        std::string name = "f";
        name += std::to_string(file) + ".tex";
        directory.write(name, "line\r\n");
        arguments.push_back(name);
    }
    run_options options;
    options.wrapper = {"/bin/bash", setup.at("limit.sh")};
    running_texeol run = start_texeol(
        directory.path(), arguments,
        under_strace(logging_each_thread({"trace=open,openat,fcntl,dup,dup2,dup3,pipe,pipe2,"
                                          "socket,eventfd2,renameat,renameat2"},
                                         logs.at("trace")),
                     options));
    run_result result = run.finish();
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(result.output.ends_with("f159.tex\tdone.\n")) << last_bytes(result.output, 200);
    std::size_t threads = 0;
    std::size_t exchanges = 0;
    for (const std::vector<traced_call>& log : read_thread_logs(logs.at("trace"))) {
        ++threads;
        for (const traced_call& call : log) {
            EXPECT_EQ(std::string::npos, call.line.find("EMFILE")) << call.line;
            exchanges += call.name == "renameat2" && call.result == 0;
        }
        EXPECT_EQ(std::vector<std::string>{}, replaced_without_lease(log));
    }
    EXPECT_EQ(160u, exchanges);
    EXPECT_LT(1u, threads) << "no file was prepared ahead";
    EXPECT_EQ("line\n", directory.read("f159.tex"));
}

// A writer that opens the file while its lease is held is not kept waiting
// for the kernel's lease-break-time (45 s): texeol gives the lease up at
// once, from its SIGIO handler, and stands down, although the writer has
// not written yet. Seen failing against the last release (which replaced
// the file, and the later write went to the removed old text) and with
// the lease's state not asked.
TEST(faults, a_writer_is_not_held_up_by_the_lease) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the lease wants the owner or root";
    }
    const std::string text = repeated(200000, "x\ry\r\n");
    // Started with the lease's signal blocked (a caller's mask is inherited),
    // texeol lets it through where it takes its leases.
    for (bool sigio_blocked : {false, true}) {
        SCOPED_TRACE(sigio_blocked ? "SIGIO blocked at start" : "SIGIO as it comes");
        scratch_directory directory;
        directory.write("a.tex", text);
        run_options options;
        if (sigio_blocked) {
            options.blocked_signals = {SIGIO};
        }
        running_texeol run = start_texeol(directory.path(), {"-pfu", "a.tex"}, options);
        ASSERT_NE("", wait_for_temporary_file(run, directory, 1));
        auto started = std::chrono::steady_clock::now();
        int fd = ::open(directory.at("a.tex").c_str(), O_WRONLY | O_APPEND);
        auto waited = std::chrono::steady_clock::now() - started;
        // It writes only once texeol is done: nothing but the lease broken by
        // its open can have told texeol it came.
        run_result result = run.finish();
        EXPECT_EQ(9, ::write(fd, "appended\n", 9));
        ::close(fd);
        EXPECT_LT(waited, std::chrono::seconds(2)) << "the writer waited for the lease";
        EXPECT_TRUE(result.output.ends_with("a.tex\terror occurs in replacing to new file.\n"));
        EXPECT_TRUE(directory.read("a.tex") == text + "appended\n");
    }
}

}  // namespace
