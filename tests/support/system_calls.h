// What the harness's own files share of the system's calls: a failure that
// stops the test with the system's reason, and a descriptor read to its end.
#pragma once

#include <string>

namespace texeol_test {

// Throws, naming `what` and the reason errno gives.
[[noreturn]] void fail_with_reason(const std::string& what);

// Every byte the descriptor gives until its end (or an error), read again
// after an interruption.
std::string read_to_end(int fd);

}  // namespace texeol_test
