// The fault suite: the built texeol under injected system-call failures, a
// full disk, signals, hostile file names and hostile contents. Whatever
// happens, a file holds either its old bytes or exactly its converted bytes,
// and nothing else is left beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "e2e.h"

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

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), std::string::npos, suffix) == 0;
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
// the fatal message with the index of the file it names; `renamed` when
// that file's new text had already taken the original's place.
struct call_outcome {
    const char* message;
    std::size_t file;
    bool renamed = false;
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
                expect_fatal_end({message_for(outcome, scenario), outcome.file + outcome.renamed},
                                 result, reference, before, stored, after);
            }
        }
    }
}

const char* const OPEN_ERROR = "%s\tfile open error \n";
const char* const READ_ERROR = "%s\tfile read error \n";
const char* const REPLACING_ERROR = "%s\terror occurs in replacing to new file.\n";
const char* const WRITING_ERROR = "ERROR in file writing!\n";
const char* const GOES_ON = "";

// A DOS text of 42 892 bytes with a solo CR and a ^Z in the middle: read
// whole by one read, and as Unix text three buffers written, the last at
// close.
std::string dos_text_with_inner_eof_mark() {
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    text.insert(text.begin() + 20000, EOF_BYTE);
    text.insert(text.begin() + 100, '\r');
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
// opens, reads to the end and keeps the file open when a conversion is due;
// the conversion opens the file's directory, makes sure the name still holds
// the checked file, reads it again from the start into an unnamed temporary
// file, then writes the rest, hands on the original's rights and attributes
// (and times with -t), closes the original, forces the text to the disk,
// checks it may replace the original, gives the temporary file a name,
// closes it, checks the name once more, renames, forces the directory to the
// disk and closes it. A file converted without a check is opened through its
// directory instead.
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
             // fsyncs.
             {"extra/fstat", {{OPEN_ERROR, 0}, {GOES_ON, 0}, {OPEN_ERROR, 1}, {GOES_ON, 1}}},
             {READ,
              {{READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 0},
               {READ_ERROR, 1},
               {READ_ERROR, 1},
               {READ_ERROR, 1},
               {READ_ERROR, 1}}},
             // The name as checked, then as it stands before the rename.
             {"extra/fstatat",
              {{REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1}}},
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
             {"extra/flistxattr", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/futimens", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             // The original, the new text and the directory.
             {CLOSE,
              {{REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0},
               {GOES_ON, 0},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1},
               {GOES_ON, 1}}},
             // The text, then the directory after the rename: without it
             // the rename may not survive a crash, so no "done." is due.
             {FSYNC,
              {{REPLACING_ERROR, 0},
               {REPLACING_ERROR, 0, true},
               {REPLACING_ERROR, 1},
               {REPLACING_ERROR, 1, true}}},
             {"extra/faccessat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/linkat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
             {"extra/renameat", {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 1}}},
         }},
        {"a file in a subdirectory forced to DOS text",
         {{"sub/a.tex", unix_lines(2000)}},
         {"-fdz", "sub/a.tex"},
         {{"sub/a.tex", "sub/a.tex"}},
         {
             {OPEN, {{OPEN_ERROR, 0}}},
             {"extra/openat", {{OPEN_ERROR, 0}}},
             {"extra/fstat", {{GOES_ON, 0}, {OPEN_ERROR, 0}}},
             {"extra/fcntl", {{GOES_ON, 0}, {GOES_ON, 0}}},
             {"extra/openat/tmpfile", {{GOES_ON, 0}}},
             {READ, {{READ_ERROR, 0}, {READ_ERROR, 0}}},
             {WRITE, {{WRITING_ERROR, 0}, {REPLACING_ERROR, 0}}},
             {WRITE_REDUCED, {{GOES_ON, 0}, {GOES_ON, 0}}},
             {"extra/fchown", {{GOES_ON, 0}}},
             {"extra/fchmod", {{REPLACING_ERROR, 0}}},
             {"extra/flistxattr", {{REPLACING_ERROR, 0}}},
             {CLOSE, {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 0}, {GOES_ON, 0}}},
             {FSYNC, {{REPLACING_ERROR, 0}, {REPLACING_ERROR, 0, true}}},
             {"extra/faccessat", {{REPLACING_ERROR, 0}}},
             {"extra/linkat", {{REPLACING_ERROR, 0}}},
             {"extra/fstatat", {{REPLACING_ERROR, 0}}},
             {"extra/renameat", {{REPLACING_ERROR, 0}}},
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
        EXPECT_TRUE(result.output.size() >= c.last_line.size() &&
                    result.output.compare(result.output.size() - c.last_line.size(),
                                          std::string::npos, c.last_line) == 0)
            << visible(result.output);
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
            std::string line = std::to_string(i + 1);
            // To DOS: the solo CR is reported before its ^^R is written at
            // +2, the ^Z after its ^^Z is written at +7 to +9. To Unix: the
            // solo CR is reported after it is copied at +2, the ^Z before it
            // is copied at +5.
            bool cr_shown = to_dos ? unit + 2 <= failing_byte : unit + 2 < failing_byte;
            bool eof_shown = to_dos ? unit + 9 < failing_byte : unit + 5 <= failing_byte;
            if (cr_shown) {
                printed += "a.tex(" + line + ")\tsolo  CR(^M) detected \n";
            }
            if (eof_shown) {
                printed += to_dos ? "a.tex(" + line + ")\tan EOF is converted to ^^Z, \n"
                                  : "a.tex(" + line + ")\tEOF(^Z) is at the middle of file \n";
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
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += "x\ry\r\n";
    }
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
        EXPECT_TRUE(result.output.size() > 9 &&
                    result.output.compare(result.output.size() - 12, 12, "a.tex\tdone.\n") == 0);
        std::vector<std::string> left = directory.list();
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, left);
    }
}

// ---- Heavy cases: many runs and big files -------------------------------------------

// Text of a random kind and a size from nothing to 1 MiB, spread evenly
// over the orders of magnitude.
std::string random_text(std::mt19937_64& random) {
    std::size_t size = static_cast<std::size_t>(
        std::exp(std::uniform_real_distribution<double>(0, std::log(1048577.0))(random)) - 1);
    const char* const line_ends[] = {"\r\n", "\n"};
    int kind = static_cast<int>(random() % 5);  // DOS, Unix, mixed, DOS with ^Z, anything
    std::string text;
    text.reserve(size + 8);
    while (text.size() < size) {
        std::size_t length = random() % 80;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>('a' + random() % 26);
        }
        unsigned roll = static_cast<unsigned>(random() % 1000);
        if (kind == 4) {
            text += static_cast<char>(random() % 256);
        } else if (roll < 3) {
            text += '\r';
        } else if (roll < 5 && kind != 1) {
            text += '\x1a';
        } else if (roll < 6 && kind == 2) {
            text += '\0';
        } else {
            text += line_ends[kind == 2 ? random() % 2 : kind == 1 ? 1 : 0];
        }
    }
    text.resize(size);
    if (kind == 3 && !text.empty()) {
        text.back() = '\x1a';
    }
    return text;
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
        file_set files = {{"a.tex", random_text(random)}, {"b.tex", "x\r\n\x1ay\r\n"}};
        std::vector<std::string> arguments = {random_options(random), "a.tex", "b.tex"};
        const unsigned chances[] = {5, 20, 100};
        std::string plan =
            "random " + std::to_string(seed + run) + " " + std::to_string(chances[random() % 3]);
        SCOPED_TRACE("run " + std::to_string(run) + ": " + arguments[0] + " on " +
                     std::to_string(files["a.tex"].size()) + " bytes, " + plan);
        reference_run reference = run_without_faults(files, arguments);
        converted_runs += reference.files_after.at("a.tex") != files.at("a.tex");
        scratch_directory directory;
        lay_out(directory, files);
        run_result result =
            run_texeol(directory.path(), arguments, with_faults(plan, logs.at("log")));
        file_set after = snapshot(directory);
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
                if (result.output.size() >= candidate.size() &&
                    result.output.compare(result.output.size() - candidate.size(),
                                          std::string::npos, candidate) == 0) {
                    message = candidate;
                    struck = file;
                }
            }
        }
        if (message == WRITING_ERROR && after.at("a.tex") != reference.files_after.at("a.tex")) {
            struck = 0;
        }
        // A directory that could not be forced to the disk after the rename:
        // the file it names holds its new text, but no "done." was printed.
        const std::string& struck_name = struck == 0 ? "a.tex" : "b.tex";
        if (message != WRITING_ERROR && message.find("replacing") != std::string::npos &&
            after.at(struck_name) == reference.files_after.at(struck_name) &&
            after.at(struck_name) != files.at(struck_name)) {
            ++struck;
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
        EXPECT_TRUE(ends_with(result.output, "att/proj/main.tex\tdone.\n"))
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
        EXPECT_TRUE(ends_with(result.output, "a.tex\terror occurs in replacing to new file.\n"))
            << visible(result.output);
        EXPECT_EQ(1, result.status);
        EXPECT_TRUE(directory.read("a.tex") == reference.read("original") + appended)
            << "an appended line was lost";
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
    }
}

}  // namespace
