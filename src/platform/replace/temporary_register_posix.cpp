#include "platform/replace/temporary_register.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/signals/signals.h"

namespace texeol {

namespace {

enum entry_state : int { RELEASED, UNNAMED, CREATING, NAMED, REMOVING };

// Where the signal handler can reach it without allocating or locking: a
// directory held open and a short name of fixed length.
struct entry {
    std::atomic<int> state{RELEASED};
    int directory = -1;
    char name[TEMPORARY_NAME_SIZE] = {};
};

entry entries[TEMPORARY_ENTRIES];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the entries");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");

// Set by the handler before it looks at any entry; from then on no name is
// registered. Every access is sequentially consistent: either the handler
// sees an entry creating, or its owner sees the flag and makes no file.
std::atomic<bool> removing_on_signal{false};

// A file being made by a worker thread is waited for, up to two seconds, a
// millisecond at a time: openat() and linkat() take microseconds on a local
// disk and seldom more than a round trip on a network one.
void wait_while_creating(entry& slot) {
    const struct timespec millisecond = {0, 1000000};
    for (int waited = 0; waited < 2000 && slot.state.load() == CREATING; ++waited) {
        ::nanosleep(&millisecond, nullptr);
    }
}

extern "C" void remove_temporaries_and_die(int signal_number) {
    int saved_errno = errno;
    removing_on_signal.store(true);
    for (entry& slot : entries) {
        wait_while_creating(slot);
        int expected = NAMED;
        if (slot.state.compare_exchange_strong(expected, REMOVING)) {
            ::unlinkat(slot.directory, slot.name, 0);
        }
    }
    errno = saved_errno;
    // SA_RESETHAND has put back the default action: once this handler
    // returns, the raised signal ends the process as it would have. raise()
    // fails only for a number that is no signal, and this one was just
    // delivered.
    (void)::raise(signal_number);
}

}  // namespace

// Once; every worker making its first temporary file waits until the
// handlers stand.
void install_cleanup_handlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_temporaries_and_die;
        // Linux defines SA_RESETHAND as 0x80000000, the sign bit of the int
        // sa_flags: the conversion keeps every bit, which C++20 guarantees.
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigfillset(&action.sa_mask);
        // A signal number the system does not know is the one way this
        // fails, and every number in the table is the system's own.
        (void)install_signal_handlers(signal_job::REMOVE_TEMPORARY_FILES, action);
    });
}

int claim_entry() {
    for (int slot = 0; slot < TEMPORARY_ENTRIES; ++slot) {
        int expected = RELEASED;
        if (entries[slot].state.compare_exchange_strong(expected, UNNAMED)) {
            return slot;
        }
    }
    return -1;
}

bool register_name(int slot, int directory, const char* name) {
    entry& claimed = entries[slot];
    claimed.directory = directory;
    std::memcpy(claimed.name, name, TEMPORARY_NAME_SIZE);
    claimed.state.store(CREATING);
    if (removing_on_signal.load()) {
        claimed.state.store(UNNAMED);
        return false;
    }
    return true;
}

void created(int slot, bool made) {
    entries[slot].state.store(made ? NAMED : UNNAMED);
}

void forget_name(int slot) {
    int expected = NAMED;
    // Taken by the handler (removing) it stays so: the process is ending.
    entries[slot].state.compare_exchange_strong(expected, UNNAMED);
}

void release_entry(int& slot) {
    if (slot >= 0) {
        // Taken by the handler (removing) it stays so: the process is
        // ending. Named still, its file was left where it is on purpose.
        for (int expected : {UNNAMED, NAMED}) {
            if (entries[slot].state.compare_exchange_strong(expected, RELEASED)) {
                break;
            }
        }
        slot = -1;
    }
}

}  // namespace texeol
