/*
 * Runs texeol, another command or a function of this process in a forked child, and collects its
 * output and its exit status or signal. texeol_run() builds the command line, exec_of() makes it a
 * body to call, and spawn() forks and sets up the child around that body. wait_for() then reads
 * the output to its end and reaps the child. The run functions do all this in one call; the start
 * functions return while the child runs, and finish() completes them.
 */
#include "run_texeol.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "other_users.h"
#include "system_calls.h"
#include "texts.h"

namespace texeol_test {

// TEXEOL_COMMAND is split at white space, with no quoting: "wine /b/texeol.exe" gives two words.
// The binary has to be the last word, since callers take back() as its path or put another path in
// its place.
std::vector<std::string> texeol_command() {
    std::vector<std::string> command;
    if (const char* prefix = std::getenv("TEXEOL_COMMAND"); prefix != nullptr && *prefix != '\0') {
        std::istringstream words(prefix);
        for (std::string word; words >> word;) {
            command.push_back(word);
        }
        return command;
    }
    command.push_back(TEXEOL_BINARY);
    return command;
}

bool runs_windows_build() {
    return lowered(texeol_command().back()).ends_with(".exe");
}

// For the Windows build, "a/b\n" becomes "a\b\r\n". Each '/' is turned, whether or not it belongs
// to a path.
std::string as_printed(const std::string& output) {
    if (!runs_windows_build()) {
        return output;
    }
    std::string printed;
    for (char byte : output) {
        if (byte == '\n') {
            printed += '\r';
        }
        printed += byte == '/' ? '\\' : byte;
    }
    return printed;
}

std::string windows_path(std::string path) {
    // Wine shows the POSIX root as drive Z:.
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

std::string program_path_as_received() {
    std::string path = texeol_command().back();
    return runs_windows_build() ? windows_path(path) : path;
}

namespace {

// Starts a child set up by `options` in `directory`, its standard input and
// output on the given descriptors, that runs `body`: a command it execs, or
// code of this process. The parent's ends of the pipes are closed in it.
pid_t spawn(const std::string& directory, const std::function<void()>& body,
            const run_options& options, int input_fd, int output_fd, int parent_end_a,
            int parent_end_b) {
    // Nothing buffered in this process may be written twice, once by the child.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        fail_with_reason("fork");
    }
    // Each checked step of the setup has its own exit status: 124 for the output file, 125 for the
    // user, 126 for the directory, and 127 from exec_of() for a command that cannot be started.
    // Leaving by _exit keeps this process's exit handlers from running in the child as well.
    if (child == 0) {
        ::dup2(input_fd, STDIN_FILENO);
        ::dup2(output_fd, STDOUT_FILENO);
        // The file takes the place of the pipe as standard output. It must exist already, and it
        // is opened before the change of user and directory, so with the harness's rights and
        // relative to the harness's directory.
        if (!options.output_path.empty()) {
            int file = ::open(options.output_path.c_str(), O_WRONLY);
            if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) {
                ::_exit(124);
            }
        }
        // A write end of the input pipe left open here would keep the child from ever seeing the
        // end of its own input. The test spares descriptors 0 to 2 and skips the -1 of a caller
        // without a second pipe.
        for (int fd : {input_fd, output_fd, parent_end_a, parent_end_b}) {
            if (fd > STDERR_FILENO) {
                ::close(fd);
            }
        }
        // By default SIGXFSZ ends a process that writes past the limit. Ignored, which lasts
        // across exec, it lets the write fail with EFBIG instead.
        if (options.file_size_limit >= 0) {
            // A full disk, as the child sees it: writes past the limit fail.
            if (!options.size_limit_kills) {
                ::signal(SIGXFSZ, SIG_IGN);
            }
            struct rlimit limit;
            limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
            limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.user >= 0) {
            // The group has the same number as the user. Groups are changed first, because after
            // setuid the child no longer has the right to change them.
            gid_t group = static_cast<gid_t>(options.user);
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 ||
                ::setuid(static_cast<uid_t>(options.user)) != 0) {
                ::_exit(125);
            }
        }
        // putenv keeps the pointer itself, so the strings in `options` must stay in place until
        // the body has run.
        for (const std::string& setting : options.environment) {
            ::putenv(const_cast<char*>(setting.c_str()));
        }
        for (int signal_number : options.ignored_signals) {
            ::signal(signal_number, SIG_IGN);
        }
        // The signal mask, like the ignored signals above, is kept across exec.
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal_number : options.blocked_signals) {
            sigaddset(&blocked, signal_number);
        }
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        // Done after the change of user, so that user must be able to enter the directory.
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        // A body that execs does not come back. Code of this process does, and its buffered output
        // must be flushed here because _exit would drop it.
        body();
        std::fflush(nullptr);
        ::_exit(0);
    }
    return child;
}

// `argv` points into the strings of `command`, and the returned function refers to `argv`, so the
// caller must keep both alive and unchanged until the child has been forked. execv does not search
// PATH: the first word must be a path.
std::function<void()> exec_of(std::vector<std::string>& command, std::vector<char*>& argv) {
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return [&argv] {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    };
}

// Reads before it waits: a child with more output than the pipe holds would block, and waiting
// first would then never end.
run_result wait_for(pid_t child, int output_fd) {
    run_result result;
    result.output = read_to_end(output_fd);
    ::close(output_fd);
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

// The command that runs texeol with `arguments`, behind the options'
// wrapper, as the user `options` name, and with the harness's own TEXEOL_TEST_OPTION (a long
// option) among them where it changes nothing else: not in a run without arguments or with the
// usage request first, and before a lone "--".
std::vector<std::string> texeol_run(const std::vector<std::string>& arguments,
                                    const run_options& options) {
    std::vector<std::string> command = options.wrapper;
    const std::vector<std::string> texeol =
        options.user >= 0 ? texeol_command_for(options.user) : texeol_command();
    command.insert(command.end(), texeol.begin(), texeol.end());
    command.insert(command.end(), arguments.begin(), arguments.end());
    const char* option = std::getenv("TEXEOL_TEST_OPTION");
    if (option == nullptr || *option == '\0' || arguments.empty() || arguments[0] == "-?") {
        return command;
    }
    // The search starts at the first argument, so a "--" in the wrapper is passed over. Arguments
    // {"-a", "--", "f"} become {"-a", option, "--", "f"}; without a "--" the option goes last.
    command.insert(std::find(command.end() - static_cast<std::ptrdiff_t>(arguments.size()),
                             command.end(), "--"),
                   option);
    return command;
}

}  // namespace

bool reruns_the_tables() {
    const char* option = std::getenv("TEXEOL_TEST_OPTION");
    return runs_windows_build() || (option != nullptr && *option != '\0');
}

running_texeol start_texeol(const std::string& directory, const std::vector<std::string>& arguments,
                            const run_options& options) {
    return start_command(directory, texeol_run(arguments, options), options);
}

running_texeol start_command(const std::string& directory, std::vector<std::string> command,
                             const run_options& options) {
    expect_the_copy_for(command, options.user);
    int output_pipe[2];
    if (::pipe(output_pipe) != 0) {
        fail_with_reason("pipe");
    }
    // The child finds its input at its end at once.
    int null_input = ::open("/dev/null", O_RDONLY);
    running_texeol run;
    std::vector<char*> argv;
    run.pid = spawn(directory, exec_of(command, argv), options, null_input, output_pipe[1],
                    output_pipe[0], -1);
    ::close(null_input);
    ::close(output_pipe[1]);
    run.output = output_pipe[0];
    return run;
}

// To be called once for each run, as it closes the pipe and reaps the child.
run_result running_texeol::finish() {
    return wait_for(pid, output);
}

run_result run_texeol(const std::string& directory, const std::vector<std::string>& arguments,
                      const run_options& options) {
    return run_command(directory, texeol_run(arguments, options), options);
}

run_result run_command(const std::string& directory, const std::vector<std::string>& command,
                       const run_options& options) {
    expect_the_copy_for(command, options.user);
    // exec_of() needs words it can point into as plain char*, hence the copy.
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    return run_in_child(directory, exec_of(words, argv), options);
}

run_result run_in_child(const std::string& directory, const std::function<void()>& body,
                        const run_options& options) {
    int output_pipe[2];
    int input_pipe[2];
    if (::pipe(output_pipe) != 0 || ::pipe(input_pipe) != 0) {
        fail_with_reason("pipe");
    }
    pid_t child = spawn(directory, body, options, input_pipe[0], output_pipe[1], input_pipe[1],
                        output_pipe[0]);
    ::close(input_pipe[0]);
    ::close(output_pipe[1]);
    // With no input nothing is written, and closing the write end shows the child an empty input.
    if (!options.input.empty()) {
        ssize_t ignored = ::write(input_pipe[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    ::close(input_pipe[1]);
    return wait_for(child, output_pipe[0]);
}

namespace {

bool is_open_for_writing(const std::string& fdinfo_path) {
    std::FILE* info = std::fopen(fdinfo_path.c_str(), "r");
    if (info == nullptr) {
        return false;
    }
    char line[256];
    unsigned long flags = 0;
    bool found = false;
    // The flags are in octal: 0100001 has access mode 1, write only, and counts; 0100000 is read
    // only and does not.
    while (!found && std::fgets(line, sizeof line, info) != nullptr) {
        found = std::sscanf(line, "flags: %lo", &flags) == 1;
    }
    std::fclose(info);
    return found && (flags & O_ACCMODE) != O_RDONLY;
}

// A regular file in `directory` that the process holds open for writing.
std::string file_written_by(pid_t pid, const std::string& directory) {
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* descriptors = ::opendir((base + "/fd").c_str());
    if (descriptors == nullptr) {
        return "";
    }
    std::string found;
    while (dirent* entry = ::readdir(descriptors)) {
        std::string fd = base + "/fd/" + entry->d_name;
        char target[4096];
        ssize_t length = ::readlink(fd.c_str(), target, sizeof target);
        struct stat facts;
        // readlink adds no terminator, so the length is checked before the text is compared. For
        // "/t/a" the first five characters must be "/t/a/", which keeps out "/t/ab/f".
        if (length > static_cast<ssize_t>(directory.size()) &&
            std::string(target, directory.size() + 1) == directory + "/" &&
            ::stat(fd.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
            is_open_for_writing(base + "/fdinfo/" + entry->d_name)) {
            // The /proc path is returned, not the link's target, as it reaches the open file even
            // when that has no name in the directory.
            found = fd;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

}  // namespace

std::string wait_for_temporary_file(const running_texeol& run, const scratch_directory& directory,
                                    std::size_t entries) {
    // The links in /proc show resolved paths, so a directory reached through a symbolic link would
    // not match otherwise.
    char* resolved = ::realpath(directory.path().c_str(), nullptr);
    const std::string real_directory = resolved != nullptr ? resolved : directory.path();
    std::free(resolved);
    // Up to 5000 looks with a pause of 1 ms after each, so at least five seconds before giving up
    // with "".
    for (int wait = 0; wait < 5000; ++wait) {
        if (runs_windows_build()) {
            // Here the sign is one name more than `entries`: with 2 expected, a list of 3. The
            // directory is returned, not the file.
            std::vector<std::string> names = directory.list();
            if (names.size() == entries + 1) {
                return directory.path();
            }
        } else if (std::string path = file_written_by(run.pid, real_directory); !path.empty()) {
            return path;
        }
        ::usleep(1000);
    }
    return "";
}

}  // namespace texeol_test
