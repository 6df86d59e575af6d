// texeol run under strace, the one way the suite does it: to see the order
// of its calls (a log, read with strace_log.h), to make a call fail or wait
// (strace's -e inject=), or to hold texeol in a call while another program
// acts.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "run_texeol.h"

namespace texeol_test {

struct strace_plan {
    // Each given to strace's -e: trace=..., inject=... Every member has its
    // default, so that a plan may name only what it sets.
    std::vector<std::string> expressions = {};
    // What strace writes of the calls it traced: nothing; one log at
    // log_path, each line led by its thread's id; or a log of each thread's
    // own calls at log_path, a dot and the thread's id.
    enum logging { NO_LOG, ONE_LOG, A_LOG_PER_THREAD };
    logging log = NO_LOG;
    std::string log_path = {};
    bool descriptor_paths = false;    // -y: each descriptor shown with the path it reaches
    unsigned string_limit = 0;        // -s: how much of a string is shown, 0 for strace's own
    std::string tracee_preload = {};  // LD_PRELOAD for texeol alone, not for strace
};

// The plan of a run whose calls are read thread by thread: `expressions`,
// each thread's calls logged at `log_path` on their own (see
// read_thread_logs()), every descriptor shown with its path.
strace_plan logging_each_thread(std::vector<std::string> expressions, std::string log_path);

// Why nothing can be run under strace here, or "" when it can: the build
// of the suite found no strace.
std::string why_strace_cannot_run();

// `options` with strace, as `plan` says, put before texeol's command (and
// before the options' own wrapper, which it traces too): for run_texeol()
// and start_texeol(). A started run's pid is then strace's; tracee_of()
// gives the process it runs.
run_options under_strace(const strace_plan& plan, run_options options = {});

// The process strace runs: its one child, or -1.
pid_t tracee_of(pid_t tracer);

// Waits up to `seconds` until the process strace runs has stood stopped in
// one of the system calls `numbers` for 100 ms, as an injected delay holds
// it. False if it never did (the call never came).
bool wait_stopped_in(pid_t tracer, const std::vector<long>& numbers, double seconds);

}  // namespace texeol_test
