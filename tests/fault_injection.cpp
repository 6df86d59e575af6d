// Preloaded into texeol by the fault suite, next to libfiu's POSIX preload
// (which fails open, read, write, fsync and close). It arms those failure
// points from FAULT_PLAN, adds failure points of the same kind for the other
// calls a conversion makes, and at exit writes to FAULT_LOG how often each
// point was reached, which calls it failed and whether the failed call came
// from a thread other than the main one (a worker preparing files ahead).
//
// FAULT_PLAN is one of
//   trace                  count the calls, fail none
//   once POINT CALL [ERRNO]  fail the CALL-th call of POINT (counting from 1)
//   from POINT CALL [ERRNO]  fail that call and every later one
//   random SEED PER_MILLE [POINTS]
//                          fail each call with that chance, drawn from SEED,
//                          of the points whose names begin with POINTS: by
//                          default the system calls, not the allocations
// where up to four once and from clauses may stand together, separated by
// ';', each for its own point.
// A failed call sets the point's own errno unless ERRNO (a number) is given;
// a failed posix/io/rw/write/reduce makes a short write instead.
//
// FAULT_CUT="CALL BYTES", beside any plan, cuts the file that the CALL-th
// mapping of extra/mmap maps short, just after the mapping, to BYTES past
// the start of what it mapped: another program's truncation while a window
// of the file is read in place.
// Writes to standard output are neither counted nor failed: a lost report
// is a different fault from a lost file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define FIU_ENABLE 1
#include <fiu-control.h>
#include <fiu.h>

namespace {

// Worker threads may reach a point at once, so the counts are atomic.
struct failure_point {
    const char* name;
    int error;  // errno of a failed call
    std::atomic<unsigned long> calls{0};
    std::atomic<unsigned long> failed_call{0};  // the first call failed, 0 for none
    std::atomic<bool> failed_on_worker{false};  // that call came from another thread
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
    {"extra/fstat", EIO},
    {"extra/fstat/directory", EIO},
    {"extra/fstatat", EIO},
    {"extra/fstatfs", EIO},
    {"extra/lseek", EIO},
    {"extra/fcntl", EINVAL},
    // The read lease's own two calls: the duplicate of the descriptor it is
    // taken through, and the lease itself.
    {"extra/fcntl/dupfd", EMFILE},
    {"extra/fcntl/setlease", ENOMEM},
    {"extra/openat", ENOSPC},
    // An unnamed temporary file: the file system may refuse to make one.
    {"extra/openat/tmpfile", EOPNOTSUPP},
    {"extra/linkat", EIO},
    {"extra/flistxattr", EIO},
    {"extra/fgetxattr", EIO},
    {"extra/fsetxattr", ENOSPC},
    {"extra/fchown", EPERM},
    {"extra/fchmod", EPERM},
    {"extra/futimens", EPERM},
    {"extra/faccessat", EACCES},
    {"extra/renameat", EIO},
    // The exchange of the new text with the old; EINVAL is a file system
    // without it, where a plain rename serves.
    {"extra/renameat2", EIO},
    {"extra/fremovexattr", EIO},
    {"extra/unlinkat", EIO},
    // A window of a file read in place.
    {"extra/mmap", ENOMEM},
    // The flush of a whole file system that covers a group of new texts.
    {"extra/syncfs", EIO},
    // libfiu's allocation points: every malloc, calloc and realloc,
    // operator new's among them.
    {"libc/mm/malloc", ENOMEM},
    {"libc/mm/calloc", ENOMEM},
    {"libc/mm/realloc", ENOMEM},
    // One of the same family that libfiu lacks: the aligned operator new
    // of the stream buffers.
    {"libc/mm/aligned_alloc", ENOMEM},
};

enum class plan_kind { TRACE, ONCE, FROM, RANDOM };

// One clause of a once or from plan.
struct planned_failure_point {
    plan_kind kind = plan_kind::TRACE;
    const failure_point* point = nullptr;
    unsigned long call = 0;
    int error = 0;
};

plan_kind plan = plan_kind::TRACE;
constexpr int MOST_CLAUSES = 4;
planned_failure_point clauses[MOST_CLAUSES];
unsigned long long random_state = 0;
unsigned per_mille = 0;
const char* const ALLOCATIONS = "libc/mm/";
char random_points[64] = "";  // the prefix a random plan draws for; empty: the system calls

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

bool drawn_for(const failure_point* point) {
    if (random_points[0] == '\0') {
        return std::strncmp(point->name, ALLOCATIONS, std::strlen(ALLOCATIONS)) != 0;
    }
    return std::strncmp(point->name, random_points, std::strlen(random_points)) == 0;
}

bool draw_failure() {
    static std::mutex drawing;
    std::lock_guard<std::mutex> guard(drawing);
    random_state = random_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (random_state >> 33) % 1000 < per_mille;
}

// The clause of the plan that fails this call of `point`, if any.
const planned_failure_point* clause_failing(const failure_point* point, unsigned long call) {
    for (const planned_failure_point& clause : clauses) {
        if (clause.point != point) {
            continue;
        }
        if ((clause.kind == plan_kind::ONCE && call == clause.call) ||
            (clause.kind == plan_kind::FROM && call >= clause.call)) {
            return &clause;
        }
    }
    return nullptr;
}

int decide(const char* name, int*, void** failinfo, unsigned*) {
    failure_point* point = point_named(name);
    if (point == nullptr ||
        (writing_to == STDOUT_FILENO && std::strncmp(name, "posix/io/rw/write", 17) == 0)) {
        return 0;
    }
    unsigned long call = ++point->calls;
    const planned_failure_point* clause = nullptr;
    if (plan == plan_kind::RANDOM) {
        // Spares the unlink that cleans up after a failure: when that
        // fails too, the temporary file stays whatever texeol does.
        if (std::strcmp(point->name, "extra/unlinkat") == 0 || !drawn_for(point) ||
            !draw_failure()) {
            return 0;
        }
    } else if ((clause = clause_failing(point, call)) == nullptr) {
        return 0;
    }
    unsigned long none = 0;
    if (point->failed_call.compare_exchange_strong(none, call)) {
        point->failed_on_worker = ::gettid() != ::getpid();
    }
    if (clause != nullptr && clause->error != 0) {
        *failinfo = reinterpret_cast<void*>(std::intptr_t{clause->error});
    }
    return 1;
}

// Reads the once and from clauses of a plan, each up to its ';'.
void read_clauses(const char* text) {
    for (planned_failure_point& clause : clauses) {
        char word[64];
        char name[64];
        if (std::sscanf(text, "%63s %63s %lu %d", word, name, &clause.call, &clause.error) < 3) {
            return;
        }
        clause.kind = std::strcmp(word, "once") == 0 ? plan_kind::ONCE : plan_kind::FROM;
        clause.point = point_named(name);
        text = std::strchr(text, ';');
        if (text == nullptr) {
            return;
        }
        ++text;
    }
}

void read_plan() {
    const char* text = std::getenv("FAULT_PLAN");
    if (text == nullptr) {
        return;
    }
    char word[64];
    unsigned long long number = 0;
    unsigned long second = 0;
    if (std::sscanf(text, "%63s", word) != 1) {
        return;
    }
    if (std::strcmp(word, "once") == 0 || std::strcmp(word, "from") == 0) {
        plan = plan_kind::ONCE;
        read_clauses(text);
    } else if (std::strcmp(word, "random") == 0 &&
               std::sscanf(text, "%*s %llu %lu %63s", &number, &second, random_points) >= 2) {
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
        int length =
            std::snprintf(line, sizeof line, "%s %lu %lu %d\n", point.name, point.calls.load(),
                          point.failed_call.load(), point.failed_on_worker.load() ? 1 : 0);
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

void* aligned_alloc(size_t alignment, size_t size) {
    static auto* next = next_definition<void*(size_t, size_t)>("aligned_alloc");
    return injected("libc/mm/aligned_alloc") ? nullptr : next(alignment, size);
}

int syncfs(int fd) {
    static auto* next = next_definition<int(int)>("syncfs");
    return injected("extra/syncfs") ? -1 : next(fd);
}

int fstat(int fd, struct stat* facts) {
    static auto* next = next_definition<int(int, struct stat*)>("fstat");
    // A directory's has a point of its own: its identity only lets renames
    // share a flush.
    int result = next(fd, facts);
    bool directory = result == 0 && S_ISDIR(facts->st_mode);
    return injected(directory ? "extra/fstat/directory" : "extra/fstat") ? -1 : result;
}

int fstatat(int directory, const char* path, struct stat* facts, int flags) {
    static auto* next = next_definition<int(int, const char*, struct stat*, int)>("fstatat");
    return injected("extra/fstatat") ? -1 : next(directory, path, facts, flags);
}

int fstatfs(int fd, struct statfs* facts) {
    static auto* next = next_definition<int(int, struct statfs*)>("fstatfs");
    return injected("extra/fstatfs") ? -1 : next(fd, facts);
}

off_t lseek(int fd, off_t offset, int whence) {
    static auto* next = next_definition<off_t(int, off_t, int)>("lseek");
    return injected("extra/lseek") ? -1 : next(fd, offset, whence);
}

int fcntl(int fd, int command, ...) {
    static auto* next = next_definition<int(int, int, ...)>("fcntl");
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const char* point = "extra/fcntl";
    if (command == F_DUPFD_CLOEXEC) {
        point = "extra/fcntl/dupfd";
    } else if (command == F_SETLEASE &&
               reinterpret_cast<std::intptr_t>(argument) == std::intptr_t{F_RDLCK}) {
        point = "extra/fcntl/setlease";
    }
    return injected(point) ? -1 : next(fd, command, argument);
}

int openat(int directory, const char* path, int flags, ...) {
    static auto* next = next_definition<int(int, const char*, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = static_cast<mode_t>(va_arg(arguments, unsigned));
    va_end(arguments);
    bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    return injected(unnamed ? "extra/openat/tmpfile" : "extra/openat")
               ? -1
               : next(directory, path, flags, mode);
}

int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
    static auto* next = next_definition<int(int, const char*, int, const char*, int)>("linkat");
    return injected("extra/linkat") ? -1 : next(from_directory, from, to_directory, to, flags);
}

ssize_t flistxattr(int fd, char* names, size_t size) {
    static auto* next = next_definition<ssize_t(int, char*, size_t)>("flistxattr");
    return injected("extra/flistxattr") ? -1 : next(fd, names, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    static auto* next = next_definition<ssize_t(int, const char*, void*, size_t)>("fgetxattr");
    return injected("extra/fgetxattr") ? -1 : next(fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    static auto* next =
        next_definition<int(int, const char*, const void*, size_t, int)>("fsetxattr");
    return injected("extra/fsetxattr") ? -1 : next(fd, name, value, size, flags);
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

int renameat2(int from_directory, const char* from, int to_directory, const char* to,
              unsigned flags) {
    static auto* next =
        next_definition<int(int, const char*, int, const char*, unsigned)>("renameat2");
    return injected("extra/renameat2") ? -1 : next(from_directory, from, to_directory, to, flags);
}

int fremovexattr(int fd, const char* name) {
    static auto* next = next_definition<int(int, const char*)>("fremovexattr");
    return injected("extra/fremovexattr") ? -1 : next(fd, name);
}

int unlinkat(int directory, const char* path, int flags) {
    static auto* next = next_definition<int(int, const char*, int)>("unlinkat");
    return injected("extra/unlinkat") ? -1 : next(directory, path, flags);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static auto* next = next_definition<void*(void*, size_t, int, int, int, off_t)>("mmap");
    if (injected("extra/mmap")) {
        return MAP_FAILED;
    }
    void* mapped = next(address, length, protection, flags, fd, offset);
    static std::atomic<unsigned long> mappings{0};
    unsigned long cut_call = 0;
    long long cut_bytes = 0;
    const char* cut = std::getenv("FAULT_CUT");
    if (mapped != MAP_FAILED && fd >= 0 && cut != nullptr &&
        std::sscanf(cut, "%lu %lld", &cut_call, &cut_bytes) == 2 && ++mappings == cut_call) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        int writer = ::open(path, O_WRONLY | O_CLOEXEC);
        if (writer < 0 || ::ftruncate(writer, offset + cut_bytes) != 0) {
            std::abort();
        }
        ::close(writer);
    }
    return mapped;
}

}  // extern "C"
