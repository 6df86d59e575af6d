#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/process/child_process.h"

extern char** environ;

namespace texeol {

namespace {

void close_both(int ends[2]) {
    int saved = errno;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) {
            ::close(ends[i]);
            ends[i] = -1;
        }
    }
    errno = saved;
}

// Both ends of a new pipe, each above the standard descriptors, so that
// putting the child's ends in place of 0, 1 and 2 never meets one of them
// (texeol may have been started with one of those closed), and each closed
// by the child's exec.
bool make_pipe(int ends[2]) {
    int made[2];
    if (::pipe(made) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        ends[i] = ::fcntl(made[i], F_DUPFD_CLOEXEC, 3);
    }
    close_both(made);
    if (ends[0] < 0 || ends[1] < 0) {
        close_both(ends);
        return false;
    }
    return true;
}

std::string_view name_of(std::string_view setting) {
    return setting.substr(0, setting.find('='));
}

// This process's environment with `added` in place of any setting of the
// same names.
std::vector<std::string> environment_with(const std::vector<std::string>& added) {
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view setting = *entry;
        bool replaced = false;
        for (const std::string& addition : added) {
            replaced = replaced || name_of(addition) == name_of(setting);
        }
        if (!replaced) {
            all.emplace_back(setting);
        }
    }
    all.insert(all.end(), added.begin(), added.end());
    return all;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& string : strings) {
        pointers.push_back(string.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool is_executable_file(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool child_process::find_program(const std::string& name, std::string& path) {
    if (name.find('/') != std::string::npos) {
        path = name;
        return is_executable_file(path);
    }
    // Where PATH is not set, the shell's own default.
    const char* search = std::getenv("PATH");
    std::string_view directories = search != nullptr ? search : "/usr/bin:/bin";
    while (!directories.empty()) {
        std::string_view directory = directories.substr(0, directories.find(':'));
        directories.remove_prefix(std::min(directories.size(), directory.size() + 1));
        if (directory.empty() || directory.front() != '/') {
            continue;
        }
        path = std::string(directory) + "/" + name;
        if (is_executable_file(path)) {
            return true;
        }
    }
    return false;
}

child_process::start_result child_process::start_program(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment, std::intptr_t& error_output) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    if (!make_pipe(input) || !make_pipe(output) || !make_pipe(error)) {
        start_error_ = errno;
        close_both(input);
        close_both(output);
        close_both(error);
        return start_result::FAILED;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    // A worker thread blocks the interrupting signals, and the child must
    // not start with them blocked; it ends at a write to texeol once texeol
    // has stopped reading, whatever texeol's own parent left SIGPIPE at.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &no_signals);
    ::posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argument_strings = arguments;
    std::vector<std::string> environment_strings = environment_with(environment);
    std::vector<char*> argv = pointers_to(argument_strings);
    std::vector<char*> envp = pointers_to(environment_strings);
    pid_t pid = -1;
    int failure =
        ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);
    if (failure != 0) {
        start_error_ = failure;
        ::close(input[1]);
        ::close(output[0]);
        ::close(error[0]);
        return start_result::FAILED;
    }
    process_ = pid;
    input_ = input[1];
    output_ = output[0];
    error_output = error[0];
    return start_result::STARTED;
}

// SIGPIPE, which a write to a child that has gone raises, would end
// texeol: it is held back in this thread for the write, and the one the
// write raised is taken off again, unless one was already waiting.
bool child_process::write(const char* bytes, std::size_t length) {
    if (input_ == NO_HANDLE) {
        return false;
    }
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigset_t pending;
    ::sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    bool written = true;
    while (length > 0) {
        ssize_t count = ::write(static_cast<int>(input_), bytes, length);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            written = false;
            break;
        }
        bytes += count;
        length -= static_cast<std::size_t>(count);
    }
    int saved = errno;
    if (!written && saved == EPIPE && !was_pending) {
        ::sigpending(&pending);
        int taken = 0;
        if (sigismember(&pending, SIGPIPE) == 1) {
            ::sigwait(&pipe_signal, &taken);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return written;
}

std::ptrdiff_t child_process::read_pipe(std::intptr_t pipe, char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t count = ::read(static_cast<int>(pipe), buffer, capacity);
        if (count >= 0 || errno != EINTR) {
            return count;
        }
    }
}

void child_process::close_pipe(std::intptr_t& pipe) {
    if (pipe != NO_HANDLE) {
        ::close(static_cast<int>(pipe));
        pipe = NO_HANDLE;
    }
}

void child_process::end_now() {
    if (process_ != NO_HANDLE) {
        ::kill(static_cast<pid_t>(process_), SIGKILL);
    }
}

child_process::ending child_process::wait_for_end() {
    ending end;
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(static_cast<pid_t>(process_), &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        return end;
    }
    if (WIFEXITED(status)) {
        end.exited = true;
        end.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

}  // namespace texeol
