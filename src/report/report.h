// Messages of the run and the state of the pass in progress.
#pragma once

#include <cstdint>

namespace texeol {

constexpr int MESSAGE_LIMIT = 8;

struct pass_context_type {
    const char* file_name = "";
    std::int64_t line_number = 1;
    std::int64_t message_count = 0;
};

extern pass_context_type pass_context;

// Starts a pass over the current file: line 1, no diagnostics yet.
void start_pass();

// Prints one message to standard output. The format is always one of the
// program's own literals; file names only ever arrive as arguments.
[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);

// Prints a per-line diagnostic, `text` after the file name and the line
// number in parentheses and a TAB, under the per-pass limit: without -p the
// first eight of a pass, then one notice in place of the ninth, then nothing.
void report_diagnostic(const char* text);

}  // namespace texeol
