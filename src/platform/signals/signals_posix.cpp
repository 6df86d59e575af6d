/*
 * Installs an action for, or blocks and unblocks, the signals in HANDLED_SIGNALS that an entry's
 * fields pick out; mask changes go through pthread_sigmask(), so they touch the calling thread
 * alone.
 */
#include "platform/signals/signals.h"

#include <pthread.h>

#include "platform/signals/interrupts.h"

namespace texeol {

namespace {

template <typename Chosen>
sigset_t signals_where(Chosen chosen) {
    sigset_t set;
    sigemptyset(&set);
    for (const handled_signal& entry : HANDLED_SIGNALS) {
        if (chosen(entry)) {
            sigaddset(&set, entry.number);
        }
    }
    return set;
}

bool ignored_at_start(int signal_number) {
    struct sigaction current;
    // With a null new action this only asks; a query that fails counts as not ignored.
    return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

bool install_signal_handlers(signal_job job, const struct sigaction& action,
                             struct sigaction* before) {
    bool all_installed = true;
    for (const handled_signal& entry : HANDLED_SIGNALS) {
        if (entry.job != job) {
            continue;
        }
        if (job == signal_job::REMOVE_TEMPORARY_FILES && ignored_at_start(entry.number)) {
            // Ignored when we were started (nohup, or a caller's choice).
            continue;
        }
        // A failure does not end the loop: the job's other signals are still tried.
        if (::sigaction(entry.number, &action, before) != 0) {
            all_installed = false;
        }
    }
    return all_installed;
}

void unblock_signals(signal_job job) {
    sigset_t chosen =
        signals_where([job](const handled_signal& entry) { return entry.job == job; });
    ::pthread_sigmask(SIG_UNBLOCK, &chosen, nullptr);
}

// previous_ keeps the thread's whole mask, and the destructor puts that back instead of
// unblocking, so a signal blocked beforehand stays blocked. Both must run on the same thread.
cleanup_signals_blocked::cleanup_signals_blocked() {
    sigset_t held =
        signals_where([](const handled_signal& entry) { return entry.held_while_naming; });
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

cleanup_signals_blocked::~cleanup_signals_blocked() {
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

// To be called on the worker itself, as nothing here undoes it: a signal sent to the process then
// goes to a thread that has it unblocked.
void leave_interrupts_to_the_main_thread() {
    sigset_t interrupts =
        signals_where([](const handled_signal& entry) { return entry.left_to_main_thread; });
    ::pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
}

}  // namespace texeol
