// Every call that can fail, failing once, and the failures texeol rides
// out: the run ends in the fatal message of the step it struck, or goes on
// as though nothing had failed, and every file holds its old bytes or its
// whole new text.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "faults/fault_suite.h"
#include "support/fault_plans.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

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
    // Whether files may be prepared ahead: a run that converts nothing
    // checks each file in its turn.
    bool converts = true;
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

const char* const GOES_ON = "";

// The scenario's arguments with files prepared ahead, up to `window`.
std::vector<std::string> prepared_ahead(std::vector<std::string> arguments, std::size_t window) {
    std::string option = "--prepare-ahead=" + std::to_string(window);
    auto given = std::find(arguments.begin(), arguments.end(), "--prepare-ahead=0");
    if (given != arguments.end()) {
        *given = option;
    } else {
        arguments.insert(arguments.begin(), option);
    }
    return arguments;
}

// The index of the first file in order that does not hold its converted
// text, or that the run without faults left as it was: how far a run that
// ended early is seen to have got.
std::size_t first_not_converted(const fault_scenario& scenario, const reference_run& reference,
                                const file_set& after) {
    std::size_t i = 0;
    while (i < scenario.files_in_order.size()) {
        const std::string& name = scenario.files_in_order[i].second;
        auto found = after.find(name);
        const std::string& converted = reference.files_after.at(name);
        if (found == after.end() || found->second != converted ||
            converted == scenario.files.at(name)) {
            break;
        }
        ++i;
    }
    return i;
}

// The scenario with files prepared ahead: every call each point makes
// there, failing once. A failure on a worker is ridden out, the file
// prepared again in its turn, so the run goes on as without faults. A
// failure on the main thread, in a file's turn or its group's commit, may
// end the run in a message the point has one file at a time, at the file
// it names, or be ridden out too; files the run did not reach keep their
// old bytes, and only a failure after the renames (a directory's fsync)
// leaves the named file and those renamed with it converted.
void run_fault_scenario_ahead(const fault_scenario& scenario, std::size_t window) {
    SCOPED_TRACE(std::string(scenario.title) + ", prepared ahead");
    const std::vector<std::string> arguments = prepared_ahead(scenario.arguments, window);
    reference_run reference = run_without_faults(scenario.files, arguments);
    ASSERT_EQ(0, reference.result.status) << visible(reference.result.output);
    scratch_directory logs;
    std::string log_path = logs.at("log");
    fault_log traced;
    {
        scratch_directory directory;
        lay_out(directory, scenario.files);
        run_result result = run_texeol(directory.path(), arguments, with_faults("trace", log_path));
        EXPECT_EQ(visible(reference.result.output), visible(result.output));
        traced = read_fault_log(log_path);
    }
    std::size_t worker_failures = 0;
    std::size_t failures = 0;
    std::set<std::string> injected;
    for (const auto& [point, outcomes] : scenario.calls) {
        std::set<std::string> messages;
        bool fails_after_renames = false;
        for (const call_outcome& outcome : outcomes) {
            if (*outcome.message != '\0') {
                messages.insert(outcome.message);
            }
            fails_after_renames = fails_after_renames || outcome.untouched_from != SIZE_MAX;
        }
        for (std::size_t call = 1; call <= traced[point].calls; ++call) {
            SCOPED_TRACE(point + " failing at call " + std::to_string(call));
            scratch_directory directory;
            lay_out(directory, scenario.files);
            run_result result =
                run_texeol(directory.path(), arguments,
                           with_faults("once " + point + " " + std::to_string(call), log_path));
            point_record record = read_fault_log(log_path)[point];
            file_set after = snapshot(directory);
            bool goes_on = result.status == 0 && result.output == reference.result.output &&
                           after == reference.files_after;
            if (record.failed_call == 0) {
                // Whether a file's turn finds its worker done decides whether
                // it is looked at again there: this run made fewer calls
                // than the traced one, and failed none.
                EXPECT_TRUE(goes_on)
                    << "a run without a failure went otherwise: " << visible(result.output);
                continue;
            }
            ASSERT_EQ(call, record.failed_call);
            ++failures;
            injected.insert(point);
            if (record.failed_on_worker) {
                ++worker_failures;
                EXPECT_TRUE(goes_on)
                    << "a failure ahead of the file's turn was not ridden out: " << result.status
                    << "\n"
                    << visible(result.output);
                continue;
            }
            if (goes_on) {
                continue;
            }
            std::size_t struck = SIZE_MAX;
            std::string message;
            for (std::size_t i = 0; i < scenario.files_in_order.size() && struck == SIZE_MAX; ++i) {
                for (const std::string& listed : messages) {
                    call_outcome named{listed.c_str(), i};
                    if (result.output.ends_with(message_for(named, scenario))) {
                        struck = i;
                        message = message_for(named, scenario);
                        break;
                    }
                }
            }
            ASSERT_NE(SIZE_MAX, struck)
                << "ended in no message " << point << " has: " << visible(result.output);
            std::size_t untouched = first_not_converted(scenario, reference, after);
            EXPECT_EQ(fails_after_renames ? std::max(untouched, struck) : struck, untouched)
                << "files converted past the one the run ended at";
            std::vector<std::string> stored;
            for (const auto& file : scenario.files_in_order) {
                stored.push_back(file.second);
            }
            expect_fatal_end({message, std::max(untouched, struck)}, result, reference,
                             scenario.files, stored, after);
        }
    }
    EXPECT_LT(0u, worker_failures) << "no failure fell on a file prepared ahead";
    EXPECT_LT(worker_failures, failures) << "no failure fell on the main thread";
    for (const auto& [point, outcomes] : scenario.calls) {
        EXPECT_TRUE(traced[point].calls == 0 || injected.contains(point))
            << "no call of " << point << " was failed";
    }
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
         },
         false},
    };
    for (const fault_scenario& scenario : scenarios) {
        run_fault_scenario(scenario);
        if (scenario.converts) {
            run_fault_scenario_ahead(scenario, 16);
        }
    }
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

}  // namespace
