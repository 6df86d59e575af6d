#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/handles.h"

namespace texeol {

namespace {

int descriptor_of(const byte_stream& stream) {
    return static_cast<int>(stream_access::handle(stream));
}

}  // namespace

std::ptrdiff_t read_handle(std::intptr_t handle, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t count = ::read(static_cast<int>(handle), buffer, capacity);
        if (count >= 0 || errno != EINTR) {
            return count;
        }
    }
}

bool write_handle(std::intptr_t handle, const unsigned char* buffer, std::size_t length) {
    while (length > 0) {
        ssize_t count = ::write(static_cast<int>(handle), buffer, length);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        buffer += count;
        length -= static_cast<std::size_t>(count);
    }
    return true;
}

bool sync_handle(std::intptr_t handle) {
    return ::fsync(static_cast<int>(handle)) == 0;
}

bool close_handle(std::intptr_t handle) {
    return ::close(static_cast<int>(handle)) == 0;
}

open_result open_for_checking(const char* path, byte_stream& stream) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return open_result::CANNOT_OPEN;
    }
    struct stat facts;
    if (::fstat(fd, &facts) != 0 || S_ISDIR(facts.st_mode)) {
        ::close(fd);
        return open_result::CANNOT_OPEN;
    }
    stream_access::attach(stream, fd, false, false);
    return open_result::OPENED;
}

bool create_for_writing(const char* path, byte_stream& stream) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    stream_access::attach(stream, fd, true, false);
    return true;
}

// ---- Replacing a file ----------------------------------------------------

namespace {

// The temporary file of the conversion in progress, kept where the signal
// handler can reach it without allocating: its directory stays open, and
// the name inside it is short and of fixed length.
constexpr char TEMPORARY_PREFIX[] = "texeol-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";
constexpr int TEMPORARY_RANDOM_LENGTH = 6;
constexpr std::size_t TEMPORARY_NAME_SIZE =
    sizeof TEMPORARY_PREFIX - 1 + TEMPORARY_RANDOM_LENGTH + sizeof TEMPORARY_SUFFIX;

int temporary_directory = -1;
char temporary_name[TEMPORARY_NAME_SIZE];
volatile sig_atomic_t temporary_file_exists = 0;

constexpr int CLEANUP_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ};

extern "C" void remove_temporary_and_die(int signal_number) {
    if (temporary_file_exists) {
        ::unlinkat(temporary_directory, temporary_name, 0);
        temporary_file_exists = 0;
    }
    // SA_RESETHAND has put back the default action: once this handler
    // returns, the raised signal ends the process as it would have.
    ::raise(signal_number);
}

void install_cleanup_handlers() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (int signal_number : CLEANUP_SIGNALS) {
        struct sigaction old_action;
        if (::sigaction(signal_number, nullptr, &old_action) != 0 ||
            old_action.sa_handler == SIG_IGN) {
            // Ignored when we were started (nohup, or a caller's choice):
            // it stays ignored.
            continue;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_temporary_and_die;
        action.sa_flags = SA_RESETHAND;
        sigfillset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

// Blocks the cleanup signals while a temporary file comes into being or
// goes away, so that the handler never sees it half made or half gone.
class cleanup_signals_blocked {
  public:
    cleanup_signals_blocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal_number : CLEANUP_SIGNALS) {
            sigaddset(&blocked, signal_number);
        }
        ::sigprocmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~cleanup_signals_blocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    cleanup_signals_blocked(const cleanup_signals_blocked&) = delete;
    cleanup_signals_blocked& operator=(const cleanup_signals_blocked&) = delete;

  private:
    sigset_t previous_;
};

void fill_random_letters(char* letters, int count, unsigned attempt) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long state = static_cast<unsigned long long>(now.tv_nsec) ^
                               (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                               (static_cast<unsigned long long>(::getpid()) << 40) ^
                               (attempt * 0x9E3779B97F4A7C15ULL);
    for (int i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        letters[i] = ALPHABET[(state >> 33) % (sizeof ALPHABET - 1)];
    }
}

void forget_temporary_file() {
    temporary_file_exists = 0;
    if (temporary_directory >= 0) {
        ::close(temporary_directory);
        temporary_directory = -1;
    }
}

}  // namespace

open_result open_for_conversion(const char* path, byte_stream& stream, replaced_file& facts) {
    struct stat link_facts;
    if (::lstat(path, &link_facts) != 0) {
        return open_result::CANNOT_OPEN;
    }
    facts.path = path;
    if (S_ISLNK(link_facts.st_mode)) {
        // The link stays a link: the file it finally names is replaced,
        // with the temporary file made in that file's own directory.
        char* resolved = ::realpath(path, nullptr);
        if (resolved == nullptr) {
            return open_result::CANNOT_OPEN;
        }
        facts.path = resolved;
        std::free(resolved);
    }
    // Not blocking on a FIFO without a writer: it is refused, not read.
    int fd = ::open(facts.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return open_result::CANNOT_OPEN;
    }
    struct stat file_facts;
    if (::fstat(fd, &file_facts) != 0 || S_ISDIR(file_facts.st_mode)) {
        ::close(fd);
        return open_result::CANNOT_OPEN;
    }
    if (!S_ISREG(file_facts.st_mode)) {
        ::close(fd);
        return open_result::NOT_REGULAR;
    }
    // A regular file reads the same with O_NONBLOCK or without it, so the
    // flag is cleared only when the flags could be read: setting the flags
    // from a failed query would turn on O_DIRECT and make every read fail.
    int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags >= 0) {
        ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
    }
    facts.mode = file_facts.st_mode & 07777;
    facts.owner = file_facts.st_uid;
    facts.group = file_facts.st_gid;
    facts.access_seconds = file_facts.st_atim.tv_sec;
    facts.access_nanoseconds = file_facts.st_atim.tv_nsec;
    facts.modify_seconds = file_facts.st_mtim.tv_sec;
    facts.modify_nanoseconds = file_facts.st_mtim.tv_nsec;
    stream_access::attach(stream, fd, false, false);
    return open_result::OPENED;
}

std::string directory_for_temporary_file(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "./";
    }
    return path.substr(0, slash + 1);
}

bool create_temporary_file(std::string& temp_path, byte_stream& stream) {
    install_cleanup_handlers();
    int directory = ::open(temp_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return false;
    }
    char name[TEMPORARY_NAME_SIZE];
    std::memcpy(name, TEMPORARY_PREFIX, sizeof TEMPORARY_PREFIX - 1);
    std::memcpy(name + sizeof TEMPORARY_PREFIX - 1 + TEMPORARY_RANDOM_LENGTH, TEMPORARY_SUFFIX,
                sizeof TEMPORARY_SUFFIX);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        fill_random_letters(name + sizeof TEMPORARY_PREFIX - 1, TEMPORARY_RANDOM_LENGTH, attempt);
        cleanup_signals_blocked blocked;
        int fd =
            ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            temporary_directory = directory;
            std::memcpy(temporary_name, name, sizeof name);
            temporary_file_exists = 1;
            temp_path += name;
            stream_access::attach(stream, fd, true, true);
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    ::close(directory);
    return false;
}

bool carry_over_file_facts(byte_stream& output, const replaced_file& facts, bool keep_time_stamp) {
    int fd = descriptor_of(output);
    mode_t mode = static_cast<mode_t>(facts.mode);
    if (::fchown(fd, static_cast<uid_t>(facts.owner), static_cast<gid_t>(facts.group)) != 0) {
        // Not the owner's to give: the file becomes ours, so the set-user-ID
        // bit goes; and unless the group at least can be kept, so do the
        // group's rights, which must not pass to another group.
        mode &= ~S_ISUID;
        if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(facts.group)) != 0) {
            mode &= ~(S_ISGID | S_IRWXG);
        }
    }
    if (::fchmod(fd, mode) != 0) {
        return false;
    }
    if (keep_time_stamp) {
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(facts.access_seconds);
        times[0].tv_nsec = static_cast<long>(facts.access_nanoseconds);
        times[1].tv_sec = static_cast<time_t>(facts.modify_seconds);
        times[1].tv_nsec = static_cast<long>(facts.modify_nanoseconds);
        if (::futimens(fd, times) != 0) {
            return false;
        }
    }
    return true;
}

bool may_replace(const replaced_file& facts) {
    return (facts.mode & 0222) != 0 &&
           ::faccessat(AT_FDCWD, facts.path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool replace_with_temporary(const std::string&, const replaced_file& facts) {
    bool replaced;
    {
        cleanup_signals_blocked blocked;
        replaced =
            ::renameat(temporary_directory, temporary_name, AT_FDCWD, facts.path.c_str()) == 0;
        if (!replaced) {
            ::unlinkat(temporary_directory, temporary_name, 0);
        }
        temporary_file_exists = 0;
    }
    if (replaced) {
        // Make the new name itself durable; the text already is.
        ::fsync(temporary_directory);
    }
    forget_temporary_file();
    return replaced;
}

void remove_temporary_file(const std::string&) {
    {
        cleanup_signals_blocked blocked;
        if (temporary_file_exists) {
            ::unlinkat(temporary_directory, temporary_name, 0);
        }
        temporary_file_exists = 0;
    }
    forget_temporary_file();
}

path_parts split_path(const char* path) {
    path_parts parts;
    const char* name = std::strrchr(path, '/');
    name = name == nullptr ? path : name + 1;
    parts.directory.assign(path, static_cast<std::size_t>(name - path));
    split_file_name(name, parts);
    return parts;
}

// The shell has split the command line and expanded its patterns already.
void receive_arguments(int&, char**&) {}

// ---- Standard output -----------------------------------------------------

namespace {

unsigned char output_buffer[STREAM_BUFFER_SIZE];
std::size_t output_length = 0;
bool output_failed = false;

bool output_is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

}  // namespace

bool flush_standard_output() {
    if (output_length > 0 && !write_handle(STDOUT_FILENO, output_buffer, output_length)) {
        output_failed = true;
    }
    output_length = 0;
    return !output_failed;
}

void write_standard_output(const char* text, std::size_t length) {
    while (length > 0) {
        if (output_length == sizeof output_buffer) {
            flush_standard_output();
        }
        std::size_t room = sizeof output_buffer - output_length;
        std::size_t part = length < room ? length : room;
        std::memcpy(output_buffer + output_length, text, part);
        output_length += part;
        text += part;
        length -= part;
    }
    // Someone watching sees each message as it comes.
    if (output_is_terminal()) {
        flush_standard_output();
    }
}

}  // namespace texeol
