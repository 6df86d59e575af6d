// The signals texeol handles, in one table (POSIX). Internal to src/platform.
//
// Every use of a signal reads the table: which handler a job installs on
// which signals, which signals are held back while a temporary file is
// named, renamed or removed, and which ones the worker threads leave to the
// main thread. A signal added to the table, or taken out, changes all three.
#pragma once

#include <signal.h>

namespace texeol {

// What a signal's handler is there for.
enum class signal_job {
    // Removes the run's named temporary files, then ends the process as the
    // signal would have. A signal ignored when texeol started stays ignored.
    REMOVE_TEMPORARY_FILES,
    // Gives up the read leases another program is breaking; the run goes on.
    GIVE_UP_BROKEN_LEASES,
    // Keeps a file cut short under a window read in place from ending the
    // process; any other bus error goes on as it would have.
    CATCH_BUS_ERRORS,
};

struct handled_signal {
    int number;
    signal_job job;
    // Blocked while a temporary file is named, renamed or removed, so that
    // its handler never finds the register in the middle of a change.
    bool held_while_naming;
    // Sent to the process from outside (a terminal, kill), so that any
    // thread may take it: a worker blocks it, and the main thread, which
    // makes no file while it waits, takes it. The signals a call raises in
    // the thread that made it (SIGPIPE, SIGXFSZ, SIGBUS) stay unblocked, or
    // they would end the process without their handler.
    bool left_to_main_thread;
};

inline constexpr handled_signal HANDLED_SIGNALS[] = {
    {SIGHUP, signal_job::REMOVE_TEMPORARY_FILES, true, true},
    {SIGINT, signal_job::REMOVE_TEMPORARY_FILES, true, true},
    {SIGQUIT, signal_job::REMOVE_TEMPORARY_FILES, true, true},
    {SIGTERM, signal_job::REMOVE_TEMPORARY_FILES, true, true},
    {SIGPIPE, signal_job::REMOVE_TEMPORARY_FILES, true, false},
    {SIGXFSZ, signal_job::REMOVE_TEMPORARY_FILES, true, false},
    {SIGIO, signal_job::GIVE_UP_BROKEN_LEASES, false, false},
    {SIGBUS, signal_job::CATCH_BUS_ERRORS, false, false},
};

// Installs `action` on every signal of the table whose job is `job`. A
// signal that removes the
// temporary files and was ignored at start keeps being ignored. `before`,
// when given, receives the action the job's signal had (for a handler that
// passes on what is not its own; the job must then have one signal). False
// if the system refused an installation.
bool install_signal_handlers(signal_job job, const struct sigaction& action,
                             struct sigaction* before = nullptr);

// Unblocks, in this thread, the signals of the table whose job is `job`
// (one its caller blocked would otherwise wait until the thread ends).
void unblock_signals(signal_job job);

// Blocks the signals of the table held while naming, in this thread, for
// its lifetime.
class cleanup_signals_blocked {
  public:
    cleanup_signals_blocked();
    ~cleanup_signals_blocked();
    cleanup_signals_blocked(const cleanup_signals_blocked&) = delete;
    cleanup_signals_blocked& operator=(const cleanup_signals_blocked&) = delete;

  private:
    sigset_t previous_;
};

}  // namespace texeol
