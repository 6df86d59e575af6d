// Messages of the run and the state of the pass in progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace texeol {

constexpr int MESSAGE_LIMIT = 8;

struct pass_context_type {
    const char* file_name = "";
    std::int64_t line_number = 1;
    std::int64_t message_count = 0;
};

// Each thread has its own: a file prepared ahead by a worker has its pass
// while the main thread reports on another.
extern thread_local constinit pass_context_type pass_context;

// Starts a pass over the current file: line 1, no diagnostics yet.
void start_pass();

// The messages of a file prepared ahead, kept until its turn comes. Once
// the kept text would pass `limit`, make_room() decides: it may let the
// messages go out as they come (`passing_on`, having written what was kept)
// or have them dropped (`dropping`).
class message_buffer {
  public:
    virtual ~message_buffer() = default;
    virtual void make_room() { dropping = true; }

    std::string text;
    std::size_t limit = static_cast<std::size_t>(-1);
    bool passing_on = false;
    bool dropping = false;
};

// Sends this thread's messages into `buffer` from now on, or to standard
// output again for nullptr.
void send_messages_to(message_buffer* buffer);

// Prints one message to standard output (or this thread's buffer). The format is always one of the
// program's own literals; file names only ever arrive as arguments.
[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);

// Prints a per-line diagnostic, `text` after the file name and the line
// number in parentheses and a TAB, under the per-pass limit: without -p the
// first eight of a pass, then one notice in place of the ninth, then nothing.
void report_diagnostic(const char* text);

}  // namespace texeol
