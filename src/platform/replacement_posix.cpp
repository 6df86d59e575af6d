#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/handles.h"
#include "platform/lookahead.h"
#include "platform/replacement.h"

namespace texeol {

namespace {

int descriptor_of(const byte_stream& stream) {
    return static_cast<int>(stream_access::handle(stream));
}

// Opens a file to be read, by its whole name or in `directory`. A thread
// reading ahead of the file's turn leaves its access time alone where it
// may: the run may never reach the file.
int open_to_read(int directory, const char* name, int flags) {
#if defined(O_NOATIME)
    if (this_thread_reads_ahead()) {
        int fd = directory == AT_FDCWD ? ::open(name, flags | O_NOATIME)
                                       : ::openat(directory, name, flags | O_NOATIME);
        if (fd >= 0 || errno != EPERM) {
            return fd;
        }
    }
#endif
    return directory == AT_FDCWD ? ::open(name, flags) : ::openat(directory, name, flags);
}

// ---- Temporary files that a signal removes ----------------------------------

constexpr char TEMPORARY_PREFIX[] = "texeol-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";
constexpr int TEMPORARY_RANDOM_LENGTH = 6;
constexpr std::size_t TEMPORARY_NAME_SIZE =
    sizeof TEMPORARY_PREFIX - 1 + TEMPORARY_RANDOM_LENGTH + sizeof TEMPORARY_SUFFIX;

// Every named temporary file of the run, where the signal handler can reach
// it without allocating or locking: a directory held open and a short name
// of fixed length. A slot is claimed, filled and then published; the handler
// looks only at published slots.
enum registration_state { FREE, CLAIMED, PUBLISHED };

struct registration {
    std::atomic<int> state{FREE};
    int directory = -1;
    char name[TEMPORARY_NAME_SIZE] = {};
};

// More than the temporary files that can exist at once.
constexpr int REGISTRATION_COUNT = 64;
registration registrations[REGISTRATION_COUNT];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

int claim_registration() {
    for (int slot = 0; slot < REGISTRATION_COUNT; ++slot) {
        int expected = FREE;
        if (registrations[slot].state.compare_exchange_strong(expected, CLAIMED)) {
            return slot;
        }
    }
    return -1;
}

void publish_registration(int slot, int directory, const char* name) {
    registrations[slot].directory = directory;
    std::memcpy(registrations[slot].name, name, TEMPORARY_NAME_SIZE);
    registrations[slot].state.store(PUBLISHED, std::memory_order_release);
}

void release_registration(int& slot) {
    if (slot >= 0) {
        registrations[slot].state.store(FREE, std::memory_order_release);
        slot = -1;
    }
}

constexpr int CLEANUP_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ};

extern "C" void remove_temporaries_and_die(int signal_number) {
    for (registration& slot : registrations) {
        if (slot.state.load(std::memory_order_acquire) == PUBLISHED) {
            ::unlinkat(slot.directory, slot.name, 0);
        }
    }
    // SA_RESETHAND has put back the default action: once this handler
    // returns, the raised signal ends the process as it would have.
    ::raise(signal_number);
}

void install_handler(int signal_number) {
    struct sigaction old_action;
    if (::sigaction(signal_number, nullptr, &old_action) != 0 || old_action.sa_handler == SIG_IGN) {
        // Ignored when we were started (nohup, or a caller's choice): it
        // stays ignored.
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temporaries_and_die;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

// Once, before the first temporary file of the run; every worker making its
// first one waits until the handlers stand.
void install_cleanup_handlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal_number : CLEANUP_SIGNALS) {
            install_handler(signal_number);
        }
    });
}

// Blocks the cleanup signals in this thread while a temporary file comes
// into being, gets its name or goes away, so that the handler never sees
// it half made or half gone.
class cleanup_signals_blocked {
  public:
    cleanup_signals_blocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal_number : CLEANUP_SIGNALS) {
            sigaddset(&blocked, signal_number);
        }
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~cleanup_signals_blocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    cleanup_signals_blocked(const cleanup_signals_blocked&) = delete;
    cleanup_signals_blocked& operator=(const cleanup_signals_blocked&) = delete;

  private:
    sigset_t previous_;
};

void make_temporary_name(char* name, unsigned attempt) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned long long> counter{0};
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long state = static_cast<unsigned long long>(now.tv_nsec) ^
                               (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                               (static_cast<unsigned long long>(::getpid()) << 40) ^
                               ((attempt + counter.fetch_add(1)) * 0x9E3779B97F4A7C15ULL);
    std::memcpy(name, TEMPORARY_PREFIX, sizeof TEMPORARY_PREFIX - 1);
    char* letters = name + sizeof TEMPORARY_PREFIX - 1;
    for (int i = 0; i < TEMPORARY_RANDOM_LENGTH; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        letters[i] = ALPHABET[(state >> 33) % (sizeof ALPHABET - 1)];
    }
    std::memcpy(letters + TEMPORARY_RANDOM_LENGTH, TEMPORARY_SUFFIX, sizeof TEMPORARY_SUFFIX);
}

// ---- Facts of files -------------------------------------------------------

file_time time_of(const struct timespec& time) {
    return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::int64_t>(time.tv_nsec)};
}

void record_facts(const struct stat& status, file_facts& facts) {
    facts.device = static_cast<std::uint64_t>(status.st_dev);
    facts.inode = static_cast<std::uint64_t>(status.st_ino);
    facts.size = static_cast<std::int64_t>(status.st_size);
    facts.mode = static_cast<std::uint32_t>(status.st_mode);
    facts.owner = status.st_uid;
    facts.group = status.st_gid;
#if defined(__APPLE__)
    facts.access = time_of(status.st_atimespec);
    facts.modify = time_of(status.st_mtimespec);
    facts.change = time_of(status.st_ctimespec);
#else
    facts.access = time_of(status.st_atim);
    facts.modify = time_of(status.st_mtim);
    facts.change = time_of(status.st_ctim);
#endif
    facts.regular = S_ISREG(status.st_mode);
    facts.known = true;
}

bool is_same_file(const struct stat& status, const file_facts& facts) {
    return static_cast<std::uint64_t>(status.st_dev) == facts.device &&
           static_cast<std::uint64_t>(status.st_ino) == facts.inode;
}

// The name still holds the file that was opened, as a regular file and not
// a link, and nobody has written to it or changed its rights since.
bool still_as_opened(const original_file& original) {
    struct stat status;
    if (::fstatat(static_cast<int>(original.directory), original.entry.c_str(), &status,
                  AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || !is_same_file(status, original.facts)) {
        return false;
    }
    file_facts now;
    record_facts(status, now);
    return now.size == original.facts.size && now.modify == original.facts.modify &&
           now.change == original.facts.change;
}

// Opens the directory that holds `original.name`, links in its directory
// part followed as the name was typed, and keeps the last component.
bool hold_directory(original_file& original) {
    if (original.directory >= 0) {
        return true;
    }
    const char* name = original.name;
    const char* slash = std::strrchr(name, '/');
    original.entry = slash == nullptr ? name : slash + 1;
    std::string directory = slash == nullptr ? std::string(".")
                            : slash == name
                                ? std::string("/")
                                : std::string(name, static_cast<std::size_t>(slash - name));
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    original.directory = fd;
    struct stat status;
    if (::fstat(fd, &status) == 0) {
        original.directory_device = static_cast<std::uint64_t>(status.st_dev);
        original.directory_inode = static_cast<std::uint64_t>(status.st_ino);
    }
    return true;
}

// ---- Extended attributes --------------------------------------------------

#if defined(__linux__)
enum class attribute_kind { ACCESS_ACL, USER, TRUSTED, LEFT_TO_THE_SYSTEM };

attribute_kind kind_of(const char* name) {
    if (std::strcmp(name, "system.posix_acl_access") == 0) {
        return attribute_kind::ACCESS_ACL;
    }
    if (std::strncmp(name, "user.", 5) == 0) {
        return attribute_kind::USER;
    }
    if (std::strncmp(name, "trusted.", 8) == 0) {
        return attribute_kind::TRUSTED;
    }
    return attribute_kind::LEFT_TO_THE_SYSTEM;
}

// The names of a file's extended attributes, each ending in NUL; empty
// where the file system has none. False if they could not be read.
bool attribute_names(int fd, std::vector<char>& names) {
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP || errno == ENOSYS;
        }
        names.resize(static_cast<std::size_t>(size));
        if (size == 0) {
            return true;
        }
        size = ::flistxattr(fd, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            return true;
        }
        if (errno != ERANGE) {  // ERANGE: the list grew meanwhile
            return false;
        }
    }
}

// Copies one attribute; true also when it is not ours to copy (a trusted
// attribute without the privilege) or vanished meanwhile.
bool copy_attribute(int from, int to, const char* name, attribute_kind kind) {
    std::vector<char> value;
    for (;;) {
        ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(from, name, value.data(), value.size());
        }
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            break;
        }
        if (errno == ENODATA) {
            return true;
        }
        if (errno != ERANGE) {
            return kind == attribute_kind::TRUSTED && errno == EPERM;
        }
    }
    if (::fsetxattr(to, name, value.data(), value.size(), 0) == 0) {
        return true;
    }
    return kind == attribute_kind::TRUSTED && errno == EPERM;
}
#endif

// The original's access ACL, user attributes and (where we may) trusted
// ones, onto the new file. An ACL names the owning group's rights: when the
// group could not be kept, carrying it over would grant them to another.
bool carry_over_attributes(int from, int to, bool group_kept) {
#if defined(__linux__)
    std::vector<char> names;
    if (!attribute_names(from, names)) {
        return false;
    }
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        attribute_kind kind = kind_of(name);
        if (kind == attribute_kind::LEFT_TO_THE_SYSTEM) {
            continue;
        }
        if ((kind == attribute_kind::ACCESS_ACL && !group_kept) ||
            !copy_attribute(from, to, name, kind)) {
            return false;
        }
    }
#else
    (void)from;
    (void)to;
    (void)group_kept;
#endif
    return true;
}

// ---- Naming an unnamed file -----------------------------------------------

#if defined(O_TMPFILE)
// A file made unnamed is given its name by linkat(AT_EMPTY_PATH), which
// needs CAP_DAC_READ_SEARCH, or else through its /proc/self/fd entry.
bool can_name_unnamed_files() {
    static const bool can = ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

bool link_unnamed(int fd, int directory, const char* name, bool& name_taken) {
    static std::atomic<bool> empty_path_refused{false};
    if (!empty_path_refused.load()) {
        if (::linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) {
            return true;
        }
        // ENOENT: not privileged enough to link a descriptor's file itself.
        if (errno != ENOENT) {
            name_taken = errno == EEXIST;
            return false;
        }
        empty_path_refused.store(true);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    name_taken = errno == EEXIST;
    return false;
}

// Makes the file that holds no name yet visible under a temporary name, the
// instant before it takes the original's.
bool give_name(temporary_file& temporary) {
    int slot = claim_registration();
    if (slot < 0) {
        return false;
    }
    char name[TEMPORARY_NAME_SIZE];
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        make_temporary_name(name, attempt);
        bool name_taken = false;
        if (link_unnamed(descriptor_of(temporary.text), static_cast<int>(temporary.directory), name,
                         name_taken)) {
            publish_registration(slot, static_cast<int>(temporary.directory), name);
            temporary.registration = slot;
            temporary.name = name;
            return true;
        }
        if (!name_taken) {
            break;
        }
    }
    release_registration(slot);
    return false;
}

// An unnamed file in the directory: a crash or kill -9 leaves nothing.
// -1 with errno where the file system or system cannot make one.
int create_unnamed_file(int directory) {
    if (!can_name_unnamed_files()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}
#endif

bool create_named_file(temporary_file& temporary) {
    int directory = static_cast<int>(temporary.directory);
    char name[TEMPORARY_NAME_SIZE];
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        make_temporary_name(name, attempt);
        cleanup_signals_blocked blocked;
        int slot = claim_registration();
        if (slot < 0) {
            return false;
        }
        int fd =
            ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            publish_registration(slot, directory, name);
            temporary.registration = slot;
            temporary.name = name;
            stream_access::attach(temporary.text, fd, true, true);
            return true;
        }
        release_registration(slot);
        if (errno != EEXIST) {
            break;
        }
    }
    return false;
}

}  // namespace

original_file::~original_file() {
    if (directory >= 0) {
        ::close(static_cast<int>(directory));
    }
}

open_result open_for_checking(const char* name, original_file& original, byte_stream& stream) {
    int fd = open_to_read(AT_FDCWD, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return open_result::CANNOT_OPEN;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd);
        return open_result::CANNOT_OPEN;
    }
    original.name = name;
    record_facts(status, original.facts);
    stream_access::attach(stream, fd, false, false);
    return open_result::OPENED;
}

open_result open_for_conversion(const char* name, original_file& original, byte_stream& stream) {
    original.name = name;
    if (!hold_directory(original)) {
        return open_result::CANNOT_OPEN;
    }
    int directory = static_cast<int>(original.directory);
    // Not blocking on a FIFO without a writer: it is refused, not read.
    int fd = open_to_read(directory, original.entry.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        struct stat target;
        bool is_link = errno == ELOOP;
        return is_link && ::fstatat(directory, original.entry.c_str(), &target, 0) == 0
                   ? open_result::NOT_REPLACEABLE
                   : open_result::CANNOT_OPEN;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd);
        return open_result::CANNOT_OPEN;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return open_result::NOT_REPLACEABLE;
    }
    // A regular file reads the same with O_NONBLOCK or without it, so the
    // flag is cleared only when the flags could be read: setting the flags
    // from a failed query would turn on O_DIRECT and make every read fail.
    int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags >= 0) {
        ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
    }
    record_facts(status, original.facts);
    stream_access::attach(stream, fd, false, false);
    return open_result::OPENED;
}

bool hold_for_conversion(original_file& original, byte_stream& stream) {
    if (!original.facts.regular || !hold_directory(original)) {
        return false;
    }
    struct stat status;
    if (::fstatat(static_cast<int>(original.directory), original.entry.c_str(), &status,
                  AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || !is_same_file(status, original.facts)) {
        return false;
    }
    return stream.rewind();
}

bool create_temporary_file(const original_file& original, temporary_file& temporary) {
    install_cleanup_handlers();
    temporary.directory = original.directory;
    temporary.name.clear();
#if defined(O_TMPFILE)
    int fd = create_unnamed_file(static_cast<int>(temporary.directory));
    if (fd >= 0) {
        stream_access::attach(temporary.text, fd, true, true);
        return true;
    }
    // Where the file system cannot make unnamed files, a named one serves.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return false;
    }
#endif
    return create_named_file(temporary);
}

bool carry_over_file_facts(const byte_stream& input, temporary_file& temporary,
                           const original_file& original, bool keep_time_stamp) {
    const file_facts& facts = original.facts;
    int fd = descriptor_of(temporary.text);
    mode_t mode = static_cast<mode_t>(facts.mode & 07777);
    bool group_kept = true;
    if (::fchown(fd, static_cast<uid_t>(facts.owner), static_cast<gid_t>(facts.group)) != 0) {
        // Not the owner's to give: the file becomes ours, so the set-user-ID
        // bit goes; and unless the group at least can be kept, so do the
        // group's rights, which must not pass to another group.
        mode &= ~S_ISUID;
        if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(facts.group)) != 0) {
            mode &= ~(S_ISGID | S_IRWXG);
            group_kept = false;
        }
    }
    if (::fchmod(fd, mode) != 0 || !carry_over_attributes(descriptor_of(input), fd, group_kept)) {
        return false;
    }
    if (keep_time_stamp) {
        const struct timespec times[2] = {
            {static_cast<time_t>(facts.access.seconds),
             static_cast<long>(facts.access.nanoseconds)},
            {static_cast<time_t>(facts.modify.seconds),
             static_cast<long>(facts.modify.nanoseconds)},
        };
        if (::futimens(fd, times) != 0) {
            return false;
        }
    }
    return true;
}

bool may_replace(const original_file& original) {
    return (original.facts.mode & 0222) != 0 &&
           ::faccessat(static_cast<int>(original.directory), original.entry.c_str(), W_OK,
                       AT_EACCESS) == 0;
}

bool replace_original(const original_file& original, temporary_file& temporary) {
    bool replaced = true;
    {
        cleanup_signals_blocked blocked;
#if defined(O_TMPFILE)
        if (temporary.name.empty()) {
            replaced = give_name(temporary);
        }
#endif
        replaced = replaced && temporary.text.close();
        // Checked as late as can be, for the sake of a writer appending to it.
        replaced = replaced && still_as_opened(original);
        int directory = static_cast<int>(original.directory);
        replaced = replaced && ::renameat(directory, temporary.name.c_str(), directory,
                                          original.entry.c_str()) == 0;
        if (!replaced && !temporary.name.empty()) {
            ::unlinkat(directory, temporary.name.c_str(), 0);
        }
        release_registration(temporary.registration);
    }
    temporary.text.discard();
    temporary.name.clear();
    return replaced;
}

bool sync_directory(const original_file& original) {
    return original.directory < 0 || sync_handle(original.directory);
}

void remove_temporary_file(temporary_file& temporary) {
    {
        cleanup_signals_blocked blocked;
        if (!temporary.name.empty()) {
            ::unlinkat(static_cast<int>(temporary.directory), temporary.name.c_str(), 0);
        }
        release_registration(temporary.registration);
    }
    temporary.text.discard();
    temporary.name.clear();
}

}  // namespace texeol
