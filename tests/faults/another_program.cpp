// Another program at work on the file while texeol converts it, as it
// comes: a change of rights alone, and an appender racing hundreds of runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_suite.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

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
