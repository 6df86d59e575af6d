// What a new text takes over from its original (POSIX): owner and group,
// permission bits, the access ACL and extended attributes, the times; and
// the flags that forbid replacing a file at all.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/replace/replace_posix.h"
#include "platform/replace/replacement.h"

namespace texeol {

namespace {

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

}  // namespace

#if defined(__linux__)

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

#endif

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

}  // namespace texeol
