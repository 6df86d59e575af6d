/*
 * Builds the options for a texeol run with the fault library preloaded, and reads back the log
 * that run leaves. The plan and the log's path travel in environment variables. The preload list
 * goes into the child's own environment or, under strace, into the strace plan for the traced
 * program.
 */
#include "fault_plans.h"

#include <fstream>

namespace texeol_test {

namespace {

// Where a run finds its plan and writes its log.
void give_plan(const std::string& plan, const std::string& log_path, run_options& options) {
    options.environment.push_back("FAULT_PLAN=" + plan);
    options.environment.push_back("FAULT_LOG=" + log_path);
}

}  // namespace

run_options with_faults(const std::string& plan, const std::string& log_path, run_options options) {
    // libfiu's preload breaks the sanitizer runtime's start unless that
    // runtime is preloaded first.
    options.environment.push_back("LD_PRELOAD=" + std::string(SANITIZER_RUNTIME) + " " +
                                  FAULT_INJECTION_LIBRARY + " " + FIU_POSIX_PRELOAD);
    give_plan(plan, log_path, options);
    return options;
}

run_options with_faults_under_strace(const std::string& plan, const std::string& log_path,
                                     strace_plan strace, run_options options) {
    strace.tracee_preload = std::string(FAULT_INJECTION_LIBRARY) + ":" + FIU_POSIX_PRELOAD;
    // An empty runtime path is left out, or the list would begin with a bare ':'.
    if (*SANITIZER_RUNTIME != '\0') {
        strace.tracee_preload = std::string(SANITIZER_RUNTIME) + ":" + strace.tracee_preload;
    }
    give_plan(plan, log_path, options);
    return under_strace(strace, options);
}

fault_log read_fault_log(const std::string& path) {
    fault_log log;
    std::ifstream lines(path);
    std::string name;
    point_record record;
    // Reading stops at the first line that does not fit; a log that cannot be opened gives an
    // empty map.
    while (lines >> name >> record.calls >> record.failed_call >> record.failed_on_worker) {
        log[name] = record;
    }
    return log;
}

bool allocations_reach_the_failure_points() {
    return std::string(SANITIZER_RUNTIME).empty();
}

}  // namespace texeol_test
