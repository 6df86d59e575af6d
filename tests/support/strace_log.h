// Reading what strace logged of a run (see strace.h): each call with its
// name, arguments and result, in the order strace wrote them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace texeol_test {

// One system call from a log: where it started and where it ended, among
// the log's lines (the same line unless another thread's call came between).
struct traced_call {
    long thread = 0;  // its thread's id, in a log of every thread; 0 in a thread's own
    std::string name;
    std::string first_argument;        // as logged: "7", or "7</a/b.tex>" with -y
    std::vector<std::string> strings;  // its quoted arguments, still escaped
    std::string line;                  // whole, a call resumed after another's joined up
    long result = 0;
    std::size_t start = 0;
    std::size_t end = 0;

    // The path strace -y gives its first descriptor, "" without.
    std::string descriptor_path() const;
};

// The calls of a log, in the order they started.
std::vector<traced_call> read_trace(const std::string& text);

// The calls of each thread of a run, from the logs strace wrote of each
// thread at `log_path` (strace_plan::A_LOG_PER_THREAD), in no given order.
std::vector<std::vector<traced_call>> read_thread_logs(const std::string& log_path);

}  // namespace texeol_test
