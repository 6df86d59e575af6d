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
#include <string_view>
#include <vector>

#include "platform/handles.h"
#include "platform/lookahead.h"
#include "platform/read_lease.h"
#include "platform/replacement.h"
#include "platform/temporary_register.h"

namespace texeol {

namespace {

int descriptor_of(const byte_stream& stream) {
    return static_cast<int>(stream_access::handle(stream));
}

// Opens a file to be read, by its whole name or in `directory`. A thread
// reading ahead of the file's turn leaves its access time alone where it
// may (`without_access_time` says so): the run may never reach the file.
int open_to_read(int directory, const char* name, int flags, bool& without_access_time) {
    without_access_time = false;
#if defined(O_NOATIME)
    if (this_thread_reads_ahead()) {
        int fd = directory == AT_FDCWD ? ::open(name, flags | O_NOATIME)
                                       : ::openat(directory, name, flags | O_NOATIME);
        if (fd >= 0 || errno != EPERM) {
            without_access_time = fd >= 0;
            return fd;
        }
    }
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

// Closes a file that is refused, leaving errno to say why.
void close_refused(int fd, int error_number) {
    ::close(fd);
    errno = error_number;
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
bool unchanged_since_opened(const original_file& original) {
    if (no_writer_came(original) && still_as_opened(original)) {
        return true;
    }
    original.problem.refusal = refusal_kind::CHANGED;
    return false;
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
            original.lease_missing = {refusal_kind::LEASES_SWITCHED_OFF, 0};
            break;
        case lease_result::NOT_HAD: original.lease_missing = {refusal_kind::NO_LEASE, errno}; break;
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

bool hold_directory(original_file& original) {
    if (original.directory >= 0) {
        return true;
    }
    const char* name = original.name;
    const char* slash = std::strrchr(name, '/');
    original.entry = slash == nullptr ? name : slash + 1;
    std::string directory(directory_part(name));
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

enum class attribute_read { READ, VANISHED, NOT_OURS, FAILED };

// Reads one attribute's value. NOT_OURS: a trusted attribute without the
// privilege to read it.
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
// and what must still be there when the new file takes its place. False if
// they could not be read.
bool read_carried_attributes(int fd, std::vector<carried_attribute>& attributes) {
    attributes.clear();
    std::vector<char> names;
    if (!attribute_names(fd, names)) {
        return false;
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
            case attribute_read::FAILED: return false;
        }
        attributes.push_back(std::move(attribute));
    }
    std::sort(attributes.begin(), attributes.end(),
              [](const carried_attribute& one, const carried_attribute& other) {
                  return one.name < other.name;
              });
    return true;
}

// Whether the file has an access ACL; false with `known` false when the
// system could not say.
bool has_access_acl(int fd, bool& known) {
    known = true;
    if (::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0) {
        return true;
    }
    known = errno == ENODATA || errno == ENOTSUP || errno == ENOSYS;
    return false;
}

// Takes away the access ACL that the directory's default ACL gave a new
// file, so that it has the rights of its permission bits alone.
bool remove_inherited_acl(int fd) {
    return ::fremovexattr(fd, "system.posix_acl_access") == 0 || errno == ENODATA ||
           errno == ENOTSUP || errno == ENOSYS;
}
#endif

// The original's access ACL, user attributes and (where we may) trusted
// ones, onto the new file; `carried` records what the original held. An
// ACL names the owning group's rights: when the group could not be kept,
// carrying it over would grant them to another.
bool carry_over_attributes(int from, int to, bool group_kept,
                           std::vector<carried_attribute>& carried) {
#if defined(__linux__)
    if (!read_carried_attributes(from, carried)) {
        return false;
    }
    for (const carried_attribute& attribute : carried) {
        attribute_kind kind = kind_of(attribute.name.c_str());
        if (kind == attribute_kind::ACCESS_ACL && !group_kept) {
            return false;
        }
        if (attribute.readable &&
            ::fsetxattr(to, attribute.name.c_str(), attribute.value.data(), attribute.value.size(),
                        0) != 0 &&
            !(kind == attribute_kind::TRUSTED && errno == EPERM)) {
            return false;
        }
    }
#else
    (void)from;
    (void)to;
    (void)group_kept;
    (void)carried;
#endif
    return true;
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
// instant before it takes the original's. The name is registered before
// the link is made.
bool give_name(temporary_file& temporary) {
    int directory = static_cast<int>(temporary.directory);
    char name[TEMPORARY_NAME_SIZE];
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        make_temporary_name(name, attempt);
        if (!register_name(temporary.registration, directory, name)) {
            return false;
        }
        bool name_taken = false;
        bool linked = link_unnamed(descriptor_of(temporary.text), directory, name, name_taken);
        created(temporary.registration, linked);
        if (linked) {
            temporary.name = name;
            return true;
        }
        if (!name_taken) {
            break;
        }
    }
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

// A file made under a temporary name, registered before it is made: a
// signal at any moment finds it.
bool create_named_file(temporary_file& temporary) {
    int directory = static_cast<int>(temporary.directory);
    char name[TEMPORARY_NAME_SIZE];
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        make_temporary_name(name, attempt);
        cleanup_signals_blocked blocked;
        if (!register_name(temporary.registration, directory, name)) {
            return false;
        }
        int fd =
            ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        int error = errno;
        created(temporary.registration, fd >= 0);
        if (fd >= 0) {
            temporary.name = name;
            stream_access::attach(temporary.text, fd, true, true);
            return true;
        }
        if (error != EEXIST) {
            break;
        }
    }
    return false;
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
    return fd >= 0 && read_carried_attributes(fd, now) && now == original.attributes;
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
// was seen.
bool exchange_and_inspect(const original_file& original, temporary_file& temporary,
                          const struct stat& new_text, exchange_result& result) {
    int directory = static_cast<int>(original.directory);
    result = exchange_names(directory, temporary.name.c_str(), original.entry.c_str());
    if (result != exchange_result::EXCHANGED) {
        return false;
    }
    if (came_out_as_opened(original, temporary)) {
        return true;
    }
    original.problem.refusal = refusal_kind::CHANGED;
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

open_result open_for_checking(const char* name, original_file& original, byte_stream& stream,
                              bool may_convert) {
    int fd = open_to_read(AT_FDCWD, name, O_RDONLY | O_CLOEXEC | O_NOCTTY,
                          original.read_without_access_time);
    if (fd < 0) {
        return open_result::CANNOT_OPEN;
    }
    struct stat status;
    bool known = ::fstat(fd, &status) == 0;
    if (!known || S_ISDIR(status.st_mode)) {
        // A directory is refused as a file that cannot be opened.
        close_refused(fd, known ? EISDIR : errno);
        return open_result::CANNOT_OPEN;
    }
    original.name = name;
    record_facts(status, original.facts);
    if (original.facts.regular && may_convert) {
        hold_lease(fd, original);
        // Ahead of its turn, a file whose lease cannot be had now is left
        // to its turn, before the check prints anything: there the lease
        // may be had, and only there does its want refuse a conversion.
        if (this_thread_reads_ahead() && original.lease_missing.refusal != refusal_kind::NONE) {
            close_refused(fd, original.lease_missing.error_number != 0
                                  ? original.lease_missing.error_number
                                  : ENOLCK);
            return open_result::CANNOT_OPEN;
        }
    }
    stream_access::attach(stream, fd, false, false);
    return open_result::OPENED;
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

open_result open_for_conversion(const char* name, original_file& original, byte_stream& stream) {
    original.name = name;
    if (!hold_directory(original)) {
        return open_result::CANNOT_OPEN;
    }
    int directory = static_cast<int>(original.directory);
    // Not blocking on a FIFO without a writer: it is refused, not read.
    int fd = open_to_read(directory, original.entry.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                          original.read_without_access_time);
    if (fd < 0) {
        // A link is refused unread; one that leads nowhere, or to a
        // directory, cannot be opened, as the check would say.
        struct stat target;
        bool is_link = errno == ELOOP;
        if (is_link && ::fstatat(directory, original.entry.c_str(), &target, 0) == 0 &&
            !S_ISDIR(target.st_mode)) {
            original.problem.refusal = refusal_kind::SYMBOLIC_LINK;
            return open_result::NOT_REPLACEABLE;
        }
        return open_result::CANNOT_OPEN;
    }
    struct stat status;
    bool known = ::fstat(fd, &status) == 0;
    if (!known || S_ISDIR(status.st_mode)) {
        // A directory is refused as a file that cannot be opened.
        close_refused(fd, known ? EISDIR : errno);
        return open_result::CANNOT_OPEN;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        original.problem.refusal = refusal_kind::NOT_REGULAR;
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
    hold_lease(fd, original);
    if (original.lease_missing.refusal != refusal_kind::NONE) {
        ::close(fd);
        original.problem = original.lease_missing;
        return open_result::NOT_REPLACEABLE;
    }
    stream_access::attach(stream, fd, false, false);
    return open_result::OPENED;
}

bool hold_for_conversion(original_file& original, byte_stream& stream) {
    if (!original.facts.regular) {
        original.problem.refusal = refusal_kind::NOT_REGULAR;
        return false;
    }
    if (original.lease_missing.refusal != refusal_kind::NONE) {
        original.problem = original.lease_missing;
        return false;
    }
    if (!hold_directory(original)) {
        return false;
    }
    struct stat status;
    if (::fstatat(static_cast<int>(original.directory), original.entry.c_str(), &status,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode) || !is_same_file(status, original.facts)) {
        original.problem.refusal = S_ISLNK(status.st_mode)   ? refusal_kind::SYMBOLIC_LINK
                                   : S_ISREG(status.st_mode) ? refusal_kind::CHANGED
                                                             : refusal_kind::NOT_REGULAR;
        return false;
    }
    return stream.rewind();
}

bool changed_since_opened(const original_file& original) {
    if (!original.facts.regular || original.directory < 0) {
        return false;
    }
    return !no_writer_came(original) || !still_as_opened(original);
}

bool create_temporary_file(const original_file& original, temporary_file& temporary) {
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
        errno = EPERM;
        return false;
    }
    temporary.registration = claim_entry();
    if (temporary.registration < 0) {
        return false;
    }
#if defined(O_TMPFILE)
    int fd = create_unnamed_file(static_cast<int>(temporary.directory));
    if (fd >= 0) {
        stream_access::attach(temporary.text, fd, true, true);
        return true;
    }
    // Where the file system cannot make unnamed files, a named one serves.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        release_entry(temporary.registration);
        return false;
    }
#endif
    if (!create_named_file(temporary)) {
        release_entry(temporary.registration);
        return false;
    }
    return true;
}

bool carry_over_file_facts(const byte_stream& input, temporary_file& temporary,
                           original_file& original, bool keep_time_stamp) {
    const file_facts& facts = original.facts;
    int fd = descriptor_of(temporary.text);
    int from = descriptor_of(input);
    mode_t mode = static_cast<mode_t>(facts.mode & 07777);
    bool group_kept = true;
    temporary.owner_kept = true;
    if (::fchown(fd, static_cast<uid_t>(facts.owner), static_cast<gid_t>(facts.group)) != 0) {
        // Not both ours to give. Unless the group at least can be kept, the
        // group's rights and its set-group-ID bit go, which must not pass to
        // another group (a setgid directory's, say). The owner is kept only
        // when the new file is already the original's owner's (the user
        // converts a file of their own).
        if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(facts.group)) != 0) {
            mode &= ~(S_ISGID | S_IRWXG);
            group_kept = false;
        }
        temporary.owner_kept = is_owned_by(fd, facts.owner);
    }
    if (!temporary.owner_kept) {
        // The file is the converting user's now: it must not run as them.
        mode &= ~S_ISUID;
    }
#if defined(__linux__)
    // What comes out of the name at the exchange is compared with what is
    // carried over here, read through a descriptor of the original as it
    // was opened: the lease's, or one kept here, since the reading stream
    // is closed next.
    if (original.lease < 0 && original.kept_descriptor < 0) {
        original.kept_descriptor = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
        if (original.kept_descriptor < 0) {
            return false;
        }
    }
    // Whatever the directory's default ACL gave the new file goes before
    // the rights are set, so that the permission bits alone say them (the
    // original's own ACL, if it has one, is carried over below).
    bool known = false;
    if ((!has_access_acl(from, known) && (!known || !remove_inherited_acl(fd)))) {
        return false;
    }
#endif
    if (::fchmod(fd, mode) != 0 ||
        !carry_over_attributes(from, fd, group_kept, original.attributes)) {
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

bool replace_original(original_file& original, temporary_file& temporary) {
    bool replaced = false;
    {
        cleanup_signals_blocked blocked;
        int directory = static_cast<int>(original.directory);
        // The last look before the exchange: no writer came, and the name
        // holds the file as it was opened.
        bool ready = unchanged_since_opened(original);
#if defined(O_TMPFILE)
        // An unnamed file is named only now, the instant before it takes
        // the original's place.
        if (ready && temporary.name.empty()) {
            ready = give_name(temporary);
        }
#endif
        // The new text's own file, which a swap back must find at the name.
        struct stat new_text = {};
        ready = ready && ::fstat(descriptor_of(temporary.text), &new_text) == 0;
        ready = temporary.text.close() && ready;
        exchange_result exchanged = exchange_result::FAILED;
        if (ready && exchange_and_inspect(original, temporary, new_text, exchanged)) {
            // The old text, now under the temporary name, goes. Should that
            // fail, the old text goes back under its name and the new text
            // is removed, as on any refusal.
            replaced = ::unlinkat(directory, temporary.name.c_str(), 0) == 0;
            if (replaced) {
                forget_name(temporary.registration);
            } else {
                int error = errno;
                swap_back(original, temporary, new_text);
                errno = error;
            }
        } else if (ready && exchanged == exchange_result::NOT_SUPPORTED) {
            // No exchange on this file system: the name was inspected just
            // before, and a plain rename puts the new text in place.
            replaced = unchanged_since_opened(original) &&
                       ::renameat(directory, temporary.name.c_str(), directory,
                                  original.entry.c_str()) == 0;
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
    return replaced;
}

bool sync_directory(const original_file& original) {
    return original.directory < 0 || sync_handle(original.directory);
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
