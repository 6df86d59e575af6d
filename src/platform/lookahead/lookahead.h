// What a thread that prepares files ahead of their turn may take and touch:
// descriptors within the process's limit, regular files alone, and no access
// time of a file that the run may never reach.
#pragma once

#include <atomic>
#include <cstddef>

namespace texeol {

// What stops the work of a file prepared ahead of its turn: its streams'
// reads and writes fail (ECANCELED) between one call into the system and
// the next, once the token or the one it was made under is cancelled. The
// run has one, which a fatal error cancels; each file ahead has its own
// beneath it, which its worker cancels when the file is to be prepared
// again in its turn.
class cancel_token {
  public:
    explicit cancel_token(const cancel_token* parent = nullptr) : parent_(parent) {}
    cancel_token(const cancel_token&) = delete;
    cancel_token& operator=(const cancel_token&) = delete;

    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const {
        return cancelled_.load(std::memory_order_relaxed) ||
               (parent_ != nullptr && parent_->cancelled());
    }

  private:
    std::atomic<bool> cancelled_{false};
    const cancel_token* parent_;
};

// How many more descriptors the process may open, counted up to `wanted`:
// the numbers below the soft limit (ulimit -Sn, which every open meets) that
// no descriptor holds, those inherited from the parent included. `wanted`
// where the platform prepares no files ahead.
std::size_t free_descriptors(std::size_t wanted);

// Whether `name` is a regular file, looked up without opening it, so that no
// FIFO is read and no device is woken. With `follow_link` false a symbolic
// link is no regular file.
bool names_regular_file(const char* name, bool follow_link);

}  // namespace texeol
