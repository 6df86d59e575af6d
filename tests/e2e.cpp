/*
 * Runs the texeol program in throwaway directories and compares its output, exit status and
 * remaining files with what a test expects. In expect_case, lay_out fills a scratch_directory,
 * run_texeol builds the command line and passes it down through run_command and run_in_child to
 * spawn and wait_for, and snapshot reads the tree back. start_texeol returns while the child still
 * runs, so that wait_for_temporary_file can watch it before finish collects the result. TMPDIR,
 * TEXEOL_COMMAND and TEXEOL_TEST_OPTION steer where and how the program runs. Copies that other
 * users can start are kept once per process.
 */
#include "e2e.h"

#include <gtest/gtest.h>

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
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace texeol_test {

namespace {

// Takes the reason from errno, so it has to come straight after the call that failed.
void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Uses lstat, so a symbolic link to a directory is unlinked itself and the tree behind it stays
// untouched. Errors are passed over, a missing path included.
void remove_tree(const std::string& path) {
    struct stat facts;
    if (::lstat(path.c_str(), &facts) != 0) {
        return;
    }
    // A test may leave a directory without permissions. Mode 0700 lets the owner list it and
    // delete its entries again.
    if (S_ISDIR(facts.st_mode)) {
        ::chmod(path.c_str(), 0700);
        // The entries go first, because rmdir removes only an empty directory.
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    remove_tree(path + "/" + name);
                }
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// `relative` is empty for the root and otherwise starts with a slash, while the names collected
// have none in front. With "/a" and the entry "x", "a/x" is stored and "/a/x" is handed down if it
// is a directory. Directories are listed as well as files.
void list_into(const std::string& root, const std::string& relative,
               std::vector<std::string>& names) {
    DIR* dir = ::opendir((root + relative).c_str());
    if (dir == nullptr) {
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = relative.empty() ? name : relative.substr(1) + "/" + name;
        names.push_back(path);
        struct stat facts;
        // A link to a directory is listed but not entered, so links that form a circle cannot keep
        // this going.
        if (::lstat((root + "/" + path).c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
            list_into(root, "/" + path, names);
        }
    }
    ::closedir(dir);
}

// On a pipe the end comes only when every copy of the write end is closed, which is why callers
// close the parent's copy first. An interrupted read is repeated; another error ends the loop with
// the bytes read so far.
std::string read_all(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

scratch_directory::scratch_directory() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/texeol-test-XXXXXX";
    // mkdtemp writes the final name over the six X characters, so it needs a writable buffer with
    // a closing zero byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = buffer.data();
}

scratch_directory::~scratch_directory() {
    remove_tree(path_);
}

void scratch_directory::write(const std::string& name, const std::string& bytes,
                              mode_t mode) const {
    // Unlinking first makes a new file: a link of that name is replaced, and what it pointed to is
    // not written through. The later fchmod sets the exact mode, since the mode given to open is
    // reduced by the umask.
    std::string path = at(name);
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        fail("create " + path);
    }
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fail("write " + path);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

std::string scratch_directory::read(const std::string& name) const {
    int fd = ::open(at(name).c_str(), O_RDONLY);
    if (fd < 0) {
        fail("open " + at(name));
    }
    std::string bytes = read_all(fd);
    ::close(fd);
    return bytes;
}

void scratch_directory::make_directory(const std::string& name) const {
    if (::mkdir(at(name).c_str(), 0755) != 0) {
        fail("mkdir " + at(name));
    }
}

std::vector<std::string> scratch_directory::list() const {
    std::vector<std::string> names;
    list_into(path_, "", names);
    // readdir gives no fixed order, so sorting is what makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The variable is split at white space without any quoting, so "/usr/bin/wine /b/texeol.exe" gives
// a launcher and a program. Callers take the last word as the program, so a value that is set
// needs at least one word, and a path in it cannot contain blanks.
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

namespace {

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

// Looks at the last word only, so a launcher in front does not matter, and "TEXEOL.EXE" counts
// too.
bool runs_windows_build() {
    return lowered(texeol_command().back()).ends_with(".exe");
}

// Turns an expected text in UNIX form into what the Windows build prints: "a/b\n" becomes
// "a\b\r\n". Every slash is turned, not just those in file names, and a "\r\n" already in the text
// would become "\r\r\n".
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

// Expects an absolute path: "/tmp/x" becomes "Z:\tmp\x".
std::string windows_path(std::string path) {
    // Wine shows the POSIX root as drive Z:.
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

std::string program_path_as_received() {
    std::string path = texeol_command().back();
    return runs_windows_build() ? windows_path(path) : path;
}

// The first line is the program path in lower case for both builds, even if the real path has
// capitals. The blank before the last line break is part of the text.
std::string usage_screen() {
    return lowered(program_path_as_received()) +
           "\n"
           "--- a TeX text checker & format converter (texeol, by the texeol developers, 2026)\n"
           "\n"
           "Usage : texeol [option(s)] file ...\n"
           "option: -c   check only\n"
           "        -d   convert to DOS file\n"
           "        -u   convert to UNIX file\n"
           "        -l   loose converting mode\n"
           "        -s   strict converting mode\n"
           "        -f   force converting mode\n"
           "        -z   don't add ^Z to end of DOS file\n"
           "        -Z   add ^Z to end of DOS file\n"
           "        -p   print all diagnostic messages\n"
           "        -P   print 8 messages per file\n"
           "        -t   retain original time stamp\n"
           "        -T   stamp current time\n"
           "        -?   this message\n"
           "        -h   ibid.\n"
           "\n"
           "default: -clZPT \n";
}

std::string help_screen() {
    return usage_screen() +
           "\n"
           "long options, read before any file is handled:\n"
           "        --help             this message\n"
           "        --version          print the version\n"
           "        --require=unix     exit status 2 if a checked file is not clean UNIX text\n"
           "        --require=dos      exit status 2 if a checked file is not clean DOS text\n"
           "        --prepare-ahead=N  prepare up to N files ahead in worker threads (0: none)\n"
           "        --format=F         messages as text (the default), gnu or github\n"
           "        --allow-chown      replace a file even when its owner cannot be kept\n"
           "        --                 end of options: every later argument is a file\n";
}

// TEXEOL_VERSION has to be a string literal, because it is joined to its neighbours at compile
// time.
std::string version_screen() {
    return "texeol " TEXEOL_VERSION
           "\n"
           "Copyright (c) 2026 the texeol developers\n"
           "License MIT: the MIT License, in the LICENSE file that comes with texeol.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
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
        fail("fork");
    }
    // Setup failures reach the caller as exit statuses: 124 for the output file, 125 for the user,
    // 126 for the directory and, from exec_of, 127 for the exec.
    if (child == 0) {
        ::dup2(input_fd, STDIN_FILENO);
        ::dup2(output_fd, STDOUT_FILENO);
        // Opened before the change of user and directory, so it uses this process's rights and a
        // relative path counts from this process's directory. The file must exist, as O_CREAT is
        // not given. The pipe then carries no standard output and the result's output stays empty.
        if (!options.output_path.empty()) {
            int file = ::open(options.output_path.c_str(), O_WRONLY);
            if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) {
                ::_exit(124);
            }
        }
        // A child that kept the write end of its own input pipe would never see the end of its
        // input. The test spares the standard streams and skips the -1 that stands for an absent
        // descriptor.
        for (int fd : {input_fd, output_fd, parent_end_a, parent_end_b}) {
            if (fd > STDERR_FILENO) {
                ::close(fd);
            }
        }
        // A negative limit means none, while 0 forbids any growth. An ignored signal stays ignored
        // across exec, so the program sees a failed write; with size_limit_kills the signal ends
        // it and shows up in the result's signal.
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
        // The user id goes last, because after giving up root the process could no longer change
        // its groups. The same number serves as user and group. The chdir comes later, so that
        // user must be able to enter the directory.
        if (options.user >= 0) {
            gid_t group = static_cast<gid_t>(options.user);
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 ||
                ::setuid(static_cast<uid_t>(options.user)) != 0) {
                ::_exit(125);
            }
        }
        // putenv keeps the pointer instead of copying the text. The strings belong to the child's
        // copy of `options`, which lives until the exec.
        for (const std::string& setting : options.environment) {
            ::putenv(const_cast<char*>(setting.c_str()));
        }
        for (int signal_number : options.ignored_signals) {
            ::signal(signal_number, SIG_IGN);
        }
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        body();
        // Reached only when the body is code of this process, since a command either replaces it
        // or exits with 127. _exit does not flush stdio, hence the flush here. It also skips
        // static destructors, which in the child would delete scratch directories the parent still
        // uses.
        std::fflush(nullptr);
        ::_exit(0);
    }
    return child;
}

// argv points into the strings of `command`, and the returned function refers to argv, so both
// must stay alive and unchanged until the fork. execv does not search PATH, and a relative program
// path counts from the child's new directory.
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

run_result wait_for(pid_t child, int output_fd) {
    run_result result;
    // The output is drained before the wait. A child that prints more than the pipe holds would
    // otherwise block on its write while the parent waits for it to exit.
    result.output = read_all(output_fd);
    ::close(output_fd);
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // Only one of the two fields is set: status after a normal exit, signal after a death by
    // signal.
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

}  // namespace

namespace {

// The command that runs texeol with `arguments`, as the user `options`
// name, and with the harness's own TEXEOL_TEST_OPTION (a long option) among
// them where it changes nothing else: not in a run without arguments or
// with the usage request first, and before a lone "--".
std::vector<std::string> texeol_run(const std::vector<std::string>& arguments,
                                    const run_options& options) {
    std::vector<std::string> command =
        options.user >= 0 ? texeol_command_for(options.user) : texeol_command();
    command.insert(command.end(), arguments.begin(), arguments.end());
    const char* option = std::getenv("TEXEOL_TEST_OPTION");
    if (option == nullptr || *option == '\0' || arguments.empty() || arguments[0] == "-?") {
        return command;
    }
    // The search starts at the first argument, so a "--" in the command prefix is not found. With
    // "-d", "--", "f" the option lands between "-d" and "--"; without a "--" it goes to the end.
    // It is added as one word, even if it contains blanks.
    command.insert(std::find(command.end() - static_cast<std::ptrdiff_t>(arguments.size()),
                             command.end(), "--"),
                   option);
    return command;
}

}  // namespace

// An empty TEXEOL_TEST_OPTION counts as unset, just as in texeol_run.
bool reruns_the_tables() {
    const char* option = std::getenv("TEXEOL_TEST_OPTION");
    return runs_windows_build() || (option != nullptr && *option != '\0');
}

running_texeol start_texeol(const std::string& directory, const std::vector<std::string>& arguments,
                            const run_options& options) {
    return start_command(directory, texeol_run(arguments, options), options);
}

// The child reads from /dev/null, so the input in `options` is not used here. The command and argv
// may vanish on return, because the fork has given the child its own copies.
running_texeol start_command(const std::string& directory, std::vector<std::string> command,
                             const run_options& options) {
    int output_pipe[2];
    if (::pipe(output_pipe) != 0) {
        fail("pipe");
    }
    int null_input = ::open("/dev/null", O_RDONLY);
    running_texeol run;
    std::vector<char*> argv;
    run.pid = spawn(directory, exec_of(command, argv), options, null_input, output_pipe[1],
                    output_pipe[0], -1);
    ::close(null_input);
    ::close(output_pipe[1]);
    // The read end now belongs to the returned run, and finish closes it.
    run.output = output_pipe[0];
    return run;
}

// Closes the pipe and reaps the child, so call it once for a run.
run_result running_texeol::finish() {
    return wait_for(pid, output);
}

run_result run_texeol(const std::string& directory, const std::vector<std::string>& arguments,
                      const run_options& options) {
    return run_command(directory, texeol_run(arguments, options), options);
}

run_result run_command(const std::string& directory, const std::vector<std::string>& command,
                       const run_options& options) {
    // exec_of needs strings it can point into as writable text, hence the copy.
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    return run_in_child(directory, exec_of(words, argv), options);
}

run_result run_in_child(const std::string& directory, const std::function<void()>& body,
                        const run_options& options) {
    int output_pipe[2];
    int input_pipe[2];
    if (::pipe(output_pipe) != 0 || ::pipe(input_pipe) != 0) {
        fail("pipe");
    }
    pid_t child = spawn(directory, body, options, input_pipe[0], output_pipe[1], input_pipe[1],
                        output_pipe[0]);
    ::close(input_pipe[0]);
    ::close(output_pipe[1]);
    // The whole input is written before any output is read. Closing the write end afterwards gives
    // the child its end of file, at once if the input is empty.
    if (!options.input.empty()) {
        ssize_t ignored = ::write(input_pipe[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    ::close(input_pipe[1]);
    return wait_for(child, output_pipe[0]);
}

namespace {

// The copies of texeol that other users start, made once a process in one
// scratch directory that lives as long as the process: by the binary's
// path, and what came of trying each user.
struct copies_for_others {
    // Empty until the first copy is needed.
    std::unique_ptr<scratch_directory> directory;
    std::map<std::string, std::string> copies;
    // Maps a user to why texeol cannot run as that user; an empty text means that it can.
    std::map<long, std::string> reasons;
};

copies_for_others& shared_copies() {
    static copies_for_others copies;
    return copies;
}

// The copy of `binary` that anybody may start, or "" with `reason` said.
std::string copy_for_others(const std::string& binary, std::string& reason) {
    copies_for_others& shared = shared_copies();
    // Only successful copies are remembered, so a failed one is tried again on the next call.
    if (auto made = shared.copies.find(binary); made != shared.copies.end()) {
        return made->second;
    }
    if (!shared.directory) {
        shared.directory = std::make_unique<scratch_directory>();
    }
    const scratch_directory& directory = *shared.directory;
    const std::string copy = directory.at(std::to_string(shared.copies.size()) + "-texeol");
    std::error_code ignored;
    // mkdtemp makes a directory that only its owner may enter, so it is opened up first. The copy
    // gets its mode explicitly, because copy_file carries over the permissions of the source.
    if (::chmod(directory.path().c_str(), 0755) != 0 ||
        !std::filesystem::copy_file(binary, copy, ignored) || ::chmod(copy.c_str(), 0755) != 0) {
        reason = "cannot copy " + binary + " to " + copy + " for others to start";
        return "";
    }
    return shared.copies[binary] = copy;
}

}  // namespace

std::vector<std::string> texeol_command_for(long user) {
    // This check also makes the copy, so the call to copy_for_others below finds it ready and its
    // reason can be ignored.
    if (std::string reason = why_texeol_cannot_run_as(user); !reason.empty()) {
        throw std::runtime_error("texeol cannot run as user " + std::to_string(user) + ": " +
                                 reason);
    }
    std::vector<std::string> command = texeol_command();
    std::string ignored;
    // Only the program is replaced; a launcher in front of it stays as it is.
    command.back() = copy_for_others(command.back(), ignored);
    return command;
}

// Returns an empty text if texeol can run as `user`. The trial start happens once per user, and
// its outcome, good or bad, is kept for later calls.
std::string why_texeol_cannot_run_as(long user) {
    if (runs_windows_build()) {
        return "the Windows build is run by one user";
    }
    if (::geteuid() != 0) {
        return "needs root to run texeol as another user";
    }
    copies_for_others& shared = shared_copies();
    if (auto tried = shared.reasons.find(user); tried != shared.reasons.end()) {
        return tried->second;
    }
    std::string reason;
    std::vector<std::string> command = texeol_command();
    const std::string copy = copy_for_others(command.back(), reason);
    if (reason.empty()) {
        command.back() = copy;
        command.push_back("--version");
        run_options as_user;
        as_user.user = user;
        // Starts the copy for real, since a closed directory on the way or a mount that forbids
        // programs shows up only then. It has to be run_command: run_texeol would ask
        // texeol_command_for, which calls this function again.
        run_result started = run_command("/", command, as_user);
        // A status from 125 to 127 in the message can come from the child's setup or a failed exec
        // instead of from texeol.
        if (started.status != 0 || !started.output.starts_with("texeol ")) {
            reason = "user " + std::to_string(user) + " cannot start " + copy + " (status " +
                     std::to_string(started.status) + ", signal " + std::to_string(started.signal) +
                     "): TMPDIR must be a directory that anybody may enter and run programs from";
        }
    }
    return shared.reasons[user] = reason;
}

namespace {

// Reads the open flags that Linux shows in octal. In "flags: 0100001" the access bits are 1, which
// is O_WRONLY, so the answer is yes. A descriptor closed in the meantime counts as not open.
bool is_open_for_writing(const std::string& fdinfo_path) {
    std::FILE* info = std::fopen(fdinfo_path.c_str(), "r");
    if (info == nullptr) {
        return false;
    }
    char line[256];
    unsigned long flags = 0;
    bool found = false;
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
        // readlink adds no closing zero byte, so the length is checked before the prefix is taken.
        // For "/tmp/a" seven bytes are compared with "/tmp/a/", which keeps out a neighbour such
        // as "/tmp/ab/x".
        if (length > static_cast<ssize_t>(directory.size()) &&
            std::string(target, directory.size() + 1) == directory + "/" &&
            ::stat(fd.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
            is_open_for_writing(base + "/fdinfo/" + entry->d_name)) {
            // The path under /proc is returned, not the link's target, because it reaches the open
            // file even if that has no name in the directory.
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
    // The links under /proc show resolved paths, so a scratch directory reached through a symbolic
    // link would never match without this.
    char* resolved = ::realpath(directory.path().c_str(), nullptr);
    const std::string real_directory = resolved != nullptr ? resolved : directory.path();
    std::free(resolved);
    // Looks about once a millisecond, for five seconds or a little more, and then gives up with an
    // empty text.
    for (int wait = 0; wait < 5000; ++wait) {
        // Here the temporary file is recognised by count: `entries` is the number of names
        // expected without it, and one more means it is there. The result is the directory's path,
        // not the file's.
        if (runs_windows_build()) {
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

void lay_out(const scratch_directory& directory, const file_set& files) {
    for (const auto& [name, bytes] : files) {
        // For "a/b/c" this makes "a" and then "a/b". Failures are passed over since a directory
        // may exist already; a real problem shows when the file itself is created.
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            ::mkdir(directory.at(name.substr(0, slash)).c_str(), 0755);
        }
        // Contents that start with "->" stand for a symbolic link to the rest, so "->x" links to
        // "x". snapshot uses the same form, which lets the two maps be compared directly.
        if (bytes.rfind("->", 0) == 0) {
            if (::symlink(bytes.c_str() + 2, directory.at(name).c_str()) != 0) {
                fail("symlink " + directory.at(name));
            }
        } else {
            directory.write(name, bytes);
        }
    }
}

// Backslashes are doubled, so a written "\r" and a real carriage return stay distinct and
// comparing two shown texts is as strict as comparing their bytes. The loop uses unsigned char so
// that 0xE9 comes out as "\xe9".
std::string visible(const std::string& bytes) {
    std::string shown;
    for (unsigned char byte : bytes) {
        switch (byte) {
            case '\r': shown += "\\r"; break;
            case '\n': shown += "\\n"; break;
            case '\t': shown += "\\t"; break;
            case '\\': shown += "\\\\"; break;
            case 0x00: shown += "\\0"; break;
            case 0x1A: shown += "\\x1a"; break;
            default:
                if (byte < 0x20 || byte >= 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                    shown += escape;
                } else {
                    shown += static_cast<char>(byte);
                }
        }
    }
    return shown;
}

std::string random_text(std::mt19937_64& random, const text_recipe& recipe) {
    // Gives 0 to bound - 1. The bound must not be zero, and that includes the recipe's trouble.
    auto below = [&random](std::size_t bound) {
        return static_cast<std::size_t>(random() % bound);
    };
    // A byte of UTF-8 or Latin-1 text: the word kernel must tell its top bit
    // from the control byte beside it.
    auto high_byte = [&below] { return static_cast<char>(0x80 + below(128)); };
    auto line_end = [&] {
        switch (recipe.line_ends) {
            case text_recipe::DOS: return "\r\n";
            case text_recipe::UNIX: return "\n";
            case text_recipe::EITHER: break;
        }
        // Drawn anew for each line end, so one text mixes both kinds.
        return below(2) == 0 ? "\r\n" : "\n";
    };
    const std::size_t length = recipe.length;
    std::string text;
    text.reserve(length + 2);
    while (text.size() < length) {
        if (recipe.every_byte_value) {
            text += static_cast<char>(below(256));
            continue;
        }
        // A larger `trouble` makes troublesome bytes rarer: with 100, about one round in 100 adds
        // a lone "\r" and one in 800 a zero byte. A pick whose flag is off falls through to
        // ordinary text.
        std::size_t pick = below(recipe.trouble);
        if (recipe.high_bytes && pick <= 2 && below(3) == 0) {
            text += high_byte();
        }
        if (pick == 0) {
            text += '\r';
        } else if (pick == 1 && recipe.inner_eof_marks) {
            text += '\x1a';
        } else if (pick == 2 && recipe.nuls && below(8) == 0) {
            text += '\0';
        } else if (below(40) == 0) {
            text += line_end();
        } else if (recipe.high_bytes && below(8) == 0) {
            text += high_byte();
        } else {
            text += static_cast<char>('a' + below(26));
        }
    }
    // The last round can overshoot by two bytes: at length - 1, a high byte and "\r\n" add three.
    // The cut may leave half of a pair at the end.
    text.resize(length);
    // A few troublesome bytes or pairs just around a buffer boundary or a
    // multiple of a vector width, where a kernel hands over.
    const std::size_t widths[] = {8, 16, 32, 64, 16384, 32768, 131072};
    const char* const plants[] = {"\r",     "\n",           "\r\n",   "\x1a",     "\x1a\r\n",
                                  "\r\r\n", "\xc3\xa9\r\n", "\xe9\r", "\xff\x1a", "\x80\n"};
    for (std::size_t n = recipe.boundary_plants ? below(6) : 0; n > 0 && length > 0; --n) {
        std::size_t width = widths[below(std::size(widths))];
        // Lands from two bytes before a multiple of the width to two after it. With length 100,
        // width 16 and multiple 2, the sum is 130 to 134 and the place 30 to 34. Adding the length
        // keeps multiple 0 from going below zero, so it wraps to the last two bytes.
        std::size_t at = (below(length / width + 1) * width + below(5) + length - 2) % length;
        std::string plant = plants[below(std::size(plants))];
        // A plant overwrites text and is cut off at the end, so the length stays the same.
        text.replace(at, std::min(plant.size(), length - at), plant, 0,
                     std::min(plant.size(), length - at));
    }
    // Comes after the plants so that none of them can overwrite the mark.
    if (recipe.final_eof_mark && !text.empty()) {
        text.back() = '\x1a';
    }
    return text;
}

std::string repeated(std::size_t count, std::string_view text) {
    std::string all;
    all.reserve(count * text.size());
    while (count-- > 0) {
        all += text;
    }
    return all;
}

std::string diagnostic_lines(std::string_view name, long first, long last,
                             std::string_view message) {
    std::string lines;
    for (long line = first; line <= last; ++line) {
        lines.append(name).append("(").append(std::to_string(line)).append(")\t");
        lines.append(message).append("\n");
    }
    return lines;
}

// A count beyond the length gives the whole text.
std::string last_bytes(const std::string& text, std::size_t count) {
    return text.substr(text.size() - std::min(count, text.size()));
}

// Holds regular files and symbolic links only. Directories are left out, so one that appears or
// vanishes empty does not change the result.
std::map<std::string, std::string> snapshot(const scratch_directory& directory) {
    std::map<std::string, std::string> files;
    for (const std::string& name : directory.list()) {
        struct stat facts;
        if (::lstat(directory.at(name).c_str(), &facts) != 0) {
            continue;
        }
        if (S_ISREG(facts.st_mode)) {
            files[name] = directory.read(name);
        } else if (S_ISLNK(facts.st_mode)) {
            char target[4096];
            ssize_t length = ::readlink(directory.at(name).c_str(), target, sizeof target);
            // A failed readlink returns -1, which is raised to 0 and leaves just "->".
            files[name] = "->" + std::string(target, static_cast<std::size_t>(std::max(
                                                         length, static_cast<ssize_t>(0))));
        }
    }
    return files;
}

void expect_case(const e2e_case& c) {
    SCOPED_TRACE(c.title);
    scratch_directory directory;
    lay_out(directory, c.files);
    run_result result = run_texeol(directory.path(), c.arguments);
    // Only the expected text is translated for the Windows build; the program's own output is
    // compared as it came.
    EXPECT_EQ(visible(as_printed(c.output)), visible(result.output));
    EXPECT_EQ(c.status, result.status);
    // An empty files_after means that the run must leave the files as they were laid out.
    const file_set& expected = c.files_after.empty() ? c.files : c.files_after;
    file_set actual = snapshot(directory);
    EXPECT_EQ(expected.size(), actual.size()) << "files left: " << actual.size();
    for (const auto& [name, bytes] : expected) {
        auto found = actual.find(name);
        if (found == actual.end()) {
            ADD_FAILURE() << "missing file " << name;
        } else {
            EXPECT_EQ(visible(bytes), visible(found->second)) << "in file " << name;
        }
    }
    // The loop above finds missing and changed files; this one names those that nobody expected.
    for (const auto& [name, bytes] : actual) {
        EXPECT_TRUE(expected.count(name)) << "unexpected file " << name << ": " << visible(bytes);
    }
}

}  // namespace texeol_test
