// Running the built texeol as a user would: in a fresh scratch directory,
// capturing the exact bytes it prints, its exit status and the files it
// leaves behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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
    long user = -1;           // run as this user and group (needs root), -1: as we are;
                              // texeol then runs from texeol_command_for(user)
    std::string output_path;  // standard output goes to this file, not a pipe
};

// A temporary directory that exists for the life of the object.
class scratch_directory {
  public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const;
    std::string read(const std::string& name) const;
    void make_directory(const std::string& name) const;
    // Every entry below the directory, as relative paths, sorted.
    std::vector<std::string> list() const;

  private:
    std::string path_;
};

// The command that runs texeol: the built binary, or TEXEOL_COMMAND from the
// environment (a command prefix split at blanks, such as an emulator and the
// binary it runs).
std::vector<std::string> texeol_command();

// Why texeol cannot be run here as `user` (run_options::user), or "" when
// it can. It takes root and the POSIX build, and a copy of the binary that
// the user can start: the build may sit where others cannot go (root's
// home directory, mode 0700), so it is copied once into a scratch directory
// that anybody may enter, and started from there once as the user to see
// that it runs. A test that runs texeol as another user skips with this.
std::string why_texeol_cannot_run_as(long user);

// texeol_command() with that copy in place of the binary: the command that
// run_texeol() and start_texeol() run when run_options::user is set. Throws
// with the reason when why_texeol_cannot_run_as(user) gives one.
std::vector<std::string> texeol_command_for(long user);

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

// The usage screen, as the POSIX build prints it.
std::string usage_screen();

// What --help prints: the usage screen, then the long options.
std::string help_screen();

// What --version prints: texeol and the version being built, then the
// copyright holder and the license.
std::string version_screen();

// Runs texeol with `arguments` in `directory` (and TEXEOL_TEST_OPTION, see
// reruns_the_tables()).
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
    pid_t pid = -1;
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

// Makes CR, LF, ^Z, NUL and other control bytes readable in failure output.
std::string visible(const std::string& bytes);

// What random_text() makes: letters and line ends, with troublesome bytes
// strewn among them.
struct text_recipe {
    enum line_end_kind { DOS, UNIX, EITHER };
    std::size_t length = 0;
    line_end_kind line_ends = EITHER;
    std::size_t trouble = 40;  // about one byte in this many is a solo CR or ^Z
    bool inner_eof_marks = true;
    bool nuls = true;               // now and then a NUL in place of a ^Z
    bool high_bytes = true;         // UTF-8 or Latin-1 bytes, also beside the troublesome ones
    bool final_eof_mark = false;    // a ^Z as the last byte
    bool boundary_plants = false;   // a few troublesome bytes at block and buffer boundaries
    bool every_byte_value = false;  // any byte at all, in place of the above
};

// Random text as the recipe says, from `random`.
std::string random_text(std::mt19937_64& random, const text_recipe& recipe);

// `text` `count` times over.
std::string repeated(std::size_t count, std::string_view text);

// The diagnostics `message` (its text after the TAB, with its trailing
// blank) prints for `name` on lines `first` to `last`, one a line.
std::string diagnostic_lines(std::string_view name, long first, long last,
                             std::string_view message);

// The last `count` bytes of `text`, or all of it when it is shorter: the end
// of a long output, for a failure message.
std::string last_bytes(const std::string& text, std::size_t count);

// The contents of files in a directory, for comparing whole outcomes; a
// symbolic link shows as "->" and its target, as lay_out() makes one.
std::map<std::string, std::string> snapshot(const scratch_directory& directory);

using file_set = std::map<std::string, std::string>;

// Lays files out in a directory, making the directories their names hold;
// contents beginning with "->" make a symbolic link to the rest.
void lay_out(const scratch_directory& directory, const file_set& files);

// One end-to-end case: files laid out in a fresh directory, texeol run
// there, and everything it printed and left compared exactly.
struct e2e_case {
    const char* title;
    file_set files;
    std::vector<std::string> arguments;
    std::string output;
    int status;
    file_set files_after;  // the whole directory afterwards; empty: as before
};

// Runs the case, reporting every difference as a test failure.
void expect_case(const e2e_case& c);

}  // namespace texeol_test
