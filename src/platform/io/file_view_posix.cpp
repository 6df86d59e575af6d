// Windows of a file read in place, and the bus error handler that keeps a
// file cut short under a window from ending the process.
//
// A window's page that has no file under it any more (another program cut
// the file short) or that the system cannot read raises SIGBUS when it is
// touched. The handler looks the address up in a table of the windows in
// use, maps zeros over the rest of that window so that the touch succeeds
// when the handler returns, and marks the window; the stream asks before it
// trusts the bytes it read. A bus error anywhere else goes on to the handler
// that was there before, or ends the process as it would have.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/io/byte_stream.h"
#include "platform/io/handles.h"
#include "platform/signals/signals.h"

namespace texeol {

namespace {

// One entry per stream reading in place at once: workers and the main
// thread. A stream that finds none free copies instead.
constexpr int VIEW_SLOTS = 64;

struct view_slot {
    std::atomic<bool> taken{false};
    // The window mapped: length 0 while it changes, so that the handler
    // never pairs one window's start with another's length.
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> lost_bytes{false};
};

view_slot view_slots[VIEW_SLOTS];
struct sigaction action_before;

std::size_t page_size() {
    static const std::size_t size = [] {
        long found = ::sysconf(_SC_PAGESIZE);
        return found > 0 ? static_cast<std::size_t>(found) : std::size_t{4096};
    }();
    return size;
}

// The page size, read once before the handler can run, so that the handler
// calls nothing to learn it.
std::size_t handler_page_size = 4096;

void pass_on_bus_error(int number, siginfo_t* info, void* context) {
    if ((action_before.sa_flags & SA_SIGINFO) != 0) {
        action_before.sa_sigaction(number, info, context);
        return;
    }
    if (action_before.sa_handler != SIG_DFL && action_before.sa_handler != SIG_IGN) {
        action_before.sa_handler(number);
        return;
    }
    // The default action: a fault comes back as the handler returns and
    // ends the process then; a signal sent by someone is sent again.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGBUS, &default_action, nullptr);
    if (info->si_code <= 0) {
        // raise() fails only for a number that is no signal.
        (void)::raise(SIGBUS);
    }
}

void on_bus_error(int number, siginfo_t* info, void* context) {
    auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (view_slot& slot : view_slots) {
        std::size_t length = slot.length.load(std::memory_order_acquire);
        std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (length == 0 || address - start >= length) {
            continue;
        }
        std::uintptr_t page = address & ~(handler_page_size - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), start + length - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) {
            break;
        }
        slot.lost_bytes.store(true, std::memory_order_release);
        return;
    }
    pass_on_bus_error(number, info, context);
}

bool bus_errors_caught() {
    static const bool caught = [] {
        handler_page_size = page_size();
        struct sigaction action = {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return install_signal_handlers(signal_job::CATCH_BUS_ERRORS, action, &action_before);
    }();
    return caught;
}

int take_slot() {
    for (int slot = 0; slot < VIEW_SLOTS; ++slot) {
        bool free = false;
        if (view_slots[slot].taken.compare_exchange_strong(free, true)) {
            return slot;
        }
    }
    return -1;
}

void unmap_window(file_view& view) {
    if (view.bytes == nullptr) {
        return;
    }
    view_slot& slot = view_slots[view.slot];
    slot.length.store(0, std::memory_order_release);
    slot.start.store(0, std::memory_order_release);
    slot.lost_bytes.store(false, std::memory_order_relaxed);
    ::munmap(const_cast<unsigned char*>(view.bytes), view.length);
    view.bytes = nullptr;
    view.length = 0;
}

}  // namespace

std::size_t read_in_place_granularity() {
    return page_size();
}

std::int64_t size_to_read_in_place(std::intptr_t handle) {
    struct stat status;
    if (::fstat(static_cast<int>(handle), &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

bool open_view(file_view& view, std::size_t window) {
    if (window == 0 || window % page_size() != 0 || !bus_errors_caught()) {
        return false;
    }
    view.slot = take_slot();
    view.window = window;
    return view.slot >= 0;
}

bool map_window(std::intptr_t handle, std::int64_t offset, std::size_t length, file_view& view) {
    // A new window at an address of the system's choosing, the old one
    // unmapped after it: a failed mapping over the old window's addresses
    // could have given them up to anyone.
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(handle),
                          static_cast<off_t>(offset));
    unmap_window(view);
    if (mapped == MAP_FAILED) {
        return false;
    }
    view.bytes = static_cast<const unsigned char*>(mapped);
    view.length = length;
    view_slot& slot = view_slots[view.slot];
    slot.start.store(reinterpret_cast<std::uintptr_t>(mapped), std::memory_order_release);
    slot.length.store(length, std::memory_order_release);
    return true;
}

bool window_held(std::intptr_t handle, file_view& view, std::int64_t up_to, std::int64_t& size) {
    bool lost = view_slots[view.slot].lost_bytes.load(std::memory_order_acquire);
    struct stat status;
    if (::fstat(static_cast<int>(handle), &status) != 0) {
        // Bytes that cannot be vouched for are not taken: the look's own
        // error number says why.
        size = -1;
        return false;
    }
    size = static_cast<std::int64_t>(status.st_size);
    if (size < up_to) {
        errno = ENODATA;
        return false;
    }
    if (lost) {
        errno = EIO;
        return false;
    }
    return true;
}

void close_view(file_view& view) {
    if (view.slot < 0) {
        return;
    }
    unmap_window(view);
    view_slots[view.slot].taken.store(false, std::memory_order_release);
    view.slot = -1;
}

}  // namespace texeol
