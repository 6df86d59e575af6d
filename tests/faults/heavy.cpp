// The heavy cases: hundreds of runs with failures at random, big files,
// signals at random moments of long conversions, and races against a
// swapped directory and an appender. Labelled heavy; the sanitizer stages
// leave them out.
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_suite.h"
#include "support/fault_plans.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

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

// kill -9 cannot be caught, so nothing cleans up after it. In two instants
// of microseconds (between naming the new text and the exchange, and
// between the exchange and the removal of the old text) it leaves one
// texeol-XXXXXX.tmp beside the file, holding whole the text that the file
// does not hold. Anything else is a fault: a partial text, a leftover at
// any other moment or after a run that ended, or a file holding neither
// text.
void expect_what_a_kill_may_leave(const scratch_directory& directory,
                                  const scratch_directory& reference, bool killed) {
    std::vector<std::string> names = directory.list();
    if (names.size() == 1 || !killed) {
        expect_old_or_new_text_alone(directory, reference);
        return;
    }
    ASSERT_EQ(2U, names.size());
    const std::string& leftover = names[0] == "a.tex" ? names[1] : names[0];
    ASSERT_TRUE(leftover.size() == 17 && leftover.starts_with("texeol-") &&
                leftover.ends_with(".tmp"))
        << leftover;
    bool old_in_place = same_bytes(directory.at("a.tex"), reference.at("original"), false);
    bool new_in_place = same_bytes(directory.at("a.tex"), reference.at("a.tex"), false);
    bool new_beside = same_bytes(directory.at(leftover), reference.at("a.tex"), false);
    bool old_beside = same_bytes(directory.at(leftover), reference.at("original"), false);
    EXPECT_TRUE((old_in_place && new_beside) || (new_in_place && old_beside))
        << "a.tex holds its "
        << (old_in_place   ? "old"
            : new_in_place ? "new"
                           : "neither")
        << " text, " << leftover << " "
        << (new_beside   ? "the new"
            : old_beside ? "the old"
                         : "neither");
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
// be left, but what a kill -9 may leave.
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
        if (signal_number == SIGKILL) {
            expect_what_a_kill_may_leave(directory, reference, result.signal == SIGKILL);
        } else {
            expect_old_or_new_text_alone(directory, reference);
        }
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

// The new text has no name until the instant before it takes the
// original's, so a kill -9 at any moment leaves a whole text under the name
// and at most the other whole text beside it.
TEST(heavy_faults, kill_9_at_any_moment_leaves_a_whole_text_under_the_name) {
    scratch_directory reference;
    auto duration = make_reference_texts(reference, 30);
    std::mt19937_64 random(9);
    signal_at_random_moments(reference, duration, SIGKILL, 20, 1.1, random);
}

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

}  // namespace
