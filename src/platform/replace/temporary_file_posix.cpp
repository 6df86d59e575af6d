// The temporary file the new text is written to (POSIX): unnamed where the
// system can make one, named from the start elsewhere, its name registered
// for removal on a signal before the file is made under it.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/io/handles.h"
#include "platform/replace/replace_posix.h"
#include "platform/replace/replacement.h"
#include "platform/replace/temporary_register.h"
#include "platform/signals/signals.h"

namespace texeol {

namespace {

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

// A signal is removing the temporary files and the process is ending: no
// file may be made now.
call_result ending_on_signal(const char* call) {
    return failed_call(call, EINTR);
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

}  // namespace

#if defined(O_TMPFILE)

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

#endif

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
