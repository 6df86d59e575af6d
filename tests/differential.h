// Runs the check and the transforms over the same input by every bulk path
// the machine can run, and compares everything each one printed, found and
// wrote with the byte-at-a-time reference. Shared by the differential tests
// and the fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processor.h"

namespace texeol_test {

enum class pass_kind { CHECK, TO_DOS, TO_UNIX };

// All that one pass shows: its messages (every diagnostic printed, as
// with -p), what it found or wrote, and where its counts ended.
struct pass_outcome {
    std::string messages;
    std::string output;  // the transforms' output bytes
    int end = -1;        // the check's scan_end
    int saw_crlf = 0;
    int saw_lf = 0;
    int saw_inner_eof_mark = 0;
    std::int64_t line_number = 0;
    std::int64_t message_count = 0;
    bool operator==(const pass_outcome&) const = default;
};

// The bulk paths this build and processor can run, the reference first.
std::vector<texeol::bulk_path> runnable_paths();
const char* path_name(texeol::bulk_path path);
// Prints the names of the paths compared, so that a test log shows which
// kernels the machine ran ("bulk paths compared: bytes words NEON").
void print_compared_paths();

// One pass over the file `input_path` by `path`; a transform writes to
// `output_path`. Leaves the chosen path as it found it.
pass_outcome run_pass(pass_kind kind, texeol::bulk_path path, const std::string& input_path,
                      const std::string& output_path, int append_eof_mark);

// Writes `input` into `directory` and runs each pass of `kinds` by every
// path. Empty when all agree with the reference, else what differed, and where.
std::string compare_bulk_paths(const std::string& input, const std::string& directory,
                               const std::vector<pass_kind>& kinds);

// Random text from a seed, weighted towards CR, LF, ^Z and NUL and towards
// the positions around buffer boundaries and every vector width.
std::string random_text(std::uint64_t seed);

}  // namespace texeol_test
