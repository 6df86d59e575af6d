// Preloaded into texeol by the fault suite, next to libfiu's POSIX preload
// (which fails open, read, write, fsync and close). It arms those failure
// points from FAULT_PLAN, adds failure points of the same kind for the other
// calls a conversion makes, and at exit writes to FAULT_LOG how often each
// point was reached and which calls it failed.
//
// FAULT_PLAN is one of
//   trace                  count the calls, fail none
//   once POINT CALL [ERRNO]  fail the CALL-th call of POINT (counting from 1)
//   from POINT CALL [ERRNO]  fail that call and every later one
//   random SEED PER_MILLE    fail each call with that chance, drawn from SEED
// A failed call sets the point's own errno unless ERRNO (a number) is given;
// a failed posix/io/rw/write/reduce makes a short write instead.
// Writes to standard output are neither counted nor failed: a lost report
// is a different fault from a lost file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FIU_ENABLE 1
#include <fiu-control.h>
#include <fiu.h>

namespace {

struct failure_point {
    const char* name;
    int error;  // errno of a failed call
    unsigned long calls = 0;
    unsigned long failed_call = 0;  // the first call failed, 0 for none
};

failure_point points[] = {
    // libfiu's own points, reached through its POSIX preload.
    {"posix/io/oc/open", EMFILE},
    {"posix/io/oc/close", EIO},
    {"posix/io/rw/read", EIO},
    {"posix/io/rw/write", ENOSPC},
    {"posix/io/rw/write/reduce", 0},
    {"posix/io/sync/fsync", EIO},
    // The points this library adds.
    {"extra/lstat", EIO},
    {"extra/fstat", EIO},
    {"extra/realpath", EIO},
    {"extra/fcntl", EINVAL},
    {"extra/openat", ENOSPC},
    {"extra/fchown", EPERM},
    {"extra/fchmod", EPERM},
    {"extra/futimens", EPERM},
    {"extra/faccessat", EACCES},
    {"extra/renameat", EIO},
    {"extra/unlinkat", EIO},
};

enum class plan_kind { TRACE, ONCE, FROM, RANDOM };
plan_kind plan = plan_kind::TRACE;
const failure_point* planned_point = nullptr;
unsigned long planned_call = 0;
int planned_error = 0;
unsigned long long random_state = 0;
unsigned per_mille = 0;

// The descriptor of the write in progress, so that writes to standard
// output can be let through.
thread_local int writing_to = -1;

failure_point* point_named(const char* name) {
    for (failure_point& point : points) {
        if (std::strcmp(point.name, name) == 0) {
            return &point;
        }
    }
    return nullptr;
}

bool draw_failure() {
    random_state = random_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (random_state >> 33) % 1000 < per_mille;
}

bool planned_failure(const failure_point* point) {
    switch (plan) {
        case plan_kind::TRACE: return false;
        case plan_kind::ONCE: return point == planned_point && point->calls == planned_call;
        case plan_kind::FROM: return point == planned_point && point->calls >= planned_call;
        case plan_kind::RANDOM:
            // Spares the unlink that cleans up after a failure: when that
            // fails too, the temporary file stays whatever texeol does.
            return std::strcmp(point->name, "extra/unlinkat") != 0 && draw_failure();
    }
    return false;
}

int decide(const char* name, int*, void** failinfo, unsigned*) {
    failure_point* point = point_named(name);
    if (point == nullptr ||
        (writing_to == STDOUT_FILENO && std::strncmp(name, "posix/io/rw/write", 17) == 0)) {
        return 0;
    }
    ++point->calls;
    if (!planned_failure(point)) {
        return 0;
    }
    if (point->failed_call == 0) {
        point->failed_call = point->calls;
    }
    if (point == planned_point && planned_error != 0) {
        *failinfo = reinterpret_cast<void*>(std::intptr_t{planned_error});
    }
    return 1;
}

void read_plan() {
    const char* text = std::getenv("FAULT_PLAN");
    if (text == nullptr) {
        return;
    }
    char word[64];
    char name[64];
    unsigned long long number = 0;
    unsigned long second = 0;
    if (std::sscanf(text, "%63s", word) != 1) {
        return;
    }
    bool once = std::strcmp(word, "once") == 0;
    if ((once || std::strcmp(word, "from") == 0) &&
        std::sscanf(text, "%*s %63s %lu %d", name, &second, &planned_error) >= 2) {
        plan = once ? plan_kind::ONCE : plan_kind::FROM;
        planned_point = point_named(name);
        planned_call = second;
    } else if (std::strcmp(word, "random") == 0 &&
               std::sscanf(text, "%*s %llu %lu", &number, &second) == 2) {
        plan = plan_kind::RANDOM;
        random_state = number;
        per_mille = static_cast<unsigned>(second);
    }
}

[[gnu::constructor]] void arm_failure_points() {
    read_plan();
    fiu_init(0);
    for (const failure_point& point : points) {
        fiu_enable_external(point.name, 1, reinterpret_cast<void*>(std::intptr_t{point.error}), 0,
                            decide);
    }
}

[[gnu::destructor]] void write_log() {
    for (const failure_point& point : points) {
        fiu_disable(point.name);
    }
    const char* path = std::getenv("FAULT_LOG");
    if (path == nullptr) {
        return;
    }
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    for (const failure_point& point : points) {
        char line[128];
        int length = std::snprintf(line, sizeof line, "%s %lu %lu\n", point.name, point.calls,
                                   point.failed_call);
        ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(length));
        (void)ignored;
    }
    ::close(fd);
}

template <typename function>
function* next_definition(const char* name) {
    return reinterpret_cast<function*>(::dlsym(RTLD_NEXT, name));
}

bool injected(const char* name) {
    if (fiu_fail(name) == 0) {
        return false;
    }
    errno = static_cast<int>(reinterpret_cast<std::intptr_t>(fiu_failinfo()));
    return true;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t length) {
    static auto* next = next_definition<ssize_t(int, const void*, size_t)>("write");
    writing_to = fd;
    ssize_t count = next(fd, buffer, length);
    writing_to = -1;
    return count;
}

int lstat(const char* path, struct stat* facts) {
    static auto* next = next_definition<int(const char*, struct stat*)>("lstat");
    return injected("extra/lstat") ? -1 : next(path, facts);
}

int fstat(int fd, struct stat* facts) {
    static auto* next = next_definition<int(int, struct stat*)>("fstat");
    return injected("extra/fstat") ? -1 : next(fd, facts);
}

char* realpath(const char* path, char* resolved) {
    static auto* next = next_definition<char*(const char*, char*)>("realpath");
    return injected("extra/realpath") ? nullptr : next(path, resolved);
}

int fcntl(int fd, int command, ...) {
    static auto* next = next_definition<int(int, int, ...)>("fcntl");
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return injected("extra/fcntl") ? -1 : next(fd, command, argument);
}

int openat(int directory, const char* path, int flags, ...) {
    static auto* next = next_definition<int(int, const char*, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = static_cast<mode_t>(va_arg(arguments, unsigned));
    va_end(arguments);
    return injected("extra/openat") ? -1 : next(directory, path, flags, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    static auto* next = next_definition<int(int, uid_t, gid_t)>("fchown");
    return injected("extra/fchown") ? -1 : next(fd, owner, group);
}

int fchmod(int fd, mode_t mode) {
    static auto* next = next_definition<int(int, mode_t)>("fchmod");
    return injected("extra/fchmod") ? -1 : next(fd, mode);
}

int futimens(int fd, const struct timespec times[2]) {
    static auto* next = next_definition<int(int, const struct timespec*)>("futimens");
    return injected("extra/futimens") ? -1 : next(fd, times);
}

int faccessat(int directory, const char* path, int mode, int flags) {
    static auto* next = next_definition<int(int, const char*, int, int)>("faccessat");
    return injected("extra/faccessat") ? -1 : next(directory, path, mode, flags);
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    static auto* next = next_definition<int(int, const char*, int, const char*)>("renameat");
    return injected("extra/renameat") ? -1 : next(from_directory, from, to_directory, to);
}

int unlinkat(int directory, const char* path, int flags) {
    static auto* next = next_definition<int(int, const char*, int)>("unlinkat");
    return injected("extra/unlinkat") ? -1 : next(directory, path, flags);
}

}  // extern "C"
