// Files prepared ahead by worker threads and changed before their turn:
// written to, renamed, swapped for a FIFO or another directory. The turn
// does what the run one file at a time would do then.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

}  // namespace
