// Another program run beside texeol: found only where PATH's absolute
// directories lead, fed and read through pipes, never a way to end texeol.
// Each case runs in a child of the test, so that what it sets (PATH, the
// current directory, signals, closed descriptors) is its own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "differential.h"
#include "platform/process/child_process.h"
#include "support/run_texeol.h"
#include "support/texts.h"

using namespace texeol_test;
using texeol::child_process;

namespace {

class child_processes : public testing::Test {
  protected:
    void SetUp() override {
        testing::Test::SetUp();
        if (reruns_the_tables()) {
            GTEST_SKIP() << "the child processes of this process";
        }
    }
};

// Runs `body` in a child that an alarm ends should it hang; what it prints
// is the outcome.
std::string outcome_of(const std::string& directory, const std::function<void()>& body) {
    run_result result = run_in_child(directory, [&body] {
        ::alarm(60);
        body();
    });
    EXPECT_EQ(0, result.signal) << result.output;
    EXPECT_EQ(0, result.status) << result.output;
    return result.output;
}

const char* start_text(child_process::start_result start) {
    switch (start) {
        case child_process::start_result::STARTED: return "started";
        case child_process::start_result::NOT_FOUND: return "not found";
        case child_process::start_result::FAILED: return "failed";
    }
    return "?";
}

std::string ending_text(const child_process::ending& end) {
    return end.exited ? "status " + std::to_string(end.status)
                      : "signal " + std::to_string(end.signal);
}

// Everything the child writes to its standard output.
std::string read_all(child_process& child) {
    std::string text;
    char part[4096];
    for (std::ptrdiff_t count; (count = child.read(part, sizeof part)) > 0;) {
        text.append(part, static_cast<std::size_t>(count));
    }
    return text;
}

// Runs `arguments`, writes `input` to it, and prints all it wrote, its
// standard error and how it ended.
void run_and_print(const std::vector<std::string>& arguments, const std::string& input = "",
                   const std::vector<std::string>& environment = {}) {
    child_process child;
    child_process::start_result start = child.start(arguments, environment);
    if (start != child_process::start_result::STARTED) {
        std::printf("%s: %s\n", start_text(start), std::strerror(child.start_error()));
        return;
    }
    bool written = child.write(input.data(), input.size());
    child.close_input();
    std::string output = read_all(child);
    child_process::ending end = child.finish();
    std::printf("written %d, output [%s], error [%s], %s\n", written, visible(output).c_str(),
                visible(child.error_text()).c_str(), ending_text(end).c_str());
}

void make_program(const scratch_directory& directory, const std::string& name,
                  const std::string& says, mode_t mode = 0755) {
    directory.write(name, "#!/bin/sh\necho " + says + "\n", mode);
}

TEST_F(child_processes, a_program_is_found_in_the_absolute_directories_of_path_alone) {
    scratch_directory directory;
    directory.make_directory("bin");
    directory.make_directory("other");
    make_program(directory, "prog", "from-the-current-directory");
    make_program(directory, "bin/prog", "from-bin");
    make_program(directory, "other/prog", "not-executable", 0644);
    struct path_case {
        std::string path;
        std::string outcome;
    };
    const std::string bin = directory.at("bin");
    const std::string other = directory.at("other");
    const path_case cases[] = {
        {bin, "written 1, output [from-bin\\n], error [], status 0\n"},
        // Empty, "." and relative entries stand for the current directory,
        // which may be a tree someone else wrote; a file without the right
        // to run it is passed over.
        {"::.:bin:./bin:" + other + ":" + bin,
         "written 1, output [from-bin\\n], error [], status 0\n"},
        {".:bin", "not found: No such file or directory\n"},
        {"/nonexistent", "not found: No such file or directory\n"},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE("PATH=" + c.path);
        EXPECT_EQ(c.outcome, outcome_of(directory.path(), [&c] {
                      ::setenv("PATH", c.path.c_str(), 1);
                      run_and_print({"prog"});
                  }));
    }
    // A name with a directory in it is run as it is named.
    EXPECT_EQ("written 1, output [from-the-current-directory\\n], error [], status 0\n",
              outcome_of(directory.path(), [] {
                  ::setenv("PATH", "/nonexistent", 1);
                  run_and_print({"./prog"});
              }));
    // A file that is no program fails to start, or, where the start cannot
    // tell (posix_spawn under an emulator), ends with status 127 as a shell
    // has it.
    directory.write("junk", std::string("\x7f\x01\x02junk", 7), 0755);
    std::string junk = outcome_of(directory.path(), [] { run_and_print({"./junk"}); });
    EXPECT_TRUE(junk == "failed: Exec format error\n" ||
                junk == "written 1, output [], error [], status 127\n")
        << junk;
}

TEST_F(child_processes, arguments_environment_input_and_output_pass_whole) {
    scratch_directory directory;
    // Blanks, quotes, a leading '-', bytes of 0x80 and more, an empty one.
    EXPECT_EQ("written 1, output [<-x> <a b> <\"q\"> <\\xc3\\xa9> <>], error [], status 0\n",
              outcome_of(directory.path(), [] {
                  run_and_print({"/bin/sh", "-c", "printf '<%s> ' \"$@\" | sed 's/ $//'", "sh",
                                 "-x", "a b", "\"q\"", "\xc3\xa9", ""});
              }));
    EXPECT_EQ("written 1, output [a\\nb\\0c], error [], status 0\n",
              outcome_of(directory.path(),
                         [] { run_and_print({"/bin/cat"}, std::string("a\nb\0c", 5)); }));
    // An added setting takes the place of the one this process has: env
    // shows the environment as it was given, a shell would tidy it.
    EXPECT_EQ("HOME=/n\nTEXEOL_ADDED=x y\n", outcome_of(directory.path(), [] {
                  ::setenv("HOME", "/home/before", 1);
                  child_process child;
                  child.start({"/usr/bin/env"}, {"TEXEOL_ADDED=x y", "HOME=/n"});
                  child.close_input();
                  std::string environment = "\n";
                  environment += read_all(child);
                  child.finish();
                  for (const char* name : {"\nHOME=", "\nTEXEOL_ADDED="}) {
                      for (std::size_t at = 0;
                           (at = environment.find(name, at)) != std::string::npos; ++at) {
                          std::string setting = environment.substr(at + 1);
                          std::printf("%s\n", setting.substr(0, setting.find('\n')).c_str());
                      }
                  }
              }));
    EXPECT_EQ("written 1, output [], error [said\\n], status 3\n", outcome_of(directory.path(), [] {
                  run_and_print({"/bin/sh", "-c", "echo said >&2; exit 3"});
              }));
    EXPECT_EQ("written 1, output [], error [], signal 15\n", outcome_of(directory.path(), [] {
                  run_and_print({"/bin/sh", "-c", "kill -TERM $$"});
              }));
}

// texeol may be started with its standard input closed: the child's input
// must still be its pipe, not a descriptor its exec closes.
TEST_F(child_processes, a_closed_standard_input_of_ours_is_no_child_input) {
    scratch_directory directory;
    EXPECT_EQ("written 1, output [through], error [], status 0\n", outcome_of(directory.path(), [] {
                  ::close(STDIN_FILENO);
                  run_and_print({"/bin/cat"}, "through");
              }));
}

// A child that stops reading while we write: the write fails, texeol is
// not ended by SIGPIPE, and no SIGPIPE is left waiting for it.
TEST_F(child_processes, a_child_that_ends_while_we_write_fails_the_write_alone) {
    scratch_directory directory;
    EXPECT_EQ("written 0, ended status 5, SIGPIPE waiting 0\n", outcome_of(directory.path(), [] {
                  ::signal(SIGPIPE, SIG_DFL);
                  child_process child;
                  child.start({"/bin/sh", "-c", "exec 0<&-; exit 5"});
                  std::string lot(1 << 20, 'x');
                  bool written = true;
                  for (int n = 0; n < 8 && written; ++n) {
                      written = child.write(lot.data(), lot.size());
                  }
                  child_process::ending end = child.finish();
                  sigset_t pending;
                  ::sigpending(&pending);
                  std::printf("written %d, ended %s, SIGPIPE waiting %d\n", written,
                              ending_text(end).c_str(), sigismember(&pending, SIGPIPE));
              }));
}

// A child that neither reads nor writes can be ended.
TEST_F(child_processes, a_child_is_ended_at_once_when_asked) {
    scratch_directory directory;
    EXPECT_EQ("signal 9\n", outcome_of(directory.path(), [] {
                  child_process child;
                  child.start({"/bin/sleep", "100"});
                  child.end_now();
                  std::printf("%s\n", ending_text(child.finish()).c_str());
              }));
}

// Much on both outputs, the standard error first: neither waits for the
// other, and the start of the error text is kept.
TEST_F(child_processes, a_child_that_writes_a_lot_is_read_to_its_end) {
    scratch_directory directory;
    EXPECT_EQ("output 1000001 bytes, error 4096 bytes kept, status 0\n",
              outcome_of(directory.path(), [] {
                  child_process child;
                  child.start({"/bin/sh", "-c",
                               "head -c 300000 /dev/zero | tr '\\0' e >&2; "
                               "head -c 1000000 /dev/zero | tr '\\0' o; echo"});
                  child.close_input();
                  std::string output = read_all(child);
                  child_process::ending end = child.finish();
                  std::printf("output %zu bytes, error %zu bytes kept, %s\n", output.size(),
                              child.error_text().size(), ending_text(end).c_str());
              }));
}

// Started from a thread that holds signals back, or from a process that
// ignores SIGPIPE, the child starts with every signal let through and
// SIGPIPE at its default: it ends as a program run from a shell would.
TEST_F(child_processes, a_child_starts_with_signals_as_a_shell_gives_them) {
    scratch_directory directory;
    EXPECT_EQ(
        "written 1, output [], error [], signal 15\n"
        "written 1, output [], error [], signal 13\n",
        outcome_of(directory.path(), [] {
            sigset_t held;
            sigemptyset(&held);
            sigaddset(&held, SIGTERM);
            ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
            ::signal(SIGPIPE, SIG_IGN);
            run_and_print({"/bin/sh", "-c", "kill -TERM $$; exit 0"});
            run_and_print({"/bin/sh", "-c", "kill -PIPE $$; exit 0"});
        }));
}

}  // namespace
