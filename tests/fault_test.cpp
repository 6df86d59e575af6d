// The fault suite: the built texeol under injected system-call failures, a
// full disk, signals, hostile file names and hostile contents. Whatever
// happens, a file holds either its old bytes or exactly its converted bytes,
// and nothing else is left beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "e2e.h"
#include "platform/byte_stream.h"

using namespace texeol_test;

namespace {

constexpr char EOF_BYTE = 0x1A;

// ---- Running texeol with failure points armed -------------------------------

struct point_record {
    unsigned long calls = 0;
    unsigned long failed_call = 0;
};
using fault_log = std::map<std::string, point_record>;

const char* const OPEN = "posix/io/oc/open";
const char* const CLOSE = "posix/io/oc/close";
const char* const READ = "posix/io/rw/read";
const char* const WRITE = "posix/io/rw/write";
const char* const WRITE_REDUCED = "posix/io/rw/write/reduce";
const char* const FSYNC = "posix/io/sync/fsync";
const char* const MMAP = "extra/mmap";
const char* const ALLOCATION_POINTS = "libc/mm/";

run_options with_faults(const std::string& plan, const std::string& log_path) {
    run_options options;
    std::string preload =
        std::string(SANITIZER_RUNTIME) + " " + FAULT_INJECTION_LIBRARY + " " + FIU_POSIX_PRELOAD;
    options.environment = {"LD_PRELOAD=" + preload, "FAULT_PLAN=" + plan, "FAULT_LOG=" + log_path};
    return options;
}

fault_log read_fault_log(const std::string& path) {
    fault_log log;
    std::ifstream lines(path);
    std::string name;
    point_record record;
    while (lines >> name >> record.calls >> record.failed_call) {
        log[name] = record;
    }
    return log;
}

// What one file argument's run looked like without faults.
struct reference_run {
    run_result result;
    file_set files_after;
};

reference_run run_without_faults(const file_set& files, const std::vector<std::string>& arguments) {
    scratch_directory directory;
    lay_out(directory, files);
    reference_run reference;
    reference.result = run_texeol(directory.path(), arguments);
    reference.files_after = snapshot(directory);
    return reference;
}

// A fatal end: the message, and the index among `files_in_order` of the
// file it struck. That file and the ones after it keep their old bytes, the
// ones before it are converted as without faults.
struct fatal_end {
    std::string message;
    std::size_t file;
};

void expect_fatal_end(const fatal_end& end, const run_result& result,
                      const reference_run& reference, const file_set& before,
                      const std::vector<std::string>& files_in_order, const file_set& after) {
    EXPECT_EQ(1, result.status);
    const std::string& output = result.output;
    bool ends_right = output.ends_with(end.message);
    EXPECT_TRUE(ends_right) << "expected the run to end in " << visible(end.message) << "\n got "
                            << visible(output);
    if (ends_right) {
        // What came before the message is what the run without faults had
        // printed up to that point.
        std::string printed = output.substr(0, output.size() - end.message.size());
        EXPECT_TRUE(reference.result.output.starts_with(printed))
            << visible(printed) << "\n is not the start of\n"
            << visible(reference.result.output);
    }
    EXPECT_EQ(before.size(), after.size()) << "files left behind";
    for (std::size_t i = 0; i < files_in_order.size(); ++i) {
        const std::string& name = files_in_order[i];
        const file_set& expected = i < end.file ? reference.files_after : before;
        auto found = after.find(name);
        ASSERT_NE(after.end(), found) << name << " is gone";
        EXPECT_EQ(visible(expected.at(name)), visible(found->second))
            << name << (i < end.file ? " should be converted" : " should be untouched");
    }
}

// ---- Every call that can fail, failing once ---------------------------------

// How a run ends when one call fails: "" for as if nothing had failed, or
// the fatal message with the index of the file it names; `renamed` when
// that file's new text had already taken the original's place.
struct call_outcome {
    const char* message;
    std::size_t file;
    // The first file left untouched, when not the one the message names:
    // a failed directory fsync comes after its file's rename.
    std::size_t untouched_from = SIZE_MAX;
};

struct fault_scenario {
    const char* title;
    file_set files;  // "->target" makes a symbolic link
    std::vector<std::string> arguments;
    // Each file argument as given, and the regular file it reaches.
    std::vector<std::pair<std::string, std::string>> files_in_order;
    std::map<std::string, std::vector<call_outcome>> calls;  // per point, call by call
};

std::string message_for(const call_outcome& outcome, const fault_scenario& scenario) {
    std::string message = outcome.message;
    std::size_t at = message.find("%s");
    if (at != std::string::npos) {
        message.replace(at, 2, scenario.files_in_order[outcome.file].first);
    }
    return message;
}

void run_fault_scenario(const fault_scenario& scenario) {
    SCOPED_TRACE(scenario.title);
    reference_run reference = run_without_faults(scenario.files, scenario.arguments);
    ASSERT_EQ(0, reference.result.status) << visible(reference.result.output);
    const file_set& before = scenario.files;
    scratch_directory logs;
    std::string log_path = logs.at("log");

    // The preloaded libraries alone change nothing, and every call the
    // table names is made exactly as often as the table lists it.
    {
        scratch_directory directory;
        lay_out(directory, scenario.files);
        run_result traced =
            run_texeol(directory.path(), scenario.arguments, with_faults("trace", log_path));
        EXPECT_EQ(visible(reference.result.output), visible(traced.output));
        EXPECT_EQ(0, traced.status);
        fault_log log = read_fault_log(log_path);
        for (const auto& [point, record] : log) {
            if (point.starts_with(ALLOCATION_POINTS)) {
                continue;  // the C library's own allocations count there too
            }
            auto listed = scenario.calls.find(point);
            std::size_t expected = listed == scenario.calls.end() ? 0 : listed->second.size();
            EXPECT_EQ(expected, record.calls) << "calls of " << point;
        }
    }

    for (const auto& [point, outcomes] : scenario.calls) {
        for (std::size_t call = 1; call <= outcomes.size(); ++call) {
            const call_outcome& outcome = outcomes[call - 1];
            SCOPED_TRACE(point + " failing at call " + std::to_string(call));
            scratch_directory directory;
            lay_out(directory, scenario.files);
            run_result result =
                run_texeol(directory.path(), scenario.arguments,
                           with_faults("once " + point + " " + std::to_string(call), log_path));
            EXPECT_EQ(call, read_fault_log(log_path)[point].failed_call) << "no failure injected";
            file_set after = snapshot(directory);
            if (*outcome.message == '\0') {
                EXPECT_EQ(visible(reference.result.output), visible(result.output));
                EXPECT_EQ(0, result.status);
                EXPECT_EQ(reference.files_after, after);
            } else {
                std::vector<std::string> stored;
                for (const auto& file : scenario.files_in_order) {
                    stored.push_back(file.second);
                }
                std::size_t untouched =
                    outcome.untouched_from == SIZE_MAX ? outcome.file : outcome.untouched_from;
                expect_fatal_end({message_for(outcome, scenario), untouched}, result, reference,
                                 before, stored, after);
            }
        }
    }
}

const char* const OPEN_ERROR = "%s\tfile open error \n";
const char* const READ_ERROR = "%s\tfile read error \n";
const char* const REPLACING_ERROR = "%s\terror occurs in replacing to new file.\n";
const char* const WRITING_ERROR = "ERROR in file writing!\n";
const char* const GOES_ON = "";

// "line 0", "line 1" and so on, each ended by `line_end`.
std::string numbered_lines(std::size_t count, const char* line_end) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + line_end;
    }
    return text;
}

std::string unix_lines(std::size_t count) {
    return numbered_lines(count, "\n");
}

std::string dos_lines(std::size_t count) {
    return numbered_lines(count, "\r\n");
}

// A DOS text of 42 892 bytes with a solo CR and a ^Z in the middle: read
// whole by one read, and as Unix text three buffers written, the last at
// close.
std::string dos_text_with_inner_eof_mark() {
    std::string text = dos_lines(4000);
    text.insert(text.begin() + 20000, EOF_BYTE);
    text.insert(text.begin() + 100, '\r');
    return text;
}

// DOS text of 1.5 MiB with a solo CR on every 1000th line: past its first
// read the check reads it in place, two windows.
std::string text_read_in_place() {
    std::string text;
    for (int line = 0; text.size() < 1536 * 1024; ++line) {
        text += "line " + std::to_string(line) + (line % 1000 == 999 ? "\r.\r\n" : "\r\n");
    }
    return text;
}

// Each call below is listed in the order texeol makes it. A check pass
// opens, takes a read lease through a duplicate of the descriptor, reads to
// the end and keeps the file open when a conversion is due; the conversion
// opens the file's directory, makes sure the name still holds the checked
// file, reads it again from the start into an unnamed temporary file, then
// writes the rest, hands on the original's rights and attributes (taking
// away an ACL the directory's default gave, and times with -t), closes the
// original, forces the text to the disk, checks it may replace the
// original, asks after the lease and checks the name once more, gives the
// temporary file a name, closes it, exchanges it with the original, checks
// what came out and asks after the lease again, removes the old text, gives
// up the lease, forces the directory to the disk and closes it. A file
// converted without a check is opened through its directory instead.
TEST(faults, every_call_failing_once) {
    const fault_scenario scenarios[] = {
        {"checked, then converted to Unix text with -t; two files",
         {{"a.tex", dos_text_with_inner_eof_mark()}, {"b.tex", "x\r\n\x1ay\r\n"}},
         // One file at a time, so that the calls come in the order listed.
         {"--prepare-ahead=0", "-ut", "a.tex", "b.tex"},
         {{"a.tex", "a.tex"}, {"b.tex", "b.tex"}},
         {
             // The file, then its directory.
             {OPEN, {{OPEN_ERROR, 0}, {REPLACING_ERROR, 0}, {OPEN_ERROR, 1}, {REPLACING_ERROR, 1}}},
             // The file, then its directory, whose identity only saves
             // fsyncs (a point of its own), then the new text, which a
             // swap back must find at the name.
             {"extra/fstat",
              {{OPEN_ERROR, 0}, {REPLACING_ERROR, 0}, {OPEN_ERROR, 1}, {REPLACING_ERROR, 1}}},
             {"extra/fstat/directory", {{GOES_ON, 0}, {GOES_ON, 1}}},
             {READ,
              {{READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 1},
               {READ_ERROR, 1},
               {READ_ERROR, 1},
               {READ_ERROR, 1}}},
             // The name as checked, then as it stands before the exchange,
             // then what came out of it.
             {"extra/fstatat",
              {{REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1}}},
             // The lease: a duplicate of the descriptor and the lease taken
             // on it (where either cannot be had for want of a descriptor
             // or memory, the file is not converted), the lease asked after
             // before the exchange and after it, and given up.
             // What file system the file is on, before its lease: one whose
             // leases see every writer, or not.
             {"extra/fstatfs", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/fcntl/dupfd", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/fcntl/setlease", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/fcntl",
              {{REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0},
               {GOES_ON, 0},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1},
               {GOES_ON, 1}}},
             // Whether the original has an access ACL; the one the new file
             // inherited taken away.
             {"extra/fgetxattr", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/fremovexattr", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/lseek", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             // Where no unnamed file can be made, a named one serves.
             {"extra/openat/tmpfile", {{GOES_ON, 0}, {GOES_ON, 1}}},
             {WRITE,
              {{WRITING_ERROR, 0}, {WRITING_ERROR, 0}, {REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             // A short write: the rest is written again.
             {WRITE_REDUCED, {{GOES_ON, 0}, {GOES_ON, 0}, {GOES_ON, 0}, {GOES_ON, 1}}},
             // Not allowed to give the file away: it stays ours, as does
             // its group here.
             {"extra/fchown", {{GOES_ON, 0}, {GOES_ON, 1}}},
             {"extra/fchmod", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             // The original's attributes, as they are carried over and as
             // they come out of the name at the exchange (which then goes
             // back).
             {"extra/flistxattr",
              {{REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1}}},
             {"extra/futimens", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             // The original, the new text, the lease's descriptor and the
             // directory.
             {CLOSE,
              {{REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0},
               {GOES_ON, 0},
               {GOES_ON, 0},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1},
               {GOES_ON, 1},
               {GOES_ON, 1}}},
             // The text, then the directory after the rename: a failed flush
             // of either is reported alike, but after the rename the file
             // keeps its new text.
             {FSYNC,
              {{REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0, 1},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1, 2}}},
             {"extra/faccessat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/linkat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             // The exchange, then the removal of the old text (which, when
             // it fails, goes back under its name).
             {"extra/renameat2", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/unlinkat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
         }},
        {"a file in a subdirectory forced to DOS text",
         {{"sub/a.tex", unix_lines(2000)}},
         {"-fdz", "sub/a.tex"},
         {{"sub/a.tex", "sub/a.tex"}},
         {
             {OPEN, {{OPEN_ERROR, 0}}},
             {"extra/openat", {{OPEN_ERROR, 0}}},
             {"extra/fstat", {{OPEN_ERROR, 0}, {REPLACING_ERROR, 0}}},
             {"extra/fstat/directory", {{GOES_ON, 0}}},
             // The flags read and set, then the lease as above.
             {"extra/fstatfs", {{REPLACING_ERROR, 0}}},
             {"extra/fcntl/dupfd", {{REPLACING_ERROR, 0}}},
             {"extra/fcntl/setlease", {{REPLACING_ERROR, 0}}},
             {"extra/fcntl",
              {{GOES_ON, 0},
               {GOES_ON, 0},
               {REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0},
               {GOES_ON, 0}}},
             {"extra/fgetxattr", {{REPLACING_ERROR, 0}}},
             {"extra/fremovexattr", {{REPLACING_ERROR, 0}}},
             {"extra/openat/tmpfile", {{GOES_ON, 0}}},
             {READ, {{READ_ERROR, 0}, {READ_ERROR, 0}}},
             {WRITE, {{WRITING_ERROR, 0}, {REPLACING_ERROR, 0}}},
             {WRITE_REDUCED, {{GOES_ON, 0}, {GOES_ON, 0}}},
             {"extra/fchown", {{GOES_ON, 0}}},
             {"extra/fchmod", {{REPLACING_ERROR, 0}}},
             {"extra/flistxattr", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 0}}},
             {CLOSE, {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 0}, {GOES_ON, 0}, {GOES_ON, 0}}},
             {FSYNC, {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 0, 1}}},
             {"extra/faccessat", {{REPLACING_ERROR, 0}}},
             {"extra/linkat", {{REPLACING_ERROR, 0}}},
             {"extra/fstatat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 0}}},
             {"extra/renameat2", {{REPLACING_ERROR, 0}}},
             {"extra/unlinkat", {{REPLACING_ERROR, 0}}},
         }},
        {"a large file checked, read in place past its first read",
         {{"a.tex", text_read_in_place()}},
         {"a.tex"},
         {{"a.tex", "a.tex"}},
         {
             {OPEN, {{OPEN_ERROR, 0}}},
             // The file as opened, whether it may be read in place, and
             // after each window whether the file still holds it: bytes
             // that cannot be vouched for are not taken.
             {"extra/fstat", {{OPEN_ERROR, 0}, {GOES_ON, 0}, {READ_ERROR, 0}, {READ_ERROR, 0}}},
             // The first read, then the one past the windows that finds
             // the end.
             {READ, {{READ_ERROR, 0}, {READ_ERROR, 0}}},
             // A window that cannot be mapped is copied.
             {MMAP, {{GOES_ON, 0}, {GOES_ON, 0}}},
             // To where the windows ended, for that last read.
             {"extra/lseek", {{READ_ERROR, 0}}},
             {CLOSE, {{GOES_ON, 0}}},
         }},
    };
    for (const fault_scenario& scenario : scenarios) {
        run_fault_scenario(scenario);
    }
}

// Equal texts, or a failure that shows where they part: long outputs would
// drown the difference.
testing::AssertionResult same_text(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    std::size_t from = at < 100 ? 0 : at - 100;
    return testing::AssertionFailure()
           << "texts of " << expected.size() << " and " << actual.size() << " bytes part at byte "
           << at << "\n expected ..." << visible(expected.substr(from, 200)) << "\n actual   ..."
           << visible(actual.substr(from, 200));
}

// Failures that texeol rides out: an interrupted call is made again, a file
// system without unnamed files gets a named temporary file, and a temporary
// name already taken gives way to another, up to a point.
TEST(faults, interrupted_calls_and_taken_names) {
    const std::string text = dos_text_with_inner_eof_mark();
    const std::string eintr = std::to_string(EINTR);
    const std::string eexist = std::to_string(EEXIST);
    const std::string no_unnamed_files = "from extra/openat/tmpfile 1; ";
    const struct {
        std::string point;
        std::string plan;
        std::string last_line;
    } cases[] = {
        {READ, "once " + std::string(READ) + " 2 " + eintr, "a.tex\tdone.\n"},
        {WRITE, "once " + std::string(WRITE) + " 1 " + eintr, "a.tex\tdone.\n"},
        {"extra/openat/tmpfile", no_unnamed_files, "a.tex\tdone.\n"},
        {"extra/openat", no_unnamed_files + "once extra/openat 1 " + eexist, "a.tex\tdone.\n"},
        {"extra/openat", no_unnamed_files + "from extra/openat 1 " + eexist,
         "a.tex\terror occurs in replacing to new file.\n"},
        {"extra/linkat", "once extra/linkat 1 " + eexist, "a.tex\tdone.\n"},
        {"extra/linkat", "from extra/linkat 1 " + eexist,
         "a.tex\terror occurs in replacing to new file.\n"},
        // A file system without RENAME_EXCHANGE: a plain rename serves.
        {"extra/renameat2", "from extra/renameat2 1 " + std::to_string(EINVAL), "a.tex\tdone.\n"},
        // A rename refused (EPERM, EXDEV, EBUSY): the temporary file goes.
        {"extra/renameat2", "from extra/renameat2 1 " + std::to_string(EPERM),
         "a.tex\terror occurs in replacing to new file.\n"},
        {"extra/renameat2", "from extra/renameat2 1 " + std::to_string(EXDEV),
         "a.tex\terror occurs in replacing to new file.\n"},
        {"extra/renameat",
         "from extra/renameat2 1 " + std::to_string(EINVAL) + "; from extra/renameat 1 " +
             std::to_string(EBUSY),
         "a.tex\terror occurs in replacing to new file.\n"},
    };
    const std::vector<std::string> arguments = {"-su", "a.tex"};
    reference_run reference = run_without_faults({{"a.tex", text}}, arguments);
    scratch_directory logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        scratch_directory directory;
        directory.write("a.tex", text);
        run_result result =
            run_texeol(directory.path(), arguments, with_faults(c.plan, logs.at("log")));
        EXPECT_NE(0u, read_fault_log(logs.at("log"))[c.point].failed_call);
        bool done = c.last_line == "a.tex\tdone.\n";
        EXPECT_EQ(done ? 0 : 1, result.status);
        EXPECT_TRUE(result.output.ends_with(c.last_line)) << visible(result.output);
        EXPECT_TRUE((done ? reference.files_after : file_set{{"a.tex", text}}) ==
                    snapshot(directory))
            << "a.tex is neither as it was nor as converted, or a file was left";
    }
}

// A read that fails right after a CR at the end of a buffer is no solo CR:
// the run ends in its read error without a diagnostic for that CR.
TEST(faults, a_failed_read_after_a_cr_draws_no_diagnostic) {
    const std::string text = std::string(131071, 'x') + "\r\ny\r\n";
    const struct {
        std::vector<std::string> arguments;
        std::string plan;
    } cases[] = {
        {{"a.tex"}, "once " + std::string(READ) + " 2"},
        {{"-fu", "a.tex"}, "once " + std::string(READ) + " 2"},
        {{"-fd", "a.tex"}, "once " + std::string(READ) + " 2"},
    };
    scratch_directory logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        scratch_directory directory;
        directory.write("a.tex", text);
        run_result result =
            run_texeol(directory.path(), c.arguments, with_faults(c.plan, logs.at("log")));
        EXPECT_EQ(2u, read_fault_log(logs.at("log"))[READ].failed_call);
        EXPECT_EQ(visible("a.tex\tfile read error \n"), visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_TRUE((file_set{{"a.tex", text}}) == snapshot(directory));
    }
}

// ---- Reading in place ---------------------------------------------------------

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

// Past the file size limit, with SIGXFSZ left to end the process: the
// temporary file goes with it.
TEST(faults, exceeding_the_file_size_limit_kills_cleanly) {
    scratch_directory directory;
    const std::string text = dos_text_with_inner_eof_mark();
    directory.write("a.tex", text);
    run_options options;
    options.file_size_limit = 20000;
    options.size_limit_kills = true;
    run_result result = run_texeol(directory.path(), {"-fu", "a.tex"}, options);
    EXPECT_EQ(SIGXFSZ, result.signal);
    EXPECT_EQ((file_set{{"a.tex", text}}), snapshot(directory));
    EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
}

// ---- A full disk --------------------------------------------------------------

// A text of units that each hold a solo CR and a ^Z, after `padding` plain
// bytes, so that the buffer ends fall at every offset within a unit. Where a
// diagnostic stands against the output follows from the order in which the
// conversion reports and writes: it shows when the run fails at the write
// of the buffer holding byte `failing_byte` only if it was reported first.
struct full_disk_text {
    bool to_dos;
    std::size_t padding;
    std::size_t units;

    std::string input() const {
        std::string text(padding, 'x');
        for (std::size_t i = 0; i < units; ++i) {
            text += to_dos ? "ab\rcd\x1a"
                             "ef\n"
                           : "ab\rcd\x1a"
                             "ef\r\n";
        }
        return text;
    }
    std::size_t unit_size() const { return to_dos ? 14 : 9; }
    // With the ^Z that -Z appends to DOS text.
    std::size_t output_size() const { return padding + units * unit_size() + (to_dos ? 1 : 0); }

    // The diagnostics reported before the write that puts byte
    // `failing_byte` (all of them when it is past the end).
    std::string diagnostics_before(std::size_t failing_byte) const {
        std::string printed;
        for (std::size_t i = 0; i < units; ++i) {
            std::size_t unit = padding + i * unit_size();
            const long line = static_cast<long>(i + 1);
            // To DOS: the solo CR is reported before its ^^R is written at
            // +2, the ^Z after its ^^Z is written at +7 to +9. To Unix: the
            // solo CR is reported after it is copied at +2, the ^Z before it
            // is copied at +5.
            bool cr_shown = to_dos ? unit + 2 <= failing_byte : unit + 2 < failing_byte;
            bool eof_shown = to_dos ? unit + 9 < failing_byte : unit + 5 <= failing_byte;
            if (cr_shown) {
                printed += diagnostic_lines("a.tex", line, line, "solo  CR(^M) detected ");
            }
            if (eof_shown) {
                printed += diagnostic_lines(
                    "a.tex", line, line,
                    to_dos ? "an EOF is converted to ^^Z, " : "EOF(^Z) is at the middle of file ");
            }
        }
        return printed;
    }
};

// Writes reach the file a 16384-byte buffer at a time, a full buffer when
// the next byte is put and the last one at close; the limit strikes the
// first buffer that does not fit.
std::string expected_under_limit(const full_disk_text& text, std::size_t limit) {
    const std::size_t buffer = 16384;
    std::size_t size = text.output_size();
    if (size <= limit) {
        return text.diagnostics_before(size) + "a.tex\tdone.\n";
    }
    std::size_t failing_buffer_end = (limit / buffer + 1) * buffer;
    if (failing_buffer_end < size) {
        return text.diagnostics_before(failing_buffer_end) + "ERROR in file writing!\n";
    }
    return text.diagnostics_before(size) + "a.tex\terror occurs in replacing to new file.\n";
}

TEST(faults, full_disk_sweep) {
    std::vector<full_disk_text> texts;
    for (bool to_dos : {true, false}) {
        std::size_t unit = full_disk_text{to_dos, 0, 0}.unit_size();
        // Every alignment of the units against the buffer ends, on an
        // output of about 50 KB ...
        for (std::size_t padding = 0; padding < unit; ++padding) {
            texts.push_back({to_dos, padding, 50000 / unit});
        }
        // ... and outputs of nothing, a few bytes and about one or two
        // buffers.
        for (std::size_t units : {std::size_t{0}, std::size_t{1}, 16384 / unit, 16384 / unit + 1,
                                  32768 / unit, 32768 / unit + 1}) {
            texts.push_back({to_dos, 0, units});
        }
    }
    for (const full_disk_text& text : texts) {
        std::size_t size = text.output_size();
        std::vector<std::size_t> limits = {0,     1,     5000,  16383, 16384, 16385,   30000,
                                           32767, 32768, 32769, 45000, size,  size + 1};
        if (size > 0) {
            limits.push_back(size - 1);
        }
        std::string input = text.input();
        for (std::size_t limit : limits) {
            if (limit > size + 1) {
                continue;
            }
            SCOPED_TRACE((text.to_dos ? "-d, padding " : "-u, padding ") +
                         std::to_string(text.padding) + ", " + std::to_string(text.units) +
                         " units, output " + std::to_string(size) + ", limit " +
                         std::to_string(limit));
            scratch_directory directory;
            directory.write("a.tex", input);
            run_options options;
            options.file_size_limit = static_cast<long>(limit);
            run_result result =
                run_texeol(directory.path(), {text.to_dos ? "-fdp" : "-fup", "a.tex"}, options);
            std::string expected = expected_under_limit(text, limit);
            ASSERT_TRUE(same_text(expected, result.output));
            bool done = size <= limit;
            EXPECT_EQ(done ? 0 : 1, result.status);
            std::vector<std::string> left = directory.list();
            ASSERT_EQ(std::vector<std::string>{"a.tex"}, left);
            if (!done) {
                EXPECT_TRUE(directory.read("a.tex") == input) << "the original was changed";
            } else {
                EXPECT_EQ(size, directory.read("a.tex").size());
            }
        }
    }
}

// ---- Hostile file names ---------------------------------------------------------

std::string deep_path() {
    std::string path;
    for (int level = 0; level < 60; ++level) {
        path += std::string(50, static_cast<char>('a' + level % 26)) + "/";
    }
    return path + "deep.tex";
}

// Each name is checked and converted in a directory that also holds
// other.tex; every message names the file exactly as given.
TEST(faults, hostile_file_names) {
    const std::string names[] = {
        "with  blanks .tex",
        "%s%n%x.tex",
        "%s%s%s%s%s%s%s%s%s%s%s%s%n",
        "new\nline.tex",
        "tab\there.tex",
        "./-x",
        "\xff\xfe\x80.tex",
        // A Shift-JIS character whose second byte is a backslash.
        "\x83\x5c.tex",
        "back\\slash.tex",
        "texeol-abcdef.tmp",
        std::string(255, 'n'),
        std::string(250, 'n') + ".tex",
        deep_path(),
    };
    const std::string text = "a\rb\r\n";
    for (const std::string& name : names) {
        SCOPED_TRACE(visible(name));
        scratch_directory directory;
        std::string stored = name.rfind("./", 0) == 0 ? name.substr(2) : name;
        lay_out(directory, {{stored, text}, {"other.tex", "x\r\n"}});
        run_result result = run_texeol(directory.path(), {"-su", name});
        EXPECT_EQ(visible(name + "(1)\tsolo CR(^M) detected \n" + name + ":\tDOS text \n" + name +
                          "(1)\tsolo  CR(^M) detected \n" + name + "\tdone.\n"),
                  visible(result.output));
        EXPECT_EQ(0, result.status);
        EXPECT_EQ((file_set{{stored, "a\rb\n"}, {"other.tex", "x\r\n"}}), snapshot(directory));
    }
}

// ---- Streams that are not files ------------------------------------------------

TEST(faults, a_fifo_and_a_device_are_checked_as_streams_and_never_replaced) {
    const std::string text = unix_lines(5000) + "\x1a" + "end\n";
    const std::string checked =
        "pipe.tex(5001)\tEOF(^Z) in the middle of file \npipe.tex:\tunix text \n";
    const struct {
        std::vector<std::string> arguments;
        std::string output;
        int status;
    } fifo_cases[] = {
        {{"pipe.tex"}, checked, 0},
        // Due for conversion, but there is no file to put back.
        {{"-d", "pipe.tex"}, checked + "pipe.tex\terror occurs in replacing to new file.\n", 1},
    };
    for (const auto& c : fifo_cases) {
        SCOPED_TRACE(c.arguments[0]);
        scratch_directory directory;
        ASSERT_EQ(0, ::mkfifo(directory.at("pipe.tex").c_str(), 0644));
        std::thread writer([&] {
            int fd = ::open(directory.at("pipe.tex").c_str(), O_WRONLY);
            ssize_t written = ::write(fd, text.data(), text.size());
            (void)written;
            ::close(fd);
        });
        run_result piped = run_texeol(directory.path(), c.arguments);
        writer.join();
        EXPECT_EQ(visible(c.output), visible(piped.output));
        EXPECT_EQ(c.status, piped.status);
        struct stat facts;
        ASSERT_EQ(0, ::lstat(directory.at("pipe.tex").c_str(), &facts));
        EXPECT_TRUE(S_ISFIFO(facts.st_mode));
        EXPECT_EQ(std::vector<std::string>{"pipe.tex"}, directory.list());
    }

    const e2e_case cases[] = {
        {"/dev/zero is checked", {}, {"/dev/zero"}, "/dev/zero:\tbinary file\n\n", 0, {}},
        {"/dev/zero is refused under -fu",
         {},
         {"-fu", "/dev/zero"},
         "/dev/zero\terror occurs in replacing to new file.\n",
         1,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
    struct stat facts;
    ASSERT_EQ(0, ::lstat("/dev/zero", &facts));
    EXPECT_TRUE(S_ISCHR(facts.st_mode));
}

// ---- Signals ----------------------------------------------------------------------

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

// ---- A group's flushes -------------------------------------------------------------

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
    scratch_directory directory;
    lay_out(directory, files);
    run_result result =
        run_texeol(directory.path(), arguments,
                   with_faults("from " + std::string(FSYNC) + " 1", logs.at("log")));
    EXPECT_EQ("one/a.tex\terror occurs in replacing to new file.\n", result.output);
    EXPECT_EQ(1, result.status);
}

// ---- Memory that cannot be had -------------------------------------------------------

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

// Under a sanitizer its runtime's allocator, preloaded first, stands before
// libfiu's: no allocation reaches the failure points.
bool allocations_reach_the_failure_points() {
    return std::string(SANITIZER_RUNTIME).empty();
}

bool allocation_failure_injected(const std::string& log_path) {
    for (const auto& [point, record] : read_fault_log(log_path)) {
        if (point.starts_with(ALLOCATION_POINTS) && record.failed_call != 0) {
            return true;
        }
    }
    return false;
}

// Allocations failing at random, one file at a time and with files prepared
// ahead, in the text and gnu formats: every run ends cleanly, some for want
// of memory, some as if nothing had failed.
TEST(faults, allocation_failures_at_random_end_the_run_cleanly) {
    if (!allocations_reach_the_failure_points()) {
        GTEST_SKIP() << "the sanitizer's allocator stands before the allocation failure points";
    }
    const file_set files = {{"a.tex", dos_lines(40)},
                            {"b.tex", "x\ry\r\n"},
                            {"c.tex", unix_lines(3)},
                            {"d.tex", dos_text_with_inner_eof_mark()}};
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

// ---- Heavy cases: many runs and big files -------------------------------------------

// Text of a random kind and a size from nothing to 1 MiB, spread evenly
// over the orders of magnitude: DOS or Unix text with a rare solo CR or ^Z,
// mixed text with a rare NUL, DOS text ending in ^Z, or any bytes at all.
std::string random_file_text(std::mt19937_64& random) {
    text_recipe recipe;
    recipe.length = static_cast<std::size_t>(
        std::exp(std::uniform_real_distribution<double>(0, std::log(1048577.0))(random)) - 1);
    recipe.trouble = 4000;
    recipe.high_bytes = false;
    recipe.nuls = false;
    switch (random() % 5) {
        case 0: recipe.line_ends = text_recipe::DOS; break;
        case 1:
            recipe.line_ends = text_recipe::UNIX;
            recipe.inner_eof_marks = false;
            break;
        case 2: recipe.nuls = true; break;
        case 3:
            recipe.line_ends = text_recipe::DOS;
            recipe.final_eof_mark = true;
            break;
        default: recipe.every_byte_value = true;
    }
    return random_text(random, recipe);
}

std::string random_options(std::mt19937_64& random) {
    std::string options = "-";
    options += random() % 2 ? 'd' : 'u';
    options += random() % 2 ? 's' : 'l';
    if (random() % 3 == 0) {
        options += 'f';
    }
    options += random() % 2 ? 'z' : 'Z';
    options += random() % 2 ? 'p' : 'P';
    options += random() % 2 ? 't' : 'T';
    return options;
}

// Whatever fails, each file holds its old bytes or exactly what a run
// without faults makes of it; status 0 means the run went as without faults.
TEST(heavy_faults, seeded_random_failures) {
    const unsigned long long seed = 20240607;
    std::mt19937_64 random(seed);
    scratch_directory logs;
    int failed_runs = 0;
    int converted_runs = 0;
    for (int run = 0; run < 300; ++run) {
        file_set files = {{"a.tex", random_file_text(random)}, {"b.tex", "x\r\n\x1ay\r\n"}};
        std::vector<std::string> arguments = {random_options(random), "a.tex", "b.tex"};
        const unsigned chances[] = {5, 20, 100};
        std::string plan = "random " + std::to_string(seed + static_cast<unsigned>(run)) + " " +
                           std::to_string(chances[random() % 3]);
        SCOPED_TRACE("run " + std::to_string(run) + ": " + arguments[0] + " on " +
                     std::to_string(files["a.tex"].size()) + " bytes, " + plan);
        reference_run reference = run_without_faults(files, arguments);
        converted_runs += reference.files_after.at("a.tex") != files.at("a.tex");
        scratch_directory directory;
        lay_out(directory, files);
        run_result result =
            run_texeol(directory.path(), arguments, with_faults(plan, logs.at("log")));
        file_set after = snapshot(directory);
        // Should the look at what came out of an exchange fail, and then the
        // exchange back, or a look at a name around it, what stands under
        // the temporary name (the old text, or the new one swapped back) is
        // kept beside the file rather than removed unseen; nothing else is
        // left.
        for (const std::string& name : directory.list()) {
            if (name.starts_with("texeol-")) {
                fault_log log = read_fault_log(logs.at("log"));
                EXPECT_TRUE(log["extra/renameat2"].failed_call >= 2 ||
                            log["extra/fstatat"].failed_call != 0)
                    << name << " left without a failed exchange back or look";
                bool old_text =
                    after.at(name) == files.at("a.tex") || after.at(name) == files.at("b.tex");
                bool new_text = after.at(name) == reference.files_after.at("a.tex") ||
                                after.at(name) == reference.files_after.at("b.tex");
                EXPECT_TRUE(old_text || new_text)
                    << name << " holds neither a whole old nor new text";
                after.erase(name);
                ::unlink(directory.at(name).c_str());
            }
        }
        ASSERT_EQ(std::vector<std::string>({"a.tex", "b.tex"}), directory.list());
        if (result.status == 0) {
            ASSERT_TRUE(same_text(reference.result.output, result.output));
            ASSERT_TRUE(reference.files_after == after) << "status 0 without the conversion";
            continue;
        }
        ASSERT_EQ(1, result.status) << "signal " << result.signal;
        ++failed_runs;
        // The fatal message names the file it struck, except for a failed
        // write, which strikes the conversion in progress.
        std::size_t struck = 1;
        std::string message = WRITING_ERROR;
        for (const char* format : {OPEN_ERROR, READ_ERROR, REPLACING_ERROR}) {
            for (std::size_t file = 0; file < 2; ++file) {
                std::string candidate = format;
                candidate.replace(candidate.find("%s"), 2, file == 0 ? "a.tex" : "b.tex");
                if (result.output.ends_with(candidate)) {
                    message = candidate;
                    struck = file;
                }
            }
        }
        if (message == WRITING_ERROR && after.at("a.tex") != reference.files_after.at("a.tex")) {
            struck = 0;
        }
        // A directory that could not be forced to the disk after the rename:
        // the file it names holds its new text, but no "done." was printed,
        // and so may a later file whose rename its group made before the
        // directory's fsync, each whole.
        // (A conversion may give a text its own bytes back: the file named
        // then holds its new text either way.)
        const auto converted = [&](std::size_t file) {
            const std::string& name = file == 0 ? "a.tex" : "b.tex";
            return after.at(name) == reference.files_after.at(name);
        };
        const auto holds_new_text = [&](std::size_t file) {
            const std::string& name = file == 0 ? "a.tex" : "b.tex";
            return converted(file) && after.at(name) != files.at(name);
        };
        if (message != WRITING_ERROR && message.find("replacing") != std::string::npos &&
            converted(struck)) {
            do {
                ++struck;
            } while (struck < 2 && holds_new_text(struck));
        }
        expect_fatal_end({message, struck}, result, reference, files, {"a.tex", "b.tex"}, after);
        if (testing::Test::HasFailure()) {
            return;
        }
    }
    // Both kinds of outcome were drawn, so both sets of checks ran, and
    // many runs converted a.tex.
    EXPECT_GT(failed_runs, 20);
    EXPECT_LT(failed_runs, 280);
    EXPECT_GT(converted_runs, 80);
}

// Room left on the disk that holds `path`: a machine with a nearly full
// disk skips the cases that need gigabytes rather than fail for want of room.
unsigned long long free_bytes(const std::string& path) {
    struct statvfs facts;
    if (::statvfs(path.c_str(), &facts) != 0) {
        return 0;
    }
    return static_cast<unsigned long long>(facts.f_bavail) * facts.f_frsize;
}

// Line numbers past 2^31: 2^31 + 1 LFs, then a solo CR on the line after.
TEST(heavy_faults, a_file_over_2_gib) {
    scratch_directory directory;
    if (free_bytes(directory.path()) < (3ULL << 30)) {
        GTEST_SKIP() << "less than 3 GiB free beside " << directory.path();
    }
    {
        int fd = ::open(directory.at("big.tex").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(1 << 20, '\n');
        for (int i = 0; i < 2048; ++i) {
            ASSERT_EQ(static_cast<ssize_t>(block.size()), ::write(fd, block.data(), block.size()));
        }
        ASSERT_EQ(2, ::write(fd, "\n\r", 2));
        ::close(fd);
    }
    run_result result = run_texeol(directory.path(), {"big.tex"});
    ::unlink(directory.at("big.tex").c_str());
    EXPECT_EQ(visible("big.tex(2147483650)\tsolo CR(^M) detected \nbig.tex:\tunix text \n"),
              visible(result.output));
    EXPECT_EQ(0, result.status);
}

// True when the file at `path` holds the same bytes as the file at
// `reference`, or with `prefix_only` the first bytes of it.
bool same_bytes(const std::string& path, const std::string& reference, bool prefix_only) {
    std::ifstream file(path, std::ios::binary);
    std::ifstream expected(reference, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::vector<char> expected_block(1 << 20);
    for (;;) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        expected.read(expected_block.data(), static_cast<std::streamsize>(expected_block.size()));
        std::streamsize count = file.gcount();
        std::streamsize expected_count = expected.gcount();
        if (count < expected_count && prefix_only) {
            return std::equal(block.begin(), block.begin() + count, expected_block.begin());
        }
        if (count != expected_count ||
            !std::equal(block.begin(), block.begin() + count, expected_block.begin())) {
            return false;
        }
        if (count == 0) {
            return true;
        }
    }
}

// After a run that was ended or raced: a.tex holds its old or its whole new
// text, and nothing else is in the directory.
void expect_old_or_new_text_alone(const scratch_directory& directory,
                                  const scratch_directory& reference) {
    bool old_text = same_bytes(directory.at("a.tex"), reference.at("original"), false);
    bool new_text = same_bytes(directory.at("a.tex"), reference.at("a.tex"), false);
    EXPECT_TRUE(old_text || new_text) << "a.tex holds neither text";
    EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
}

// Lines of TeX-like DOS text of about `size` bytes, with a solo CR in each
// mebibyte, in reference/original; reference/a.tex is what -su makes of it.
// Returns how long that conversion took.
std::chrono::steady_clock::duration make_reference_texts(const scratch_directory& reference,
                                                         int mebibytes) {
    std::string block;
    while (block.size() < (1 << 20) - 80) {
        block += "\\section{Kills} The quick brown fox jumps over the lazy dog.\r\n";
    }
    block += "a solo\rCR\r\n";
    {
        std::ofstream original(reference.at("original"), std::ios::binary);
        for (int i = 0; i < mebibytes; ++i) {
            original << block;
        }
    }
    std::filesystem::copy_file(reference.at("original"), reference.at("a.tex"));
    auto started = std::chrono::steady_clock::now();
    run_result clean = run_texeol(reference.path(), {"-su", "a.tex"});
    auto duration = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(0, clean.status);
    EXPECT_FALSE(same_bytes(reference.at("a.tex"), reference.at("original"), false));
    return duration;
}

// Sends the signal to a -su run of reference/original at random moments,
// up to `latest` times the length of the run without it, each in a fresh
// directory: a.tex must hold its old or its new text, and nothing else may
// be left.
void signal_at_random_moments(const scratch_directory& reference,
                              std::chrono::steady_clock::duration duration, int signal_number,
                              int moments, double latest, std::mt19937_64& random) {
    for (int moment = 0; moment < moments; ++moment) {
        auto delay = std::chrono::duration_cast<std::chrono::microseconds>(duration) *
                     std::uniform_real_distribution<double>(0, latest)(random);
        SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " +
                     std::to_string(delay.count()) + " us");
        scratch_directory directory;
        std::filesystem::copy_file(reference.at("original"), directory.at("a.tex"));
        running_texeol run = start_texeol(directory.path(), {"-su", "a.tex"});
        std::this_thread::sleep_for(delay);
        ::kill(run.pid, signal_number);
        run_result result = run.finish();
        EXPECT_TRUE(result.signal == signal_number || result.status == 0);
        expect_old_or_new_text_alone(directory, reference);
    }
}

// Signals at random moments of a 200 MB conversion, its check pass
// included, leave no temporary file. A little past the run's own length
// too, to catch its very end.
TEST(heavy_faults, signals_during_a_200_mb_conversion) {
    scratch_directory reference;
    if (free_bytes(reference.path()) < (1ULL << 30)) {
        GTEST_SKIP() << "less than 1 GiB free beside " << reference.path();
    }
    auto duration = make_reference_texts(reference, 200);
    std::mt19937_64 random(7);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        signal_at_random_moments(reference, duration, signal_number, 5, 1.25, random);
    }
}

// kill -9 cannot be caught, so nothing can clean up after it: the new text
// has no name until the instant before it takes the original's.
TEST(heavy_faults, kill_9_at_any_moment_leaves_nothing) {
    scratch_directory reference;
    auto duration = make_reference_texts(reference, 30);
    std::mt19937_64 random(9);
    signal_at_random_moments(reference, duration, SIGKILL, 20, 1.1, random);
}

// ---- A hostile or busy file system ------------------------------------------------

// How far the run has read, from /proc/PID/io; -1 once it has ended.
long long bytes_read_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string field;
    long long value = 0;
    while (io >> field >> value) {
        if (field == "rchar:") {
            return value;
        }
    }
    return -1;
}

// Waits until the run has read `bytes` or has ended.
void wait_for_bytes_read(pid_t pid, long long bytes) {
    for (;;) {
        long long read = bytes_read_by(pid);
        siginfo_t ended = {};
        if (read < 0 || read >= bytes ||
            (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             ended.si_pid == pid)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A user owns att/proj/main.tex; root converts it. While the conversion
// runs, the user renames att/proj away and puts a link to a directory of
// root's in its place. The conversion must go on in the directory it
// opened: nothing of root's changes, and the user's file is converted where
// it now stands.
TEST(heavy_faults, a_directory_swapped_during_a_conversion_redirects_nothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the attack is on a run as root";
    }
    scratch_directory reference;
    make_reference_texts(reference, 64);
    const std::string original = reference.read("original");
    const std::string converted = reference.read("a.tex");
    const long long size = static_cast<long long>(original.size());
    const long long USER = 65534;
    // Early in the reading, half way, and once the whole file was read.
    for (long long trigger : {1LL << 20, size / 2, size}) {
        SCOPED_TRACE("swapped after " + std::to_string(trigger) + " bytes read");
        scratch_directory directory;
        lay_out(directory, {{"att/proj/main.tex", ""}, {"root-only/main.tex", "secret\n"}});
        ASSERT_EQ(0, ::chmod(directory.at("root-only").c_str(), 0700));
        ASSERT_EQ(0, ::chmod(directory.at("root-only/main.tex").c_str(), 0600));
        std::filesystem::copy_file(reference.at("original"), directory.at("att/proj/main.tex"),
                                   std::filesystem::copy_options::overwrite_existing);
        for (const char* owned : {"att", "att/proj", "att/proj/main.tex"}) {
            ASSERT_EQ(0, ::chown(directory.at(owned).c_str(), USER, USER));
        }
        running_texeol run = start_texeol(directory.path(), {"-fu", "att/proj/main.tex"});
        wait_for_bytes_read(run.pid, trigger);
        ASSERT_EQ(
            0, ::rename(directory.at("att/proj").c_str(), directory.at("att/proj.away").c_str()));
        ASSERT_EQ(0, ::symlink("../root-only", directory.at("att/proj").c_str()));
        run_result result = run.finish();
        EXPECT_TRUE(result.output.ends_with("att/proj/main.tex\tdone.\n"))
            << visible(result.output);
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(visible("secret\n"), visible(directory.read("root-only/main.tex")));
        EXPECT_EQ(
            (std::vector<std::string>{"att", "att/proj", "att/proj.away", "att/proj.away/main.tex",
                                      "root-only", "root-only/main.tex"}),
            directory.list());
        EXPECT_TRUE(directory.read("att/proj.away/main.tex") == converted)
            << "the user's file is not converted where it stands";
    }
}

// Another process appends a line every 2 ms, opening the file each time,
// while texeol converts it. Whatever texeol does, no appended line may be
// lost: it refuses to replace a file that changed since it was opened.
TEST(heavy_faults, text_appended_during_a_conversion_is_never_lost) {
    scratch_directory reference;
    make_reference_texts(reference, 100);
    for (const char* option : {"-fu", "-fd"}) {
        SCOPED_TRACE(option);
        scratch_directory directory;
        std::filesystem::copy_file(reference.at("original"), directory.at("a.tex"));
        const std::string path = directory.at("a.tex");
        std::atomic<bool> stop{false};
        std::string appended;
        std::thread appender([&] {
            for (int line = 0; !stop; ++line) {
                std::string text = "appended line " + std::to_string(line) + "\n";
                int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                if (fd >= 0 &&
                    ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
                    appended += text;
                }
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        run_result result = run_texeol(directory.path(), {option, "a.tex"});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
        appender.join();
        EXPECT_TRUE(result.output.ends_with("a.tex\terror occurs in replacing to new file.\n"))
            << visible(result.output);
        EXPECT_EQ(1, result.status);
        EXPECT_TRUE(directory.read("a.tex") == reference.read("original") + appended)
            << "an appended line was lost";
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
    }
}

// ---- Another program at work on the file ---------------------------------------

const long NOBODY = 65534;

// Runs a shell command line (setfacl, chattr, ...); true when it succeeded.
bool shell(const std::string& command_line) {
    return run_command("/", {"/bin/sh", "-c", command_line}).status == 0;
}

bool has_access_acl(const std::string& path) {
    return ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// The value of an extended attribute, or "" when the file has none of it.
std::string attribute_of(const std::string& path, const char* name) {
    char value[4096];
    ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "" : std::string(value, static_cast<std::size_t>(length));
}

struct stat status_of(const std::string& path) {
    struct stat status = {};
    ::lstat(path.c_str(), &status);
    return status;
}

// The names in a directory that look like texeol's temporary files.
std::vector<std::string> temporary_names(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("texeol-")) {
            names.push_back(name);
        }
    }
    return names;
}

// A default ACL on the directory must not reach the converted file: a 0640
// file without an ACL stays without one, and nobody, refused before, is
// refused after. Seen failing against the last release, which left
// user:nobody:rw- on it.
TEST(faults, a_default_acl_of_the_directory_grants_nothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "converts as root a file that nobody may not read";
    }
    for (const char* option : {"-fu", "-su"}) {
        SCOPED_TRACE(option);
        scratch_directory directory;
        directory.write("a.tex", "x\r\ny\r\n", 0640);
        ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0640));
        if (!shell("setfacl -d -m u:nobody:rw '" + directory.path() + "'")) {
            GTEST_SKIP() << "setfacl cannot give " << directory.path() << " a default ACL";
        }
        ASSERT_FALSE(has_access_acl(directory.at("a.tex")));
        run_result result = run_texeol(directory.path(), {option, "a.tex"});
        EXPECT_TRUE(result.output.ends_with("a.tex\tdone.\n")) << visible(result.output);
        EXPECT_EQ("x\ny\n", directory.read("a.tex"));
        EXPECT_FALSE(has_access_acl(directory.at("a.tex")))
            << "the directory's default ACL came in";
        EXPECT_EQ(0640u, status_of(directory.at("a.tex")).st_mode & 07777);
        ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
        run_options as_nobody;
        as_nobody.user = NOBODY;
        EXPECT_NE(0, run_command(directory.path(), {"/bin/cat", "a.tex"}, as_nobody).status)
            << "nobody reads the converted text";
    }
}

// In a setgid directory whose group the converting user cannot give away,
// the new file would take the directory's group: it gets no group rights
// and no set-group-ID bit. Seen failing with the rights not dropped.
TEST(faults, a_setgid_directory_s_group_gets_no_rights) {
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    directory.make_directory("shared");
    const std::string shared = directory.at("shared");
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    // The directory's group is nobody's own (nogroup), the file's root's,
    // which nobody is no member of.
    ASSERT_EQ(0, ::chown(shared.c_str(), NOBODY, NOBODY));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 02775));
    directory.write("shared/a.tex", "x\r\ny\r\n", 0664);
    ASSERT_EQ(0, ::chown(directory.at("shared/a.tex").c_str(), NOBODY, 0));
    ASSERT_EQ(0, ::chmod(directory.at("shared/a.tex").c_str(), 02664));
    run_options as_nobody;
    as_nobody.user = NOBODY;
    run_result result = run_texeol(shared, {"-fu", "a.tex"}, as_nobody);
    EXPECT_TRUE(result.output.ends_with("a.tex\tdone.\n")) << visible(result.output);
    struct stat after = status_of(directory.at("shared/a.tex"));
    EXPECT_EQ("x\ny\n", directory.read("shared/a.tex"));
    if (after.st_gid != 0) {
        EXPECT_EQ(0u, after.st_mode & (S_ISGID | S_IRWXG)) << std::oct << after.st_mode;
    }
    EXPECT_FALSE(has_access_acl(directory.at("shared/a.tex")));
    EXPECT_EQ(std::vector<std::string>{}, temporary_names(shared));
}

// An append-only directory lets a file be made but never renamed or
// removed: the conversion is refused before any temporary file is named,
// and nothing is left. Seen failing against the last release, which left
// texeol-XXXXXX.tmp behind.
TEST(faults, an_append_only_directory_is_refused_and_left_clean) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "chattr +a needs root";
    }
    scratch_directory directory;
    directory.make_directory("log");
    const std::string log = directory.at("log");
    directory.write("log/a.tex", "x\r\ny\r\n");
    if (!shell("chattr +a '" + log + "' 2>/dev/null")) {
        GTEST_SKIP() << "the file system of " << log
                     << " has no append-only attribute (chattr +a needs ext4, XFS or btrfs)";
    }
    run_result result = run_texeol(log, {"-fu", "a.tex"});
    std::vector<std::string> left = temporary_names(log);
    std::string text = directory.read("log/a.tex");
    shell("chattr -a '" + log + "'");
    for (const std::string& name : left) {
        ::unlink((log + "/" + name).c_str());
    }
    EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"), visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("x\r\ny\r\n", text);
    EXPECT_EQ(std::vector<std::string>{}, left) << "a temporary file was left";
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

// A change of rights that moves only the change time (chmod to the same
// bits) while the conversion runs: the file is not replaced. Seen failing
// with the change time left out of the last look.
TEST(faults, a_change_of_the_change_time_alone_stands_the_conversion_down) {
    const std::string text = repeated(200000, "x\ry\r\n");
    scratch_directory directory;
    directory.write("a.tex", text);
    running_texeol run = start_texeol(directory.path(), {"-pfu", "a.tex"});
    ASSERT_NE("", wait_for_temporary_file(run, directory, 1)) << "no temporary file made";
    ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0644));
    run_result result = run.finish();
    EXPECT_TRUE(result.output.ends_with("a.tex\terror occurs in replacing to new file.\n"))
        << visible(result.output.substr(result.output.size() - 60));
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(directory.read("a.tex") == text);
    EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
}

// A symbolic link given to -f is refused without a byte of its target
// read; one to a directory cannot be opened, as the check says of it. Seen
// failing with the link followed and then refused.
TEST(faults, a_link_given_to_force_mode_is_refused_unread) {
    scratch_directory logs;
    const struct {
        file_set files;
        std::string output;
    } cases[] = {
        {{{"a.tex", "x\r\n"}, {"link.tex", "->a.tex"}},
         "link.tex\terror occurs in replacing to new file.\n"},
        {{{"sub/a.tex", "x\r\n"}, {"link.tex", "->sub"}}, "link.tex\tfile open error \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        scratch_directory directory;
        lay_out(directory, c.files);
        for (const char* option : {"-fd", "-fu"}) {
            run_result result = run_texeol(directory.path(), {option, "link.tex"},
                                           with_faults("trace", logs.at("log")));
            EXPECT_EQ(visible(c.output), visible(result.output));
            EXPECT_EQ(1, result.status);
            EXPECT_EQ(0u, read_fault_log(logs.at("log"))[READ].calls) << "the link was read";
            EXPECT_EQ(c.files, snapshot(directory));
        }
        // The check says the same of a link to a directory.
        if (c.files.count("sub/a.tex") != 0) {
            EXPECT_EQ(visible(c.output),
                      visible(run_texeol(directory.path(), {"-u", "link.tex"}).output));
        }
    }
}

// A set-user-ID file of root's that nobody may write: nobody's conversion,
// allowed to change the owner, makes the file nobody's, so it must not stay
// set-user-ID. Seen failing with the bit kept.
TEST(faults, a_set_user_id_file_converted_by_another_loses_the_bit) {
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0777));
    directory.write("a.tex", "x\r\n");
    ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 04666));
    run_options as_nobody;
    as_nobody.user = NOBODY;
    run_result result = run_texeol(directory.path(), {"--allow-chown", "-fu", "a.tex"}, as_nobody);
    EXPECT_EQ(visible("a.tex\tdone.\n"), visible(result.output));
    struct stat after = status_of(directory.at("a.tex"));
    EXPECT_EQ(static_cast<uid_t>(NOBODY), after.st_uid);
    EXPECT_EQ(0u, after.st_mode & S_ISUID) << std::oct << after.st_mode;
}

// Where the file cannot be given away (the first fchown refused), the new
// file keeps the owner only if it is already the owner's, and that must be
// seen: when its owner cannot be read, the replacement is refused for an
// owner that cannot be kept, whatever the file's owner.
TEST(faults, an_owner_that_cannot_be_read_is_not_kept) {
    scratch_directory logs;
    const struct {
        const char* plan;
        unsigned failed_fstat;
        std::string output;
        int status;
        std::string text_after;
    } cases[] = {
        {"once extra/fchown 1", 0, "a.tex: note: converted to Unix text\n", 0, "x\n"},
        // The original, then the new file's owner (its directory's fstat is a
        // point of its own).
        {"once extra/fchown 1;once extra/fstat 2", 2,
         "a.tex: error: not replaced: the owner cannot be kept\n", 1, "x\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        scratch_directory directory;
        directory.write("a.tex", "x\r\n");
        run_result result = run_texeol(directory.path(), {"--format=gnu", "-fu", "a.tex"},
                                       with_faults(c.plan, logs.at("log")));
        fault_log log = read_fault_log(logs.at("log"));
        EXPECT_EQ(1u, log["extra/fchown"].failed_call);
        EXPECT_EQ(c.failed_fstat, log["extra/fstat"].failed_call);
        EXPECT_EQ(visible(c.output), visible(result.output));
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(visible(c.text_after), visible(directory.read("a.tex")));
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
    }
}

// An ACL or user attribute that cannot be carried over refuses the
// conversion: the new file must not be put in place without it. Seen
// failing with the failure ignored and done. printed.
TEST(faults, a_failed_copy_of_an_acl_or_attribute_refuses) {
    scratch_directory logs;
    for (const char* setting : {"setfacl -m u:nobody:r", "setfattr -n user.note -v kept"}) {
        SCOPED_TRACE(setting);
        scratch_directory directory;
        directory.write("a.tex", "x\r\n");
        if (!shell(std::string(setting) + " '" + directory.at("a.tex") + "'")) {
            GTEST_SKIP() << setting << " is not supported here";
        }
        run_result result = run_texeol(directory.path(), {"-fu", "a.tex"},
                                       with_faults("once extra/fsetxattr 1", logs.at("log")));
        EXPECT_EQ(1u, read_fault_log(logs.at("log"))["extra/fsetxattr"].failed_call);
        EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"),
                  visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("x\r\n", directory.read("a.tex"));
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
    }
}

// An ACL names the owning group's rights: when the converting user cannot
// keep a file's group, its ACL would grant them to the new file's group, so
// the conversion is refused, the file left as it was, even where the
// owner's change is allowed.
TEST(faults, an_acl_is_not_carried_to_another_group) {
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0777));
    directory.write("a.tex", "x\r\n");
    ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0666));
    if (!shell("setfacl -m g::rw,u:nobody:rw '" + directory.at("a.tex") + "'")) {
        GTEST_SKIP() << "setfacl is not supported here";
    }
    run_options as_nobody;
    as_nobody.user = NOBODY;
    run_result result = run_texeol(directory.path(), {"--allow-chown", "-fu", "a.tex"}, as_nobody);
    EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"), visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("x\r\n", directory.read("a.tex"));
    EXPECT_EQ(0u, status_of(directory.at("a.tex")).st_uid);
    EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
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

// A program that has the file open for writing (or mapped shared and
// writable, its descriptor closed) when texeol opens it may write at any
// moment, with no time stamp to show it when it writes through the mapping:
// the conversion is refused, and what it writes afterwards lands in the
// file under the name. Seen failing against the last release, which
// replaced the file and let the writes go to the removed old text.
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
        for (const char* option : {"-fu", "-su"}) {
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

// A file prepared ahead whose writer came and went before the file's turn
// is stale, not refused: it is prepared again in its turn and converted as
// one file at a time would have read it then. Here b.tex is prepared while
// a.tex's turn waits on a full output pipe, and is appended to before its
// own turn. Seen failing against the last release, which refused it.
TEST(faults, a_file_written_before_its_turn_is_prepared_again) {
    const std::string text = repeated(200000, "x\ry\r\n");
    scratch_directory directory;
    directory.write("a.tex", text);
    directory.write("b.tex", "one\r\n");
    running_texeol run =
        start_texeol(directory.path(), {"--prepare-ahead=16", "-pfu", "a.tex", "b.tex"});
    ASSERT_NE("", wait_for_temporary_file(run, directory, 2)) << "no temporary file made";
    // b.tex takes microseconds to prepare.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fd = ::open(directory.at("b.tex").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(5, ::write(fd, "two\r\n", 5));
    ::close(fd);
    run_result result = run.finish();
    EXPECT_TRUE(result.output.ends_with("a.tex\tdone.\nb.tex\tdone.\n"))
        << visible(result.output.substr(result.output.size() - 60));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(visible("one\ntwo\n"), visible(directory.read("b.tex")));
    EXPECT_EQ((std::vector<std::string>{"a.tex", "b.tex"}), directory.list());
}

// A file checked ahead whose access time cannot be moved through the
// descriptor it was read by in its turn (clearing the flag that spared it
// is refused, as for a file given to another owner meanwhile, the last
// fcntl of the run): it is read again in its turn, as the run one file at
// a time reads it, and its access time moves.
TEST(faults, a_checked_file_whose_access_time_cannot_be_moved_is_read_again_in_its_turn) {
    scratch_directory logs;
    const std::vector<std::string> arguments = {"--prepare-ahead=1", "-us", "b.tex"};
    const struct timespec long_ago[2] = {{1000000000, 0}, {UTIME_OMIT, 0}};
    unsigned long calls = 0;
    {
        scratch_directory directory;
        directory.write("b.tex", "b\n");
        run_texeol(directory.path(), arguments, with_faults("trace", logs.at("log")));
        calls = read_fault_log(logs.at("log"))["extra/fcntl"].calls;
    }
    ASSERT_GT(calls, 1u);
    scratch_directory directory;
    directory.write("b.tex", "b\n");
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, directory.at("b.tex").c_str(), long_ago, 0));
    run_result result = run_texeol(
        directory.path(), arguments,
        with_faults("once extra/fcntl " + std::to_string(calls) + " " + std::to_string(EPERM),
                    logs.at("log")));
    EXPECT_EQ(calls, read_fault_log(logs.at("log"))["extra/fcntl"].failed_call);
    EXPECT_EQ("b.tex:\tunix text \n", result.output);
    EXPECT_EQ(0, result.status);
    struct stat status;
    ASSERT_EQ(0, ::stat(directory.at("b.tex").c_str(), &status));
    EXPECT_NE(1000000000, status.st_atim.tv_sec) << "b.tex was not read in its turn";
}

// Waits for a run to have begun preparing a file ahead: a conversion has
// its temporary file (and holds its directory by then); a file checked is
// held open, and keeps its descriptor until its turn. Where that does not
// show within two seconds, they are long enough for a small file's check.
void wait_until_prepared(const running_texeol& run, const scratch_directory& directory,
                         const std::string& name, bool converted) {
    if (converted) {
        ASSERT_NE("", wait_for_temporary_file(run, directory, 0)) << "no temporary file made";
        return;
    }
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(directory.at(name), error);
    const std::filesystem::path descriptors = "/proc/" + std::to_string(run.pid) + "/fd";
    for (int wait = 0; wait < 2000; ++wait) {
        for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
            if (std::filesystem::read_symlink(entry.path(), error) == file) {
                return;
            }
        }
        ::usleep(1000);
    }
}

// A run held in the turn of a.tex, whose messages fill the output pipe
// that nobody reads, while later files are prepared ahead.
const std::size_t HOLDING_LINES = 200000;

running_texeol start_held_run(const scratch_directory& directory,
                              const std::vector<std::string>& later_files) {
    directory.write("a.tex", repeated(HOLDING_LINES, "x\ry\n"));
    std::vector<std::string> arguments = {"--prepare-ahead=16", "-usp", "a.tex"};
    arguments.insert(arguments.end(), later_files.begin(), later_files.end());
    return start_texeol(directory.path(), arguments);
}

// What a held run prints of a.tex, its turn whole and once.
std::string held_run_output() {
    return diagnostic_lines("a.tex", 1, HOLDING_LINES, "solo CR(^M) detected ") +
           "a.tex:\tunix text \n";
}

// The name of a file checked or converted ahead leads to another file by
// its turn: the turn reports and converts the file the name leads to, as
// the run one file at a time does, and leaves the one it was prepared from
// as it was. Seen failing for the checked files against the last release,
// which reported the old file and converted nothing.
TEST(faults, a_name_that_leads_to_another_file_by_its_turn_is_prepared_again) {
    const struct {
        const char* title;
        std::string prepared_from;
        std::string swapped_in;
        bool converted;
        std::string output;
        std::string after;
    } cases[] = {
        {"checked ahead", "one\n", "two\r\n", false, "b.tex:\tDOS text \nb.tex\tdone.\n", "two\n"},
        {"converted ahead", "one\r\n", "two\r\n", true, "b.tex:\tDOS text \nb.tex\tdone.\n",
         "two\n"},
        // Its worker waits with more messages than are kept, to print them
        // in its turn: the name is looked at when that turn is given.
        {"checked ahead, with more to say than is kept", repeated(30000, "x\ry\n"), "two\r\n",
         false, "b.tex:\tDOS text \nb.tex\tdone.\n", "two\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory directory;
        directory.write("b.tex", c.prepared_from);
        directory.write("swapped.tex", c.swapped_in);
        running_texeol run = start_held_run(directory, {"b.tex"});
        wait_until_prepared(run, directory, "b.tex", c.converted);
        ASSERT_EQ(0, ::rename(directory.at("b.tex").c_str(), directory.at("old.tex").c_str()));
        ASSERT_EQ(0, ::rename(directory.at("swapped.tex").c_str(), directory.at("b.tex").c_str()));
        run_result result = run.finish();
        EXPECT_EQ(0, result.status);
        EXPECT_TRUE(same_text(held_run_output() + c.output, result.output));
        EXPECT_EQ(visible(c.after), visible(directory.read("b.tex")));
        EXPECT_EQ(visible(c.prepared_from), visible(directory.read("old.tex")));
        EXPECT_EQ((std::vector<std::string>{"a.tex", "b.tex", "old.tex"}), directory.list());
    }
}

// The name of a file checked ahead is a FIFO by its turn, with a writer
// waiting: the turn reads the FIFO, as the run one file at a time does, so
// the writer's data reaches its reader and the writer is not killed by
// SIGPIPE. Seen failing against the last release, whose access-time touch
// opened the name again and closed it unread: the writer died of SIGPIPE.
TEST(faults, a_name_swapped_to_a_fifo_by_its_turn_is_read_in_its_turn) {
    scratch_directory directory;
    directory.write("b.tex", "one\n");
    running_texeol run = start_held_run(directory, {"b.tex"});
    wait_until_prepared(run, directory, "b.tex", false);
    ASSERT_EQ(0, ::unlink(directory.at("b.tex").c_str()));
    ASSERT_EQ(0, ::mkfifo(directory.at("b.tex").c_str(), 0644));
    const std::string fifo = directory.at("b.tex");
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(run.output);
        int fd = ::open(fifo.c_str(), O_WRONLY);
        bool written = fd >= 0 && ::write(fd, "x\ry\n", 4) == 4;
        ::_exit(written && ::close(fd) == 0 ? 0 : 1);
    }
    run_result result = run.finish();
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 5000 && ended == 0; ++wait) {
        ended = ::waitpid(writer, &status, WNOHANG);
        ::usleep(ended == 0 ? 1000 : 0);
    }
    if (ended == 0) {
        ::kill(writer, SIGKILL);
        ::waitpid(writer, &status, 0);
        ADD_FAILURE() << "the FIFO's writer never met a reader";
    }
    EXPECT_FALSE(WIFSIGNALED(status)) << "the writer died of signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer's data was refused";
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(
        same_text(held_run_output() + "b.tex(1)\tsolo CR(^M) detected \nb.tex:\tunix text \n",
                  result.output));
}

// A directory of a file's path is replaced by a link to another directory
// before the file's turn: what was prepared in the old directory is given
// up, and the file the name leads to now is converted, as the run one file
// at a time converts it, also where that is the very file, reached through
// a hard link in the other directory: its new text goes there. Seen
// failing against the last release, which converted the file in the old
// directory.
TEST(faults, a_directory_swapped_for_a_link_by_its_turn_sends_the_file_to_be_prepared_again) {
    for (bool same_file : {false, true}) {
        SCOPED_TRACE(same_file ? "the same file, linked there" : "another file there");
        scratch_directory directory;
        directory.make_directory("sub");
        directory.make_directory("other");
        directory.write("sub/b.tex", "one\r\n");
        if (same_file) {
            ASSERT_EQ(
                0, ::link(directory.at("sub/b.tex").c_str(), directory.at("other/b.tex").c_str()));
        } else {
            directory.write("other/b.tex", "two\r\n");
        }
        running_texeol run = start_held_run(directory, {"sub/b.tex"});
        wait_until_prepared(run, directory, "sub/b.tex", true);
        ASSERT_EQ(0, ::rename(directory.at("sub").c_str(), directory.at("sub.old").c_str()));
        ASSERT_EQ(0, ::symlink("other", directory.at("sub").c_str()));
        run_result result = run.finish();
        EXPECT_EQ(0, result.status);
        EXPECT_TRUE(same_text(held_run_output() + "sub/b.tex:\tDOS text \nsub/b.tex\tdone.\n",
                              result.output));
        EXPECT_EQ(visible(same_file ? "one\n" : "two\n"), visible(directory.read("other/b.tex")));
        EXPECT_EQ(visible("one\r\n"), visible(directory.read("sub.old/b.tex")));
        EXPECT_EQ((std::vector<std::string>{"a.tex", "other", "other/b.tex", "sub", "sub.old",
                                            "sub.old/b.tex"}),
                  directory.list());
    }
}

// ---- Another program at work, in the gaps strace's delays hold open ----------------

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

// The process strace runs: its one child.
pid_t tracee_of(pid_t tracer) {
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                           "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// Waits up to `seconds` until the process has stood stopped in one of the
// system calls `numbers` for 100 ms (strace holds it there). False if it
// never did (the call never came).
bool wait_stopped_in(pid_t tracer, const std::vector<long>& numbers, double seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    auto stopped_since = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t tracee = tracee_of(tracer);
        long call = -1;
        char state = '?';
        if (tracee > 0) {
            std::ifstream("/proc/" + std::to_string(tracee) + "/syscall") >> call;
            std::ifstream stat("/proc/" + std::to_string(tracee) + "/stat");
            std::string skip;
            stat >> skip >> skip >> state;
        }
        bool in_one = std::find(numbers.begin(), numbers.end(), call) != numbers.end();
        if (in_one && state == 't') {
            auto now = std::chrono::steady_clock::now();
            stopped_since = std::min(stopped_since, now);
            if (now - stopped_since > std::chrono::milliseconds(100)) {
                return true;
            }
        } else {
            stopped_since = std::chrono::steady_clock::time_point::max();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Starts texeol under strace with `filter` (its -e words). With a
// `log_prefix`, each thread's calls go to a file of its own, the prefix
// and its thread's number, each descriptor shown with its path.
running_texeol start_under_strace(const scratch_directory& directory,
                                  const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& filter,
                                  const run_options& options = {},
                                  const std::string& tracee_preload = "",
                                  const std::string& log_prefix = "") {
    std::string logging = log_prefix.empty() ? " -f -o /dev/null" : " -ff -y -o " + log_prefix;
    // LeakSanitizer cannot work under ptrace: a texeol built with it leaves
    // its leak check out here.
    std::string command =
        std::string(STRACE_PROGRAM) + " -qq" + logging + " -E ASAN_OPTIONS=detect_leaks=0";
    for (const std::string& word : filter) {
        command += " -e " + word;
    }
    // Given to texeol alone: strace itself must not count the calls.
    if (!tracee_preload.empty()) {
        command += " -E LD_PRELOAD=" + tracee_preload;
    }
    for (const std::string& word : texeol_command()) {
        command += " " + word;
    }
    const char* saved = std::getenv("TEXEOL_COMMAND");
    std::string restore = saved != nullptr ? saved : "";
    ::setenv("TEXEOL_COMMAND", command.c_str(), 1);
    running_texeol run = start_texeol(directory.path(), arguments, options);
    if (saved != nullptr) {
        ::setenv("TEXEOL_COMMAND", restore.c_str(), 1);
    } else {
        ::unsetenv("TEXEOL_COMMAND");
    }
    return run;
}

// The lines each thread of a run logged, as start_under_strace() writes
// them with the log prefix `logs`/trace.
std::vector<std::vector<std::string>> thread_logs(const scratch_directory& logs) {
    std::vector<std::vector<std::string>> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logs.path(), error)) {
        if (!entry.path().filename().string().starts_with("trace.")) {
            continue;
        }
        std::ifstream log(entry.path());
        threads.emplace_back();
        for (std::string line; std::getline(log, line);) {
            threads.back().push_back(line);
        }
    }
    return threads;
}

// A call as strace -y logs it: "fsync(7</a/b/c.tmp>) = 0".
bool is_call(const std::string& line, const std::string& name) {
    return line.starts_with(name + "(");
}

bool succeeded(const std::string& line) {
    return line.ends_with(" = 0");
}

// The path strace -y gives the call's first descriptor.
std::string first_descriptor_path(const std::string& line) {
    std::size_t open = line.find('<');
    std::size_t close = line.find('>', open);
    return open == std::string::npos || close == std::string::npos
               ? ""
               : line.substr(open + 1, close - open - 1);
}

// The quoted arguments of a call, unescaped only as far as plain names need.
std::vector<std::string> quoted_arguments(const std::string& line) {
    std::vector<std::string> strings;
    for (std::size_t at = line.find('"'); at != std::string::npos;) {
        std::size_t end = line.find('"', at + 1);
        if (end == std::string::npos) {
            break;
        }
        strings.push_back(line.substr(at + 1, end - at - 1));
        at = line.find('"', end + 1);
    }
    return strings;
}

// Which newfstatat of a -fu run of a.tex is its last look at the name
// before it replaces the file, counted from 1 as strace's when= counts.
int last_look_at_the_name(const std::string& text) {
    scratch_directory directory;
    directory.write("a.tex", text);
    scratch_directory logs;
    std::vector<std::string> command = {
        STRACE_PROGRAM, "-f", "-qq", "-o", logs.at("trace"), "-e", "trace=newfstatat"};
    for (const std::string& word : texeol_command()) {
        command.push_back(word);
    }
    command.push_back("-fu");
    command.push_back("a.tex");
    run_options options;
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    run_command(directory.path(), command, options);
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
#if !defined(__x86_64__)
    GTEST_SKIP() << "the system call numbers are x86-64's";
#endif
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
            running_texeol run = start_under_strace(directory, {"-fu", "a.tex"}, gap.filter);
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
TEST(strace_faults, a_right_or_attribute_changed_at_the_exchange_is_kept) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the system call numbers are x86-64's";
#endif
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
        const std::string path = "'" + directory.at("a.tex") + "'";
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
        const std::string reference_path = "'" + reference.at("a.tex") + "'";
        ASSERT_TRUE(shell("getfacl " + path + " | setfacl --set-file=- " + reference_path));
        ASSERT_TRUE(shell("setfattr -n user.note -v kept " + reference_path));
        ASSERT_TRUE(shell(std::string(c.change) + " " + reference_path));
        running_texeol run = start_under_strace(
            directory, arguments, {"inject=renameat2:delay_enter=1000000:when=1"}, options);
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

// The fault library for texeol under strace, given through strace's -E.
std::string tracee_preload() {
    std::string preload = std::string(FAULT_INJECTION_LIBRARY) + ":" + FIU_POSIX_PRELOAD;
    return *SANITIZER_RUNTIME != '\0' ? std::string(SANITIZER_RUNTIME) + ":" + preload : preload;
}

// The plan of faults for texeol under strace, without the LD_PRELOAD that
// would load the library into strace too.
run_options faults_through_strace(const std::string& plan, const scratch_directory& logs) {
    run_options options = with_faults(plan, logs.at("log"));
    options.environment.erase(options.environment.begin());
    return options;
}

// A signal that comes while a worker thread is making its named temporary
// file waits until the file is made, then removes it: strace holds the
// worker at the end of its openat(), its third (the directory, the file,
// then the temporary file), while SIGTERM comes.
TEST(strace_faults, a_signal_while_a_worker_makes_its_file_removes_it) {
    scratch_directory directory;
    scratch_directory logs;
    directory.write("a.tex", "x\r\n");
    running_texeol run = start_under_strace(
        directory, {"--prepare-ahead=1", "-fu", "a.tex"},
        {"inject=openat:delay_exit=1000000:when=3"},
        faults_through_strace("from extra/openat/tmpfile 1", logs), tracee_preload());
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

// Should the exchange back fail once another program's change has come out
// of the name, nothing is removed: the name keeps the new text, and the
// other program's file stays under the temporary name for its owner.
TEST(strace_faults, a_failed_exchange_back_removes_nobody_s_text) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the system call numbers are x86-64's";
#endif
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the lease wants root or the owner";
    }
    scratch_directory directory;
    scratch_directory logs;
    directory.write("a.tex", "line one\r\nline two\r\n");
    ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0644));
    running_texeol run = start_under_strace(
        directory, {"-fu", "a.tex"}, {"inject=renameat2:delay_enter=1000000:when=1"},
        faults_through_strace("once extra/renameat2 2", logs), tracee_preload());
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
#if !defined(__x86_64__)
    GTEST_SKIP() << "the system call numbers are x86-64's";
#endif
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
        running_texeol run = start_under_strace(
            directory, {"-fu", "a.tex"},
            {"inject=newfstatat:delay_exit=1000000:when=" + std::to_string(last_look), c.hold});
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
TEST(strace_faults, without_a_lease_the_size_and_time_stamp_show_a_write) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the system call numbers are x86-64's";
#endif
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
        running_texeol run =
            start_under_strace(directory, {"--allow-chown", "-fu", "a.tex"},
                               {"inject=renameat,renameat2:delay_enter=1000000"}, as_nobody);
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

// ---- No lease, no conversion --------------------------------------------------

// texeol started through a wrapper (a shell that lowers a limit, a private
// mount namespace) for as long as this lives.
class wrapped_command {
  public:
    explicit wrapped_command(const std::vector<std::string>& wrapper) {
        const char* saved = std::getenv("TEXEOL_COMMAND");
        saved_ = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        std::string command;
        for (const std::string& word : wrapper) {
            command += word + " ";
        }
        for (const std::string& word : texeol_command()) {
            command += word + " ";
        }
        ::setenv("TEXEOL_COMMAND", command.c_str(), 1);
    }
    ~wrapped_command() {
        if (saved_) {
            ::setenv("TEXEOL_COMMAND", saved_->c_str(), 1);
        } else {
            ::unsetenv("TEXEOL_COMMAND");
        }
    }
    wrapped_command(const wrapped_command&) = delete;
    wrapped_command& operator=(const wrapped_command&) = delete;

  private:
    std::optional<std::string> saved_;
};

// The names a thread's log shows replaced (a successful exchange or
// rename) without the lease held at the last look before it: the F_GETLEASE
// of that thread just before must ask after that very name, and find the
// lease held. With -ff each thread's log keeps its own order.
std::vector<std::string> replaced_without_lease(const std::vector<std::string>& log) {
    std::vector<std::string> unleased;
    std::string last_lease_held;  // the path whose lease was last found held
    for (const std::string& line : log) {
        if (is_call(line, "fcntl") && line.find("F_GETLEASE") != std::string::npos) {
            last_lease_held = line.ends_with("= 0 (F_RDLCK)") ? first_descriptor_path(line) : "";
            continue;
        }
        bool exchange =
            is_call(line, "renameat2") && line.find("RENAME_EXCHANGE") != std::string::npos;
        if (!(exchange || is_call(line, "renameat")) || !succeeded(line)) {
            continue;
        }
        std::vector<std::string> names = quoted_arguments(line);
        names.resize(2);
        std::string target = first_descriptor_path(line) + "/" + names[1];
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
        wrapped_command wrapped(wrapper);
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
            running_texeol run = start_under_strace(
                directory, arguments, {"trace=fcntl,renameat,renameat2"},
                faults_through_strace(c.plan, logs), tracee_preload(), logs.at("trace"));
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
            for (const std::vector<std::string>& log : thread_logs(logs)) {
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
    scratch_directory directory;
    scratch_directory logs;
    const std::string text = repeated(5000, "x\ry\r\n");
    directory.write("a.tex", text);
    directory.write("b.tex", "line\r\n");
    running_texeol run =
        start_under_strace(directory, {"--prepare-ahead=1", "-pus", "a.tex", "b.tex"},
                           {"trace=fcntl,renameat,renameat2"},
                           faults_through_strace("once extra/fcntl/setlease 1 12", logs),
                           tracee_preload(), logs.at("trace"));
    run_result result = run.finish();
    EXPECT_EQ(1u, read_fault_log(logs.at("log"))["extra/fcntl/setlease"].failed_call);
    EXPECT_EQ(0, result.status) << last_bytes(result.output, 200);
    EXPECT_TRUE(result.output.ends_with("a.tex\tdone.\nb.tex:\tDOS text \nb.tex\tdone.\n"))
        << last_bytes(result.output, 200);
    EXPECT_EQ(repeated(5000, "x\ry\n"), directory.read("a.tex"));
    for (const std::vector<std::string>& log : thread_logs(logs)) {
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
    scratch_directory setup;
    setup.write("limit.sh",
                "ulimit -Sn 160 && for fd in $(seq 20 95); do eval \"exec $fd</dev/null\"; done "
                "&& exec \"$@\"\n");
    wrapped_command wrapped({"/bin/bash", setup.at("limit.sh")});
    scratch_directory directory;
    scratch_directory logs;
    std::vector<std::string> arguments = {"-us"};
    for (int file = 0; file < 160; ++file) {
        std::string name = "f";
        name += std::to_string(file) + ".tex";
        directory.write(name, "line\r\n");
        arguments.push_back(name);
    }
    running_texeol run = start_under_strace(
        directory, arguments,
        {"trace=open,openat,fcntl,dup,dup2,dup3,pipe,pipe2,socket,eventfd2,renameat,renameat2"}, {},
        "", logs.at("trace"));
    run_result result = run.finish();
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(result.output.ends_with("f159.tex\tdone.\n")) << last_bytes(result.output, 200);
    std::size_t threads = 0;
    std::size_t exchanges = 0;
    for (const std::vector<std::string>& log : thread_logs(logs)) {
        ++threads;
        for (const std::string& line : log) {
            EXPECT_EQ(std::string::npos, line.find("EMFILE")) << line;
            exchanges += is_call(line, "renameat2") && succeeded(line);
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
    scratch_directory directory;
    directory.write("a.tex", text);
    running_texeol run = start_texeol(directory.path(), {"-pfu", "a.tex"});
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

// ---- A FUSE mount (bindfs): no unnamed files, no exchange -------------------------

// A scratch directory seen through bindfs at another.
class bindfs_mount {
  public:
    bindfs_mount() {
        mounted_ = run_command("/", {BINDFS_PROGRAM, source_.path(), mount_.path()}).status == 0;
    }
    ~bindfs_mount() {
        if (mounted_) {
            run_command("/", {FUSERMOUNT_PROGRAM, "-u", mount_.path()});
        }
    }
    bindfs_mount(const bindfs_mount&) = delete;
    bindfs_mount& operator=(const bindfs_mount&) = delete;
    bool mounted() const { return mounted_; }
    const scratch_directory& source() const { return source_; }
    const scratch_directory& mount() const { return mount_; }

  private:
    scratch_directory source_;
    scratch_directory mount_;
    bool mounted_ = false;
};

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

// One thread's log, group by group (a group ends at the fsync of a
// directory, after its renames): every new text renamed in `fuse` was
// flushed on its own, and every other on its own or by a syncfs of its
// directory, before the group's first rename. Returns the renames seen.
std::size_t expect_groups_flushed_before_their_renames(const std::vector<std::string>& log,
                                                       const std::string& fuse) {
    std::size_t renames = 0;
    std::set<std::string> flushed;  // new texts by path, directories by syncfs
    bool renaming = false;          // the group's renames have begun
    for (const std::string& line : log) {
        bool flush = is_call(line, "fsync") || is_call(line, "fdatasync");
        if (!(flush || is_call(line, "syncfs") || is_call(line, "renameat") ||
              is_call(line, "renameat2")) ||
            !succeeded(line)) {
            continue;
        }
        std::string path = first_descriptor_path(line);
        if (flush && std::filesystem::is_directory(path)) {
            flushed.clear();
            renaming = false;
        } else if (flush || is_call(line, "syncfs")) {
            EXPECT_FALSE(renaming) << "a flush after its group's renames began: " << line;
            flushed.insert(path);
        } else {
            std::vector<std::string> names = quoted_arguments(line);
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
    if (*STRACE_PROGRAM == '\0') {
        GTEST_SKIP() << "no strace";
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
        running_texeol run = start_under_strace(
            fuse.mount(), arguments, {"trace=fsync,fdatasync,syncfs,renameat,renameat2"},
            group.plan != nullptr ? faults_through_strace(group.plan, logs) : run_options{},
            group.plan != nullptr ? tracee_preload() : "", logs.at("trace"));
        run_result result = run.finish();
        EXPECT_EQ(0, result.status) << visible(result.output);
        if (group.plan != nullptr) {
            EXPECT_NE(0u, read_fault_log(logs.at("log"))["extra/fstat/directory"].failed_call);
        }
        std::size_t renames = 0;
        for (const std::vector<std::string>& log : thread_logs(logs)) {
            renames += expect_groups_flushed_before_their_renames(log, fuse.mount().path());
        }
        EXPECT_EQ(arguments.size() - 2, renames);
        EXPECT_EQ("line\n", fuse.source().read("f23.tex"));
    }
}

// ---- A power cut ------------------------------------------------------------------

// Unmounts at the end of its scope whatever was mounted at `path`.
class mounted_at {
  public:
    mounted_at(std::string path, bool fuse) : path_(std::move(path)), fuse_(fuse) {}
    ~mounted_at() { unmount(); }
    mounted_at(const mounted_at&) = delete;
    mounted_at& operator=(const mounted_at&) = delete;
    // A FUSE daemon may still hold the file system below it for a moment
    // after its own unmount: the unmount is tried again, for up to 10 s.
    void unmount() {
        if (path_.empty()) {
            return;
        }
        const std::vector<std::string> command =
            fuse_ ? std::vector<std::string>{FUSERMOUNT_PROGRAM, "-u", path_}
                  : std::vector<std::string>{"/bin/umount", path_};
        for (int attempt = 0; attempt < 100 && run_command("/", command).status != 0; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        path_.clear();
    }

  private:
    std::string path_;
    bool fuse_;
};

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
    work.write("xfs.img", "");
    ASSERT_EQ(0, ::truncate(image.c_str(), off_t{320} << 20));
    ASSERT_EQ(0, run_command("/", {MKFS_XFS_PROGRAM, "-q", image}).status);
    auto mount_image = [&] {
        return run_command("/", {"/bin/mount", "-o", "loop", image, disk}).status == 0;
    };
    if (!mount_image()) {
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
    ASSERT_EQ(0, run_command("/", {BINDFS_PROGRAM, disk, fuse}).status);
    mounted_at fuse_mount(fuse, true);
    run_result result = run_texeol(fuse, arguments);
    ASSERT_EQ(0, result.status) << visible(result.output);
    ASSERT_TRUE(result.output.ends_with("f39.tex\tdone.\n"));
    ASSERT_EQ(0, run_command("/", {XFS_IO_PROGRAM, "-x", "-c", "shutdown -f", disk}).status);
    fuse_mount.unmount();
    image_mount.unmount();
    ASSERT_TRUE(mount_image());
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

// ---- A natural race ----------------------------------------------------------------

// Another process appends a line every 2 ms while texeol converts the file,
// 200 times over. Among the runs that say done., not one appended line may
// be lost. The last release lost lines in some of them.
TEST(faults, an_appender_every_2_ms_loses_nothing_in_200_runs) {
    // Small enough that most conversions fall between two appends.
    const std::string text = dos_lines(100);
    int done_runs = 0;
    int runs_losing = 0;
    int lines_lost = 0;
    // On tmpfs, where fsync costs nothing, a run takes about a millisecond,
    // so that many of them fall between two appends; elsewhere few would.
    const char* saved_tmpdir = std::getenv("TMPDIR");
    const std::string restore_tmpdir = saved_tmpdir != nullptr ? saved_tmpdir : "";
    if (::access("/dev/shm", W_OK) == 0) {
        ::setenv("TMPDIR", "/dev/shm", 1);
    }
    for (int run_number = 0; run_number < 200; ++run_number) {
        scratch_directory directory;
        directory.write("a.tex", text);
        const std::string path = directory.at("a.tex");
        std::atomic<bool> stop{false};
        std::vector<std::string> appended;
        std::thread appender([&] {
            for (int line = 0; !stop; ++line) {
                std::string added = "appended line " + std::to_string(line) + "\n";
                int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                if (fd >= 0 &&
                    ::write(fd, added.data(), added.size()) == static_cast<ssize_t>(added.size())) {
                    appended.push_back(added);
                }
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (run_number % 20)));
        run_result result = run_texeol(directory.path(), {"-fu", "a.tex"});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        appender.join();
        const std::string after = directory.read("a.tex");
        int lost = 0;
        for (const std::string& line : appended) {
            lost += after.find(line) == std::string::npos;
        }
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
        if (result.output.ends_with("a.tex\tdone.\n")) {
            ++done_runs;
            runs_losing += lost > 0;
            lines_lost += lost;
        } else {
            EXPECT_EQ(0, lost) << "a refused run lost lines";
        }
    }
    if (saved_tmpdir != nullptr) {
        ::setenv("TMPDIR", restore_tmpdir.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    std::printf("%d of 200 runs said done.; %d of them lost %d appended lines\n", done_runs,
                runs_losing, lines_lost);
    EXPECT_EQ(0, lines_lost) << "in " << runs_losing << " of " << done_runs
                             << " runs that said done.";
}

}  // namespace
