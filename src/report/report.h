// Messages of the run and the state of the pass in progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/run_settings.h"

namespace texeol {

constexpr int MESSAGE_LIMIT = 8;

struct pass_context_type {
    const char* file_name = "";
    std::int64_t line_number = 1;
    std::int64_t message_count = 0;
    // The offset in the file of the current line's first byte, just past
    // the last LF read, for the column of a finding; the bulk paths keep it
    // only where columns are printed.
    std::int64_t line_start = 0;
    // In the gnu and github formats: whether this pass reports its findings
    // (a conversion after a check repeats none), and as errors or warnings.
    bool reports_findings = false;
    bool findings_are_errors = false;
};

// Each thread has its own: a file prepared ahead by a worker has its pass
// while the main thread reports on another.
extern thread_local constinit pass_context_type pass_context;

// Starts a pass over the current file: line 1, no diagnostics yet, no
// findings reported until the pass says so.
void start_pass();

// Where a byte stands: its line, and its 1-based place in it in bytes.
struct text_place {
    std::int64_t line = 0;
    std::int64_t column = 0;
    bool operator==(const text_place&) const = default;
};

// The place of the byte at file offset `offset` in the current line.
inline text_place place_of(std::int64_t offset) {
    return {pass_context.line_number, offset - pass_context.line_start + 1};
}

// An LF has just been read: the next line starts at `offset`.
inline void note_line_start(std::int64_t offset) {
    pass_context.line_start = offset;
}

// Bytes [0, count) of the file from `offset` on were passed over in bulk
// and held at least one LF: the current line starts after the last of them.
// Costs a search back over one line, once a run, so columns cost the bulk
// paths nothing per byte.
void note_line_starts(const unsigned char* bytes, std::size_t count, std::int64_t offset);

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

// A solo CR or a ^Z at file offset `offset`, under the same limit. The text
// format prints `classic` through report_diagnostic() (nothing when null);
// the other formats print `finding` at its place, when this pass reports
// findings and there is one.
void report_control_byte(const char* classic, const char* finding, std::int64_t offset);

// Whether this pass reports its findings in the gnu or github format.
bool reports_findings();

// A finding on the file as a whole, never limited; nothing in the text
// format, where the classification line says it.
void report_file_finding(text_place place, const char* text);

// The end of a pass: in the gnu and github formats, how many control-byte
// findings the limit left out, if it left out any.
void report_end_of_pass();

// A note on the current file; nothing in the text format.
void report_note(const char* text);

// The new text has taken the file's place: "done." or a note.
void report_converted(const char* name, conversion_target target);

// A fatal error on file `name`, in the gnu or github format.
void report_fatal_error(const char* name, const char* reason);

// Force mode without a direction, which ends the run.
void report_force_without_direction();

// The run itself, not a file's work, found no memory (the system's text for
// ENOMEM after "texeol: " in the text format, a run error in the others).
void report_run_out_of_memory();

// After the last file, when --require was given: how many of the checked
// files were not clean text of the required convention (gnu and github).
void report_run_summary(std::int64_t not_clean, std::int64_t checked, text_convention required);

// Text from outside the program (a file name, an option) as a line may
// hold it where the line is read by another program: each byte below 0x20,
// and DEL, as an escape ("\t", "\n", "\r", else "\x" and two hex digits),
// so that no name can end a line or forge the next; and, where names can
// hold such bytes (POSIX), a backslash as "\\", so that an escape is never
// a name's own text. Windows names hold none of them, and keep their '\'
// separators. Bytes 0x80 and up stay as they are.
std::string escaped_for_line(std::string_view text);

// An option as its message echoes it: as given in the text format, whose
// messages are the classic ones; escaped as above in the other formats.
std::string option_as_echoed(std::string_view option);

// A file name or message as GitHub's runner reads it in a workflow
// command: in a property value (file=...) or in the message.
std::string github_property(const std::string& value);
std::string github_message(const std::string& text);

}  // namespace texeol
