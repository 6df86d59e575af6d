// texeol run with the fault library preloaded (tests/fault_injection.cpp,
// over libfiu's POSIX preload): the plan of which calls fail, and the log
// of how often each failure point was reached and which call it failed.
#pragma once

#include <map>
#include <string>

#include "run_texeol.h"
#include "strace.h"

namespace texeol_test {

// The failure points the suites name most: libfiu's own, and two of the
// library's.
inline constexpr const char* OPEN = "posix/io/oc/open";
inline constexpr const char* CLOSE = "posix/io/oc/close";
inline constexpr const char* READ = "posix/io/rw/read";
inline constexpr const char* WRITE = "posix/io/rw/write";
inline constexpr const char* WRITE_REDUCED = "posix/io/rw/write/reduce";
inline constexpr const char* FSYNC = "posix/io/sync/fsync";
inline constexpr const char* MMAP = "extra/mmap";
// Where every allocation point's name begins.
inline constexpr const char* ALLOCATION_POINTS = "libc/mm/";

// What the log says of one failure point.
struct point_record {
    unsigned long calls = 0;
    unsigned long failed_call = 0;  // the first call failed, 0 for none
    bool failed_on_worker = false;  // that call came from a thread preparing files ahead
};
using fault_log = std::map<std::string, point_record>;

// `options` with the fault library preloaded into the run, failing calls
// as `plan` says (trace, once, from or random: see fault_injection.cpp),
// and writing its log to `log_path` when the run ends.
run_options with_faults(const std::string& plan, const std::string& log_path,
                        run_options options = {});

// The same for texeol under strace (see strace.h): the library is given to
// texeol alone, so that strace's own calls are neither failed nor counted.
run_options with_faults_under_strace(const std::string& plan, const std::string& log_path,
                                     strace_plan strace, run_options options = {});

// The log a run with faults left at `path`.
fault_log read_fault_log(const std::string& path);

// False under a sanitizer, whose allocator, preloaded first, stands before
// the library's allocation failure points: no allocation reaches them.
bool allocations_reach_the_failure_points();

}  // namespace texeol_test
