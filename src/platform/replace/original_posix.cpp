// The original file (POSIX): opened to be checked or converted, its facts
// recorded, its lease and directory held, and looked at again before it is
// replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/io/handles.h"
#include "platform/replace/read_lease.h"
#include "platform/replace/replace_posix.h"
#include "platform/replace/replacement.h"

namespace texeol {

namespace {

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

// Closes a file that is refused; `why` says why.
call_result close_refused(int fd, const call_result& why) {
    ::close(fd);
    return why;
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

}  // namespace

int descriptor_of(const byte_stream& stream) {
    return static_cast<int>(stream_access::handle(stream));
}

// False also when the owner cannot be read.
bool is_owned_by(int fd, std::int64_t owner) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && static_cast<std::int64_t>(status.st_uid) == owner;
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

// Held open, it would keep the old text on the disk once it is removed.
void close_kept_descriptor(original_file& original) {
    if (original.kept_descriptor >= 0) {
        ::close(original.kept_descriptor);
        original.kept_descriptor = -1;
    }
}

original_file::~original_file() {
    give_up_lease(lease, lease_entry);
    close_kept_descriptor(*this);
    if (directory >= 0) {
        ::close(static_cast<int>(directory));
    }
    if (kept_for_access_time >= 0) {
        ::close(kept_for_access_time);
    }
    let_go_of_old_text(old_text);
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

bool may_replace(const original_file& original) {
    return (original.facts.mode & 0222) != 0 &&
           ::faccessat(static_cast<int>(original.directory), original.entry.c_str(), W_OK,
                       AT_EACCESS) == 0;
}

}  // namespace texeol
