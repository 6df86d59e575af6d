#include <fcntl.h>
#include <stdio.h>  // renameat2, with _GNU_SOURCE
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/io/handles.h"
#include "platform/replace/read_lease.h"
#include "platform/replace/replacement.h"
#include "platform/replace/temporary_register.h"

namespace texeol {

namespace {

int descriptor_of(const byte_stream& stream) {
    return static_cast<int>(stream_access::handle(stream));
}

// Opens a file to be read, by its whole name or in `directory`. Ahead of
// the file's turn its access time is left alone where that is allowed
// (`without_access_time` says so): the run may never reach the file.
int open_to_read(int directory, const char* name, int flags, bool ahead_of_turn,
                 bool& without_access_time) {
    without_access_time = false;
#if defined(O_NOATIME)
    if (ahead_of_turn) {
        int fd = directory == AT_FDCWD ? ::open(name, flags | O_NOATIME)
                                       : ::openat(directory, name, flags | O_NOATIME);
        if (fd >= 0 || errno != EPERM) {
            without_access_time = fd >= 0;
            return fd;
        }
    }
#else
    (void)ahead_of_turn;
#endif
    return directory == AT_FDCWD ? ::open(name, flags) : ::openat(directory, name, flags);
}

// ---- Temporary names --------------------------------------------------------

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

// False also when the owner cannot be read.
bool is_owned_by(int fd, std::int64_t owner) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && static_cast<std::int64_t>(status.st_uid) == owner;
}

bool is_same_file(const struct stat& status, const file_facts& facts) {
    return static_cast<std::uint64_t>(status.st_dev) == facts.device &&
           static_cast<std::uint64_t>(status.st_ino) == facts.inode;
}

// Closes a file that is refused; `why` says why.
call_result close_refused(int fd, const call_result& why) {
    ::close(fd);
    return why;
}

// What `status` says of the file that was opened: the same regular file, of
// the same size and modification time, with the same rights and owner.
// The change time is compared too unless `renamed`: a rename (the exchange
// itself) moves it.
bool holds_as_opened(const struct stat& status, const file_facts& facts, bool renamed) {
    if (!S_ISREG(status.st_mode) || !is_same_file(status, facts)) {
        return false;
    }
    file_facts now;
    record_facts(status, now);
    return now.size == facts.size && now.modify == facts.modify && now.mode == facts.mode &&
           now.owner == facts.owner && now.group == facts.group &&
           (renamed || now.change == facts.change);
}

// The name still holds the file that was opened, as a regular file and not
// a link, and nobody has written to it or changed its rights since.
bool still_as_opened(const original_file& original) {
    struct stat status;
    return ::fstatat(static_cast<int>(original.directory), original.entry.c_str(), &status,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           holds_as_opened(status, original.facts, false);
}

// No writer has come since the file was opened, as far as a lease can
// tell: false when one was at work at the open, or the lease was broken.
bool no_writer_came(const original_file& original) {
    if (original.writer_at_open) {
        return false;
    }
    return original.lease < 0 || lease_held(original.lease);
}

// The last look at the name before it is replaced; a change seen is the
// refusal's reason.
call_result unchanged_since_opened(const original_file& original) {
    if (no_writer_came(original) && still_as_opened(original)) {
        return {};
    }
    return refused(refusal_kind::CHANGED);
}

// Takes the read lease on a regular file just opened. Where it cannot be
// had and the file system does grant leases, the file is not converted:
// without the lease a writer that had it mapped before would go unseen.
void hold_lease(int fd, original_file& original) {
    switch (take_read_lease(fd, original.lease, original.lease_entry)) {
        case lease_result::HELD:
        case lease_result::NOT_THE_OWNER:
        case lease_result::NONE_HERE: break;
        case lease_result::WRITER_AT_WORK: original.writer_at_open = true; break;
        case lease_result::SWITCHED_OFF:
            original.lease_missing = refused(refusal_kind::LEASES_SWITCHED_OFF);
            break;
        case lease_result::NOT_HAD:
            original.lease_missing = {"fcntl", errno, refusal_kind::NO_LEASE};
            break;
    }
}

// The directory a name leads to, as a path: all before its last '/', the
// root for "/x", the working directory for a bare name.
std::string_view directory_part(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash == nullptr ? std::string_view(".")
           : slash == name  ? std::string_view("/")
                            : std::string_view(name, static_cast<std::size_t>(slash - name));
}

call_result hold_directory(original_file& original) {
    if (original.directory >= 0) {
        return {};
    }
    const char* name = original.name;
    const char* slash = std::strrchr(name, '/');
    original.entry = slash == nullptr ? name : slash + 1;
    std::string directory(directory_part(name));
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return failed_call("open");
    }
    original.directory = fd;
    struct stat status;
    if (::fstat(fd, &status) == 0) {
        original.directory_device = static_cast<std::uint64_t>(status.st_dev);
        original.directory_inode = static_cast<std::uint64_t>(status.st_ino);
    }
    return {};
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
// where the file system has none. Failed if they could not be read.
call_result attribute_names(int fd, std::vector<char>& names) {
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP || errno == ENOSYS ? call_result{} : failed_call("flistxattr");
        }
        names.resize(static_cast<std::size_t>(size));
        if (size == 0) {
            return {};
        }
        size = ::flistxattr(fd, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            return {};
        }
        if (errno != ERANGE) {  // ERANGE: the list grew meanwhile
            return failed_call("flistxattr");
        }
    }
}

enum class attribute_read { READ, VANISHED, NOT_OURS, FAILED };

// Reads one attribute's value. NOT_OURS: a trusted attribute without the
// privilege to read it. FAILED leaves errno to the caller, at once.
attribute_read read_attribute(int fd, const char* name, attribute_kind kind, std::string& value) {
    for (;;) {
        ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(fd, name, value.data(), value.size());
        }
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            return attribute_read::READ;
        }
        if (errno == ENODATA) {
            return attribute_read::VANISHED;
        }
        if (errno != ERANGE) {  // ERANGE: the value grew meanwhile
            return kind == attribute_kind::TRUSTED && errno == EPERM ? attribute_read::NOT_OURS
                                                                     : attribute_read::FAILED;
        }
    }
}

// The access ACL and the user. and trusted. attributes of the file open at
// `fd`, in the order of their names: what is carried over to a new file,
// and what must still be there when the new file takes its place. Failed if
// they could not be read.
call_result read_carried_attributes(int fd, std::vector<carried_attribute>& attributes) {
    attributes.clear();
    std::vector<char> names;
    if (call_result listed = attribute_names(fd, names); listed.failed()) {
        return listed;
    }
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        attribute_kind kind = kind_of(name);
        if (kind == attribute_kind::LEFT_TO_THE_SYSTEM) {
            continue;
        }
        carried_attribute attribute;
        attribute.name = name;
        switch (read_attribute(fd, name, kind, attribute.value)) {
            case attribute_read::READ: break;
            case attribute_read::VANISHED: continue;
            case attribute_read::NOT_OURS: attribute.readable = false; break;
            case attribute_read::FAILED: return failed_call("fgetxattr");
        }
        attributes.push_back(std::move(attribute));
    }
    std::sort(attributes.begin(), attributes.end(),
              [](const carried_attribute& one, const carried_attribute& other) {
                  return one.name < other.name;
              });
    return {};
}

// Whether the file has an access ACL: `has` says, where the result is done.
call_result has_access_acl(int fd, bool& has) {
    has = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
    if (has || errno == ENODATA || errno == ENOTSUP || errno == ENOSYS) {
        return {};
    }
    return failed_call("fgetxattr");
}

// Takes away the access ACL that the directory's default ACL gave a new
// file, so that it has the rights of its permission bits alone.
call_result remove_inherited_acl(int fd) {
    if (::fremovexattr(fd, "system.posix_acl_access") == 0 || errno == ENODATA ||
        errno == ENOTSUP || errno == ENOSYS) {
        return {};
    }
    return failed_call("fremovexattr");
}
#endif

// The original's access ACL, user attributes and (where we may) trusted
// ones, onto the new file; `carried` records what the original held. An
// ACL names the owning group's rights: when the group could not be kept
// (`group_not_kept` says why), carrying it over would grant them to another.
call_result carry_over_attributes(int from, int to, const call_result& group_not_kept,
                                  std::vector<carried_attribute>& carried) {
#if defined(__linux__)
    if (call_result read = read_carried_attributes(from, carried); read.failed()) {
        return read;
    }
    for (const carried_attribute& attribute : carried) {
        attribute_kind kind = kind_of(attribute.name.c_str());
        if (kind == attribute_kind::ACCESS_ACL && group_not_kept.failed()) {
            return group_not_kept;
        }
        if (attribute.readable &&
            ::fsetxattr(to, attribute.name.c_str(), attribute.value.data(), attribute.value.size(),
                        0) != 0 &&
            !(kind == attribute_kind::TRUSTED && errno == EPERM)) {
            return failed_call("fsetxattr");
        }
    }
#else
    (void)from;
    (void)to;
    (void)group_not_kept;
    (void)carried;
#endif
    return {};
}

// True where the directory or the file is append-only or immutable: the
// original could not be replaced, nor a temporary file beside it removed.
bool refuses_removal(int fd) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
    (void)fd;
    return false;
#endif
}

// ---- Naming an unnamed file -----------------------------------------------

#if defined(O_TMPFILE)
// A file made unnamed is given its name by linkat(AT_EMPTY_PATH), which
// needs CAP_DAC_READ_SEARCH, or else through its /proc/self/fd entry.
bool can_name_unnamed_files() {
    static const bool can = ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

call_result link_unnamed(int fd, int directory, const char* name) {
    static std::atomic<bool> empty_path_refused{false};
    if (!empty_path_refused.load()) {
        if (::linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) {
            return {};
        }
        // ENOENT: not privileged enough to link a descriptor's file itself.
        if (errno != ENOENT) {
            return failed_call("linkat");
        }
        empty_path_refused.store(true);
    }
    // The path always fits, whatever the descriptor: the length snprintf
    // gives back has nothing to tell.
    char path[64];
    static_assert(sizeof path >= sizeof "/proc/self/fd/" + std::numeric_limits<int>::digits10 + 2);
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW) == 0) {
        return {};
    }
    return failed_call("linkat");
}

// A signal is removing the temporary files and the process is ending: no
// file may be made now.
call_result ending_on_signal(const char* call) {
    return failed_call(call, EINTR);
}

// Makes the file that holds no name yet visible under a temporary name, the
// instant before it takes the original's. The name is registered before
// the link is made.
call_result give_name(temporary_file& temporary) {
    int directory = static_cast<int>(temporary.directory);
    char name[TEMPORARY_NAME_SIZE];
    call_result linked;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        make_temporary_name(name, attempt);
        if (!register_name(temporary.registration, directory, name)) {
            return ending_on_signal("linkat");
        }
        linked = link_unnamed(descriptor_of(temporary.text), directory, name);
        created(temporary.registration, !linked.failed());
        if (!linked.failed()) {
            temporary.name = name;
            return {};
        }
        if (linked.error_number != EEXIST) {
            break;
        }
    }
    return linked;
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

// A file made under a temporary name, registered before it is made: a
// signal at any moment finds it.
call_result create_named_file(temporary_file& temporary) {
    int directory = static_cast<int>(temporary.directory);
    char name[TEMPORARY_NAME_SIZE];
    call_result made;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        make_temporary_name(name, attempt);
        cleanup_signals_blocked blocked;
        if (!register_name(temporary.registration, directory, name)) {
            return ending_on_signal("openat");
        }
        int fd =
            ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        made = fd >= 0 ? call_result{} : failed_call("openat");
        created(temporary.registration, fd >= 0);
        if (fd >= 0) {
            temporary.name = name;
            stream_access::attach(temporary.text, fd, true, true);
            return {};
        }
        if (made.error_number != EEXIST) {
            break;
        }
    }
    return made;
}

// ---- Putting the new text in place ------------------------------------------

enum class exchange_result { EXCHANGED, NOT_SUPPORTED, FAILED };

// Swaps the two names in one step, where the file system can.
exchange_result exchange_names(int directory, const char* one, const char* other) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (::renameat2(directory, one, directory, other, RENAME_EXCHANGE) == 0) {
        return exchange_result::EXCHANGED;
    }
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
               ? exchange_result::NOT_SUPPORTED
               : exchange_result::FAILED;
#else
    (void)directory;
    (void)one;
    (void)other;
    errno = ENOSYS;
    return exchange_result::NOT_SUPPORTED;
#endif
}

// The original still holds the ACL and attributes that were carried over
// to its new text: a change of them moves only the change time, which the
// exchange moves too. Read through the original's own descriptor, which is
// the file that came out of the name once that is seen to be the same.
bool holds_what_was_carried_over(const original_file& original) {
#if defined(__linux__)
    int fd = original.lease >= 0 ? original.lease : original.kept_descriptor;
    std::vector<carried_attribute> now;
    return fd >= 0 && !read_carried_attributes(fd, now).failed() && now == original.attributes;
#else
    (void)original;
    return true;
#endif
}

// Held open, it would keep the old text on the disk once it is removed.
void close_kept_descriptor(original_file& original) {
    if (original.kept_descriptor >= 0) {
        ::close(original.kept_descriptor);
        original.kept_descriptor = -1;
    }
}

// After the exchange the temporary name holds what came out of the
// original's: it must be the very file that was opened, unchanged, its
// lease unbroken.
bool came_out_as_opened(const original_file& original, const temporary_file& temporary) {
    struct stat status;
    return ::fstatat(static_cast<int>(original.directory), temporary.name.c_str(), &status,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           holds_as_opened(status, original.facts, true) && no_writer_came(original) &&
           holds_what_was_carried_over(original);
}

// Removes the named temporary file, whatever text it holds now.
void remove_named(temporary_file& temporary) {
    if (!temporary.name.empty()) {
        ::unlinkat(static_cast<int>(temporary.directory), temporary.name.c_str(), 0);
        forget_name(temporary.registration);
    }
}

// The temporary file stays as it is, for its owner to look at: it holds
// another program's text, or the old one, and is no longer removed on a
// signal.
void keep_beside(temporary_file& temporary) {
    forget_name(temporary.registration);
    temporary.name.clear();
}

// True when `name` in the directory is the very file `status` describes.
bool name_holds(int directory, const char* name, const struct stat& status) {
    struct stat now;
    return ::fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
           now.st_dev == status.st_dev && now.st_ino == status.st_ino;
}

// After an exchange, puts what came out of the name back under it, but
// only while the name still holds the new text (`new_text`): a newer save
// by rename since the exchange stays at the name. The temporary name is
// left to be removed only when it is seen to hold the new text; whatever
// else it holds stays beside the name: what came out at the exchange, when
// nothing was swapped or the swap back failed, or a save by rename made
// between the look at the name and the swap back.
void swap_back(const original_file& original, temporary_file& temporary,
               const struct stat& new_text) {
    int directory = static_cast<int>(original.directory);
    if (name_holds(directory, original.entry.c_str(), new_text)) {
        exchange_names(directory, temporary.name.c_str(), original.entry.c_str());
    }
    if (!name_holds(directory, temporary.name.c_str(), new_text)) {
        keep_beside(temporary);
    }
}

// The exchange, the inspection of what came out and, when it is not the
// file as opened, the swap back. True when the new text (`new_text`)
// stands under the name and the old text under the temporary one.
// `result` says why not: NOT_SUPPORTED where the file system has no
// exchange (nothing was done), FAILED when the exchange failed or a change
// was seen, which `failure` names.
bool exchange_and_inspect(const original_file& original, temporary_file& temporary,
                          const struct stat& new_text, exchange_result& result,
                          call_result& failure) {
    int directory = static_cast<int>(original.directory);
    result = exchange_names(directory, temporary.name.c_str(), original.entry.c_str());
    if (result == exchange_result::FAILED) {
        failure = failed_call("renameat2");
    }
    if (result != exchange_result::EXCHANGED) {
        return false;
    }
    if (came_out_as_opened(original, temporary)) {
        return true;
    }
    failure = refused(refusal_kind::CHANGED);
    swap_back(original, temporary, new_text);
    result = exchange_result::FAILED;
    return false;
}

}  // namespace

original_file::~original_file() {
    give_up_lease(lease, lease_entry);
    close_kept_descriptor(*this);
    if (directory >= 0) {
        ::close(static_cast<int>(directory));
    }
    if (kept_for_access_time >= 0) {
        ::close(kept_for_access_time);
    }
}

open_outcome open_for_checking(const char* name, original_file& original, byte_stream& stream,
                               bool may_convert, bool ahead_of_turn) {
    int fd = open_to_read(AT_FDCWD, name, O_RDONLY | O_CLOEXEC | O_NOCTTY, ahead_of_turn,
                          original.read_without_access_time);
    if (fd < 0) {
        return {open_result::CANNOT_OPEN, failed_call("open")};
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        return {open_result::CANNOT_OPEN, close_refused(fd, failed_call("fstat"))};
    }
    if (S_ISDIR(status.st_mode)) {
        // A directory is refused as a file that cannot be opened.
        return {open_result::CANNOT_OPEN, close_refused(fd, failed_call("open", EISDIR))};
    }
    original.name = name;
    record_facts(status, original.facts);
    if (original.facts.regular && may_convert) {
        hold_lease(fd, original);
        // Ahead of its turn, a file whose lease cannot be had now is left
        // to its turn, before the check prints anything: there the lease
        // may be had, and only there does its want refuse a conversion.
        const call_result& missing = original.lease_missing;
        if (ahead_of_turn && missing.failed()) {
            call_result why = missing.error_number != 0 ? failed_call("fcntl", missing.error_number)
                                                        : failed_call("fcntl", ENOLCK);
            return {open_result::CANNOT_OPEN, close_refused(fd, why)};
        }
    }
    stream_access::attach(stream, fd, false, false);
    return {};
}

void let_go_of_original(original_file& original, byte_stream& stream) {
    give_up_lease(original.lease, original.lease_entry);
    if (!original.read_without_access_time || !stream.is_open()) {
        stream.close();
        return;
    }
    original.kept_for_access_time = static_cast<int>(stream_access::detach(stream));
}

bool move_access_time(original_file& original) {
    int fd = original.kept_for_access_time;
    if (fd < 0) {
        return true;
    }
    original.kept_for_access_time = -1;
    bool moved = false;
#if defined(O_NOATIME)
    int flags = ::fcntl(fd, F_GETFL);
    unsigned char byte;
    // The read moves the time as any reader's does; what it reads is not
    // wanted. An empty file's read moves it too.
    moved = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NOATIME) == 0 &&
            ::pread(fd, &byte, 1, 0) >= 0;
#endif
    ::close(fd);
    return moved;
}

bool name_leads_to_original(const original_file& original, bool follow_link) {
    struct stat status;
    int found = follow_link ? ::stat(original.name, &status) : ::lstat(original.name, &status);
    if (found != 0 || !is_same_file(status, original.facts)) {
        return false;
    }
    if (original.directory < 0) {
        return true;
    }
    // The directory part copied out to end it, without taking memory: a
    // name too long to copy could not have been opened either.
    std::string_view part = directory_part(original.name);
    char directory[PATH_MAX];
    if (part.size() >= sizeof directory) {
        return false;
    }
    part.copy(directory, part.size());
    directory[part.size()] = '\0';
    return original.directory_inode != 0 && ::stat(directory, &status) == 0 &&
           static_cast<std::uint64_t>(status.st_dev) == original.directory_device &&
           static_cast<std::uint64_t>(status.st_ino) == original.directory_inode;
}

open_outcome open_for_conversion(const char* name, original_file& original, byte_stream& stream,
                                 bool ahead_of_turn) {
    original.name = name;
    if (call_result held = hold_directory(original); held.failed()) {
        return {open_result::CANNOT_OPEN, held};
    }
    int directory = static_cast<int>(original.directory);
    // Not blocking on a FIFO without a writer: it is refused, not read.
    int fd = open_to_read(directory, original.entry.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, ahead_of_turn,
                          original.read_without_access_time);
    if (fd < 0) {
        // A link is refused unread; one that leads nowhere, or to a
        // directory, cannot be opened, as the check would say (for a link
        // that leads nowhere, with the reason its target cannot be found).
        call_result not_opened = failed_call("openat");
        struct stat target;
        if (not_opened.error_number != ELOOP) {
            return {open_result::CANNOT_OPEN, not_opened};
        }
        if (::fstatat(directory, original.entry.c_str(), &target, 0) != 0) {
            return {open_result::CANNOT_OPEN, failed_call("fstatat")};
        }
        if (S_ISDIR(target.st_mode)) {
            return {open_result::CANNOT_OPEN, not_opened};
        }
        return {open_result::NOT_REPLACEABLE, refused(refusal_kind::SYMBOLIC_LINK)};
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        return {open_result::CANNOT_OPEN, close_refused(fd, failed_call("fstat"))};
    }
    if (S_ISDIR(status.st_mode)) {
        // A directory is refused as a file that cannot be opened.
        return {open_result::CANNOT_OPEN, close_refused(fd, failed_call("openat", EISDIR))};
    }
    if (!S_ISREG(status.st_mode)) {
        return {open_result::NOT_REPLACEABLE,
                close_refused(fd, refused(refusal_kind::NOT_REGULAR))};
    }
    // A regular file reads the same with O_NONBLOCK or without it, so the
    // flag is cleared only when the flags could be read: setting the flags
    // from a failed query would turn on O_DIRECT and make every read fail.
    int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags >= 0) {
        ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
    }
    record_facts(status, original.facts);
    hold_lease(fd, original);
    if (original.lease_missing.failed()) {
        return {open_result::NOT_REPLACEABLE, close_refused(fd, original.lease_missing)};
    }
    stream_access::attach(stream, fd, false, false);
    return {};
}

call_result hold_for_conversion(original_file& original, byte_stream& stream) {
    if (!original.facts.regular) {
        return refused(refusal_kind::NOT_REGULAR);
    }
    if (original.lease_missing.failed()) {
        return original.lease_missing;
    }
    if (call_result held = hold_directory(original); held.failed()) {
        return held;
    }
    struct stat status;
    if (::fstatat(static_cast<int>(original.directory), original.entry.c_str(), &status,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        return failed_call("fstatat");
    }
    if (!S_ISREG(status.st_mode) || !is_same_file(status, original.facts)) {
        return refused(S_ISLNK(status.st_mode)   ? refusal_kind::SYMBOLIC_LINK
                       : S_ISREG(status.st_mode) ? refusal_kind::CHANGED
                                                 : refusal_kind::NOT_REGULAR);
    }
    return stream.rewind() ? call_result{} : stream.failure();
}

bool changed_since_opened(const original_file& original) {
    if (!original.facts.regular || original.directory < 0) {
        return false;
    }
    return !no_writer_came(original) || !still_as_opened(original);
}

call_result create_temporary_file(const original_file& original, temporary_file& temporary) {
    install_cleanup_handlers();
    temporary.directory = original.directory;
    temporary.name.clear();
    // Room for the name before there is a file to name: once the file
    // stands under its name, recording the name must not fail for want of
    // memory, or nobody would know to remove it.
    temporary.name.reserve(TEMPORARY_NAME_SIZE);
    if (refuses_removal(static_cast<int>(original.directory)) ||
        (original.lease >= 0 && refuses_removal(original.lease))) {
        // What the rename or the removal would have met.
        return failed_call("ioctl", EPERM);
    }
    temporary.registration = claim_entry();
    if (temporary.registration < 0) {
        return failed_call("openat", EMFILE);
    }
#if defined(O_TMPFILE)
    int fd = create_unnamed_file(static_cast<int>(temporary.directory));
    if (fd >= 0) {
        stream_access::attach(temporary.text, fd, true, true);
        return {};
    }
    // Where the file system cannot make unnamed files, a named one serves.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        call_result unnamed = failed_call("openat");
        release_entry(temporary.registration);
        return unnamed;
    }
#endif
    call_result named = create_named_file(temporary);
    if (named.failed()) {
        release_entry(temporary.registration);
    }
    return named;
}

call_result carry_over_file_facts(const byte_stream& input, temporary_file& temporary,
                                  original_file& original, bool keep_time_stamp) {
    const file_facts& facts = original.facts;
    int fd = descriptor_of(temporary.text);
    int from = descriptor_of(input);
    mode_t mode = static_cast<mode_t>(facts.mode & 07777);
    call_result group_not_kept;
    temporary.owner_kept = true;
    if (::fchown(fd, static_cast<uid_t>(facts.owner), static_cast<gid_t>(facts.group)) != 0) {
        // Not both ours to give. Unless the group at least can be kept, the
        // group's rights and its set-group-ID bit go, which must not pass to
        // another group (a setgid directory's, say). The owner is kept only
        // when the new file is already the original's owner's (the user
        // converts a file of their own).
        if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(facts.group)) != 0) {
            group_not_kept = failed_call("fchown");
            mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
        }
        temporary.owner_kept = is_owned_by(fd, facts.owner);
    }
    if (!temporary.owner_kept) {
        // The file is the converting user's now: it must not run as them.
        mode &= ~static_cast<mode_t>(S_ISUID);
    }
#if defined(__linux__)
    // What comes out of the name at the exchange is compared with what is
    // carried over here, read through a descriptor of the original as it
    // was opened: the lease's, or one kept here, since the reading stream
    // is closed next.
    if (original.lease < 0 && original.kept_descriptor < 0) {
        original.kept_descriptor = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
        if (original.kept_descriptor < 0) {
            return failed_call("fcntl");
        }
    }
    // Whatever the directory's default ACL gave the new file goes before
    // the rights are set, so that the permission bits alone say them (the
    // original's own ACL, if it has one, is carried over below).
    bool has_acl = false;
    if (call_result asked = has_access_acl(from, has_acl); asked.failed()) {
        return asked;
    }
    if (!has_acl) {
        if (call_result removed = remove_inherited_acl(fd); removed.failed()) {
            return removed;
        }
    }
#endif
    if (::fchmod(fd, mode) != 0) {
        return failed_call("fchmod");
    }
    if (call_result carried = carry_over_attributes(from, fd, group_not_kept, original.attributes);
        carried.failed()) {
        return carried;
    }
    if (keep_time_stamp) {
        const struct timespec times[2] = {
            {static_cast<time_t>(facts.access.seconds),
             static_cast<long>(facts.access.nanoseconds)},
            {static_cast<time_t>(facts.modify.seconds),
             static_cast<long>(facts.modify.nanoseconds)},
        };
        if (::futimens(fd, times) != 0) {
            return failed_call("futimens");
        }
    }
    return {};
}

bool may_replace(const original_file& original) {
    return (original.facts.mode & 0222) != 0 &&
           ::faccessat(static_cast<int>(original.directory), original.entry.c_str(), W_OK,
                       AT_EACCESS) == 0;
}

call_result replace_original(original_file& original, temporary_file& temporary) {
    call_result failure;
    {
        cleanup_signals_blocked blocked;
        int directory = static_cast<int>(original.directory);
        // The last look before the exchange: no writer came, and the name
        // holds the file as it was opened.
        failure = unchanged_since_opened(original);
#if defined(O_TMPFILE)
        // An unnamed file is named only now, the instant before it takes
        // the original's place.
        if (!failure.failed() && temporary.name.empty()) {
            failure = give_name(temporary);
        }
#endif
        // The new text's own file, which a swap back must find at the name.
        struct stat new_text = {};
        if (!failure.failed() && ::fstat(descriptor_of(temporary.text), &new_text) != 0) {
            failure = failed_call("fstat");
        }
        if (!temporary.text.close() && !failure.failed()) {
            failure = temporary.text.failure();
        }
        bool replaced = false;
        exchange_result exchanged = exchange_result::FAILED;
        if (!failure.failed() &&
            exchange_and_inspect(original, temporary, new_text, exchanged, failure)) {
            // The old text, now under the temporary name, goes. Should that
            // fail, the old text goes back under its name and the new text
            // is removed, as on any refusal.
            replaced = ::unlinkat(directory, temporary.name.c_str(), 0) == 0;
            if (replaced) {
                forget_name(temporary.registration);
            } else {
                failure = failed_call("unlinkat");
                swap_back(original, temporary, new_text);
            }
        } else if (!failure.failed() && exchanged == exchange_result::NOT_SUPPORTED) {
            // No exchange on this file system: the name was inspected just
            // before, and a plain rename puts the new text in place.
            failure = unchanged_since_opened(original);
            if (!failure.failed() && ::renameat(directory, temporary.name.c_str(), directory,
                                                original.entry.c_str()) != 0) {
                failure = failed_call("renameat");
            }
            replaced = !failure.failed();
            if (replaced) {
                forget_name(temporary.registration);
            }
        }
        if (!replaced) {
            remove_named(temporary);
        }
        release_entry(temporary.registration);
    }
    give_up_lease(original.lease, original.lease_entry);
    close_kept_descriptor(original);
    temporary.text.discard();
    temporary.name.clear();
    return failure;
}

call_result sync_directory(const original_file& original) {
    if (original.directory < 0 || sync_handle(original.directory)) {
        return {};
    }
    return failed_call("fsync");
}

temporary_file::~temporary_file() {
    remove_temporary_file(*this);
}

void remove_temporary_file(temporary_file& temporary) {
    {
        cleanup_signals_blocked blocked;
        remove_named(temporary);
        release_entry(temporary.registration);
    }
    temporary.text.discard();
    temporary.name.clear();
}

}  // namespace texeol
