// One end-to-end case of a table: files laid out in a fresh directory,
// texeol run there, and everything it printed and left compared exactly.
#pragma once

#include <string>
#include <vector>

#include "scratch_directory.h"

namespace texeol_test {

struct e2e_case {
    const char* title;
    file_set files;
    std::vector<std::string> arguments;
    std::string output;  // as the POSIX build prints it (see as_printed())
    int status;
    file_set files_after;  // the whole directory afterwards; empty: as before
};

// Runs the case, reporting every difference as a test failure.
void expect_case(const e2e_case& c);

}  // namespace texeol_test
