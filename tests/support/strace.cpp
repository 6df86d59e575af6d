/*
 * Turns a strace_plan into a command prefix, and watches a started process through /proc.
 * under_strace() starts nothing: it only returns changed options for the functions that run
 * texeol. wait_stopped_in() takes the pid of the strace so started, looks up its child with
 * tracee_of() and polls that child's state.
 */
#include "strace.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace texeol_test {

std::string why_strace_cannot_run() {
    return *STRACE_PROGRAM == '\0' ? "no strace was found when the suite was built" : "";
}

// The descriptor paths asked for here are what traced_call::descriptor_path() reads from the log.
strace_plan logging_each_thread(std::vector<std::string> expressions, std::string log_path) {
    strace_plan plan;
    plan.expressions = std::move(expressions);
    plan.log = strace_plan::A_LOG_PER_THREAD;
    plan.log_path = std::move(log_path);
    plan.descriptor_paths = true;
    return plan;
}

run_options under_strace(const strace_plan& plan, run_options options) {
    std::vector<std::string> strace = {STRACE_PROGRAM, "-qq"};
    // -f follows new threads and child processes into one output, while -ff gives each its own
    // file, named by its id. Without a log -f is still given, so that injections reach every
    // thread.
    switch (plan.log) {
        case strace_plan::NO_LOG: strace.insert(strace.end(), {"-f", "-o", "/dev/null"}); break;
        case strace_plan::ONE_LOG: strace.insert(strace.end(), {"-f", "-o", plan.log_path}); break;
        case strace_plan::A_LOG_PER_THREAD:
            strace.insert(strace.end(), {"-ff", "-o", plan.log_path});
            break;
    }
    if (plan.descriptor_paths) {
        strace.push_back("-y");
    }
    if (plan.string_limit != 0) {
        strace.insert(strace.end(), {"-s", std::to_string(plan.string_limit)});
    }
    // LeakSanitizer cannot work under ptrace: a texeol built with it leaves
    // its leak check out here.
    strace.insert(strace.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
    // Given to texeol alone: strace itself must not be failed or counted.
    if (!plan.tracee_preload.empty()) {
        strace.insert(strace.end(), {"-E", "LD_PRELOAD=" + plan.tracee_preload});
    }
    for (const std::string& expression : plan.expressions) {
        strace.insert(strace.end(), {"-e", expression});
    }
    // The old wrapper goes after strace's own options, so strace starts it and it starts texeol.
    strace.insert(strace.end(), options.wrapper.begin(), options.wrapper.end());
    options.wrapper = strace;
    return options;
}

pid_t tracee_of(pid_t tracer) {
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                           "/children");
    // Stays -1 if the file cannot be opened or is empty, as the stream then fails before it reads
    // a number.
    pid_t child = -1;
    children >> child;
    return child;
}

bool wait_stopped_in(pid_t tracer, const std::vector<long>& numbers, double seconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    auto stopped_since = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t tracee = tracee_of(tracer);
        long call = -1;
        char state = '?';
        if (tracee > 0) {
            std::ifstream("/proc/" + std::to_string(tracee) + "/syscall") >> call;
            std::ifstream stat("/proc/" + std::to_string(tracee) + "/stat");
            std::string skip;
            // The line reads like "4711 (texeol) t ...", so skipping two words reaches the state;
            // this needs a program name without blanks.
            stat >> skip >> skip >> state;
        }
        bool in_one = std::find(numbers.begin(), numbers.end(), call) != numbers.end();
        // 't' is a tracing stop. A traced call also stops briefly as it enters and leaves, so only
        // a stop seen for over 100 ms counts as held.
        if (in_one && state == 't') {
            auto now = std::chrono::steady_clock::now();
            // max() stands for "not stopped yet", so the minimum keeps the time of the first
            // sighting.
            stopped_since = std::min(stopped_since, now);
            if (now - stopped_since > std::chrono::milliseconds(100)) {
                return true;
            }
        } else {
            stopped_since = std::chrono::steady_clock::time_point::max();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace texeol_test
