#include "platform/replace/read_lease.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/signals/signals.h"

namespace texeol {

#if defined(__linux__) && defined(F_SETLEASE)

namespace {

// The descriptors of the leases held, -1 for a free place.
std::atomic<int> leases[LEASE_ENTRIES];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the leases");

// Gives up every lease that is being broken; the rest stay.
extern "C" void give_up_broken_leases(int) {
    int saved_errno = errno;
    for (std::atomic<int>& lease : leases) {
        int fd = lease.load();
        // A descriptor closed and reused meanwhile holds no lease of ours
        // or one not broken: F_UNLCK is not sent to it, or does nothing.
        if (fd >= 0 && ::fcntl(fd, F_GETLEASE) == F_UNLCK) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        }
    }
    errno = saved_errno;
}

void install_lease_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (std::atomic<int>& lease : leases) {
            lease.store(-1);
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = give_up_broken_leases;
        action.sa_flags = SA_RESTART;
        sigfillset(&action.sa_mask);
        // Fails only for a number the system does not know.
        (void)install_signal_handlers(signal_job::GIVE_UP_BROKEN_LEASES, action);
        unblock_signals(signal_job::GIVE_UP_BROKEN_LEASES);
    });
}

enum class file_system_kind { LEASES_SEE_EVERY_WRITER, LEASES_MISS_WRITERS, UNKNOWN };

// File systems whose leases see only the writers of this machine's kernel,
// or whose files another machine or a FUSE daemon can change behind it.
file_system_kind kind_of_file_system(int fd) {
    struct statfs facts;
    if (::fstatfs(fd, &facts) != 0) {
        return file_system_kind::UNKNOWN;
    }
    switch (static_cast<unsigned long>(facts.f_type)) {
        case 0x6969UL:      // NFS
        case 0x65735546UL:  // FUSE
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x517BUL:      // SMB
        case 0x01021997UL:  // 9P
        case 0x00C36400UL:  // Ceph
        case 0x5346414FUL:  // AFS
        case 0x6B414653UL:  // kAFS
        case 0x47504653UL:  // GPFS
        case 0x0BD00BD0UL:  // Lustre
            return file_system_kind::LEASES_MISS_WRITERS;
        default: return file_system_kind::LEASES_SEE_EVERY_WRITER;
    }
}

// fs.leases-enable, as the system has it now.
enum class lease_switch { ON, OFF, UNKNOWN };

lease_switch leases_switch() {
    int fd = ::open("/proc/sys/fs/leases-enable", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return lease_switch::UNKNOWN;
    }
    char value = '\0';
    ssize_t count = ::read(fd, &value, 1);
    ::close(fd);
    if (count != 1) {
        return lease_switch::UNKNOWN;
    }
    return value == '0' ? lease_switch::OFF : lease_switch::ON;
}

// What a refused F_SETLEASE means. EINVAL is both a file system that grants
// no leases and a system whose leases are switched off: only the first lets
// the conversion go on without one.
lease_result refused_lease(int error) {
    switch (error) {
        // Open for writing somewhere: our own descriptor is read only.
        case EAGAIN: return lease_result::WRITER_AT_WORK;
        case EACCES: return lease_result::NOT_THE_OWNER;
        case EINVAL: break;
        default: errno = error; return lease_result::NOT_HAD;
    }
    switch (leases_switch()) {
        case lease_switch::ON: return lease_result::NONE_HERE;
        case lease_switch::OFF: return lease_result::SWITCHED_OFF;
        case lease_switch::UNKNOWN: break;
    }
    errno = error;
    return lease_result::NOT_HAD;
}

}  // namespace

lease_result take_read_lease(int fd, int& lease_descriptor, int& lease_entry) {
    lease_descriptor = -1;
    lease_entry = -1;
    switch (kind_of_file_system(fd)) {
        case file_system_kind::LEASES_SEE_EVERY_WRITER: break;
        case file_system_kind::LEASES_MISS_WRITERS: return lease_result::NONE_HERE;
        // Not knowing is no reason to go without.
        case file_system_kind::UNKNOWN: return lease_result::NOT_HAD;
    }
    install_lease_handler();
    int place = -1;
    for (int at = 0; at < LEASE_ENTRIES && place < 0; ++at) {
        int expected = -1;
        // -2 holds the place until the descriptor is known.
        if (leases[at].compare_exchange_strong(expected, -2)) {
            place = at;
        }
    }
    if (place < 0) {
        errno = ENOLCK;
        return lease_result::NOT_HAD;
    }
    int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        leases[place].store(-1);
        return lease_result::NOT_HAD;
    }
    leases[place].store(duplicate);
    if (::fcntl(duplicate, F_SETLEASE, F_RDLCK) != 0) {
        int error = errno;
        leases[place].store(-1);
        ::close(duplicate);
        return refused_lease(error);
    }
    lease_descriptor = duplicate;
    lease_entry = place;
    return lease_result::HELD;
}

bool lease_held(int lease_descriptor) {
    int lease = ::fcntl(lease_descriptor, F_GETLEASE);
    if (lease == F_RDLCK) {
        return true;
    }
    if (lease >= 0) {
        ::fcntl(lease_descriptor, F_SETLEASE, F_UNLCK);
    }
    return false;
}

int give_up_lease_keeping_descriptor(int& lease_descriptor, int& lease_entry) {
    if (lease_entry >= 0) {
        leases[lease_entry].store(-1);
        lease_entry = -1;
    }
    int kept = lease_descriptor;
    if (kept >= 0) {
        // Closing the last descriptor of the lease's open file description
        // would give it up too, but the reading stream may still be open.
        ::fcntl(kept, F_SETLEASE, F_UNLCK);
        lease_descriptor = -1;
    }
    return kept;
}

void give_up_lease(int& lease_descriptor, int& lease_entry) {
    int kept = give_up_lease_keeping_descriptor(lease_descriptor, lease_entry);
    if (kept >= 0) {
        ::close(kept);
    }
}

#else

lease_result take_read_lease(int, int& lease_descriptor, int& lease_entry) {
    lease_descriptor = -1;
    lease_entry = -1;
    return lease_result::NONE_HERE;
}

bool lease_held(int) {
    return false;
}

int give_up_lease_keeping_descriptor(int& lease_descriptor, int& lease_entry) {
    lease_descriptor = -1;
    lease_entry = -1;
    return -1;
}

void give_up_lease(int& lease_descriptor, int& lease_entry) {
    give_up_lease_keeping_descriptor(lease_descriptor, lease_entry);
}

#endif

}  // namespace texeol
