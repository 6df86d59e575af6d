// Running the built texeol as a user would, or any other program: in a
// directory of the test's, in a child process of its own, capturing the
// exact bytes it prints and how it ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "scratch_directory.h"

namespace texeol_test {

struct run_result {
    int status = -1;     // exit status, or -1 when ended by a signal
    int signal = 0;      // the signal that ended it, if any
    std::string output;  // everything written to standard output
};

struct run_options {
    long file_size_limit = -1;             // RLIMIT_FSIZE for the child, -1 for none
    bool size_limit_kills = false;         // leave SIGXFSZ at its default under the limit
    std::string input;                     // written to the child's standard input
    std::vector<std::string> environment;  // NAME=value settings added for the child
    std::vector<int> ignored_signals;      // ignored when the child starts
    std::vector<int> blocked_signals;      // blocked when the child starts
    long user = -1;           // run as this user and group (needs root), -1: as we are; texeol
                              // then runs from texeol_command_for(user) (see other_users.h)
    std::string output_path;  // standard output goes to this file, not a pipe
    // A program that starts texeol, and its arguments, put before texeol's
    // command: strace (see strace.h), a shell that lowers a limit first.
    std::vector<std::string> wrapper;
};

// The command that runs texeol: the built binary, or TEXEOL_COMMAND from the
// environment (a command prefix split at blanks, such as an emulator and the
// binary it runs).
std::vector<std::string> texeol_command();

// True when the command runs the Windows build (its last word names a .exe),
// whose output lines end in CR LF and whose messages name files with '\'.
bool runs_windows_build();

// True when the tables run again against texeol in another form: the
// Windows build under wine, or with the harness's TEXEOL_TEST_OPTION (files
// prepared ahead). The tests of code in this process stand aside then.
bool reruns_the_tables();

// What the texeol under test prints for `output` as the POSIX build prints
// it: the same text for the POSIX build; with CR LF line ends and '\' for
// every '/' for the Windows build.
std::string as_printed(const std::string& output);

// The path under which a Windows program run by wine sees a POSIX path.
std::string windows_path(std::string path);

// The program's path as texeol receives it in its first argument.
std::string program_path_as_received();

// Runs texeol with `arguments` in `directory` (and TEXEOL_TEST_OPTION, see
// reruns_the_tables()), behind the options' wrapper.
run_result run_texeol(const std::string& directory, const std::vector<std::string>& arguments,
                      const run_options& options = {});

// Runs any command, its first word an absolute path, in `directory`.
run_result run_command(const std::string& directory, const std::vector<std::string>& command,
                       const run_options& options = {});

// Runs `body`, code of this process, in a child set up as run_command sets
// up a command, and returns what it printed and how it ended: status 0 when
// `body` returns.
run_result run_in_child(const std::string& directory, const std::function<void()>& body,
                        const run_options& options = {});

// A texeol run left going, its standard output a pipe that nobody reads
// until finish(): once the pipe is full the run waits in its next write.
struct running_texeol {
    pid_t pid = -1;  // the child started: texeol, or the options' wrapper
    int output = -1;
    run_result finish();  // reads the rest of the output and waits
};
running_texeol start_texeol(const std::string& directory, const std::vector<std::string>& arguments,
                            const run_options& options = {});
// Any command so left going, its first word an absolute path.
running_texeol start_command(const std::string& directory, std::vector<std::string> command,
                             const run_options& options = {});

// Waits up to five seconds for the run's conversion to have its temporary
// file. On POSIX that is a regular file the run holds open for writing,
// named or not, and the result is a path that reaches it (through /proc);
// for the Windows build it is the one entry beyond `entries` in `directory`.
// Empty if none came.
std::string wait_for_temporary_file(const running_texeol& run, const scratch_directory& directory,
                                    std::size_t entries);

}  // namespace texeol_test
