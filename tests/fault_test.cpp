// The fault suite: the built texeol under injected system-call failures, a
// full disk, signals, hostile file names and hostile contents. Whatever
// happens, a file holds either its old bytes or exactly its converted bytes,
// and nothing else is left beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "e2e.h"

using namespace texeol_test;

namespace {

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
const char* const FSYNC = "posix/io/sync/fsync";

run_options with_faults(const std::string& plan, const std::string& log_path) {
    run_options options;
    options.environment = {
        std::string("LD_PRELOAD=") + FAULT_INJECTION_LIBRARY + " " + FIU_POSIX_PRELOAD,
        "FAULT_PLAN=" + plan,
        "FAULT_LOG=" + log_path,
        // Under the sanitizers their runtime is no longer the first library.
        "ASAN_OPTIONS=verify_asan_link_order=0",
    };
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

// Files and symbolic links ("->" then the target) laid out in a directory.
void lay_out(const scratch_directory& directory, const file_set& files) {
    for (const auto& [name, bytes] : files) {
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            ::mkdir(directory.at(name.substr(0, slash)).c_str(), 0755);
        }
        if (bytes.rfind("->", 0) == 0) {
            ASSERT_EQ(0, ::symlink(bytes.c_str() + 2, directory.at(name).c_str()));
        } else {
            directory.write(name, bytes);
        }
    }
}

file_set regular_files(const file_set& files) {
    file_set regular;
    for (const auto& [name, bytes] : files) {
        if (bytes.rfind("->", 0) != 0) {
            regular[name] = bytes;
        }
    }
    return regular;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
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
    bool ends_right =
        output.size() >= end.message.size() &&
        output.compare(output.size() - end.message.size(), std::string::npos, end.message) == 0;
    EXPECT_TRUE(ends_right) << "expected the run to end in " << visible(end.message) << "\n got "
                            << visible(output);
    if (ends_right) {
        // What came before the message is what the run without faults had
        // printed up to that point.
        std::string printed = output.substr(0, output.size() - end.message.size());
        EXPECT_TRUE(starts_with(reference.result.output, printed))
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
// the fatal message with the index of the file it names.
struct call_outcome {
    const char* message;
    std::size_t file;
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
    file_set before = regular_files(scenario.files);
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
                expect_fatal_end({message_for(outcome, scenario), outcome.file}, result, reference,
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

// A DOS text of 42 892 bytes with a solo CR and a ^Z in the middle: three
// 16384-byte reads, and as Unix text three buffers written, the last at
// close.
std::string dos_text_with_inner_eof_mark() {
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    text.insert(20000, "\x1a");
    text.insert(100, "\r");
    return text;
}

std::string unix_lines(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    return text;
}

// Each call below is listed in the order texeol makes it. A check pass
// opens, reads to the end and closes; a conversion looks at the file, opens
// it and its directory, creates the temporary file there, converts, and
// then writes the rest, hands on the original's rights (and times with -t),
// forces the text to the disk, checks it may replace the original, renames,
// and forces the directory to the disk.
TEST(faults, every_call_failing_once) {
    const fault_scenario scenarios[] = {
        {"checked, then converted to Unix text with -t; two files",
         {{"a.tex", dos_text_with_inner_eof_mark()}, {"b.tex", "x\r\n\x1ay\r\n"}},
         {"-ut", "a.tex", "b.tex"},
         {{"a.tex", "a.tex"}, {"b.tex", "b.tex"}},
         {
             {OPEN,
              {{OPEN_ERROR, 0},
               {OPEN_ERROR, 0},
               {REPLACING_ERROR, 0},
               {OPEN_ERROR, 1},
               {OPEN_ERROR, 1},
               {REPLACING_ERROR, 1}}},
             {"extra/fstat", {{OPEN_ERROR, 0}, {OPEN_ERROR, 0}, {OPEN_ERROR, 1}, {OPEN_ERROR, 1}}},
             {READ,
              {{READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 1},
               {READ_ERROR, 1},
               {READ_ERROR, 1},
               {READ_ERROR, 1}}},
             // The checked stream's close, then the conversion's input,
             // output and directory.
             {CLOSE,
              {{GOES_ON, 0},
               {REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0},
               {GOES_ON, 0},
               {GOES_ON, 1},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1},
               {GOES_ON, 1}}},
             {"extra/lstat", {{OPEN_ERROR, 0}, {OPEN_ERROR, 1}}},
             {"extra/fcntl", {{GOES_ON, 0}, {GOES_ON, 0}, {GOES_ON, 1}, {GOES_ON, 1}}},
             {"extra/openat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {WRITE,
              {{WRITING_ERROR, 0}, {WRITING_ERROR, 0}, {REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             // Not allowed to give the file away: it stays ours, as does
             // its group here.
             {"extra/fchown", {{GOES_ON, 0}, {GOES_ON, 1}}},
             {"extra/fchmod", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/futimens", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             // The text, then the directory after the rename.
             {FSYNC, {{REPLACING_ERROR, 0}, {GOES_ON, 0}, {REPLACING_ERROR, 1}, {GOES_ON, 1}}},
             {"extra/faccessat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/renameat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
         }},
        {"a symbolic link forced to DOS text",
         {{"real/a.tex", unix_lines(2000)}, {"links/a.tex", "->../real/a.tex"}},
         {"-fdz", "links/a.tex"},
         {{"links/a.tex", "real/a.tex"}},
         {
             {"extra/lstat", {{OPEN_ERROR, 0}}},
             {"extra/realpath", {{OPEN_ERROR, 0}}},
             {OPEN, {{OPEN_ERROR, 0}, {REPLACING_ERROR, 0}}},
             {"extra/fstat", {{OPEN_ERROR, 0}}},
             {"extra/fcntl", {{GOES_ON, 0}, {GOES_ON, 0}}},
             {"extra/openat", {{REPLACING_ERROR, 0}}},
             {READ, {{READ_ERROR, 0}, {READ_ERROR, 0}, {READ_ERROR, 0}}},
             {WRITE, {{WRITING_ERROR, 0}, {REPLACING_ERROR, 0}}},
             {CLOSE, {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 0}, {GOES_ON, 0}}},
             {"extra/fchown", {{GOES_ON, 0}}},
             {"extra/fchmod", {{REPLACING_ERROR, 0}}},
             {FSYNC, {{REPLACING_ERROR, 0}, {GOES_ON, 0}}},
             {"extra/faccessat", {{REPLACING_ERROR, 0}}},
             {"extra/renameat", {{REPLACING_ERROR, 0}}},
         }},
    };
    for (const fault_scenario& scenario : scenarios) {
        run_fault_scenario(scenario);
    }
}

}  // namespace
