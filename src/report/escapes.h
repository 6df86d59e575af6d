// Text from outside the program (a file name, an option, the system's text
// of an error) as the formats read by other programs must write it, so
// that no name can end a line or forge the next. Each comes as a string
// and, for the reporters, written straight to a sink in pieces, taking no
// memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/format_writer.h"

namespace texeol {

// A line-oriented format's escape: each byte below 0x20, and DEL, as an
// escape ("\t", "\n", "\r", else "\x" and two hex digits); and, where names
// can hold such bytes (POSIX), a backslash as "\\", so that an escape is
// never a name's own text. Windows names hold none of them, and keep their
// '\' separators. Bytes 0x80 and up stay as they are.
std::string escaped_for_line(std::string_view text);
void write_escaped_for_line(text_sink& out, std::string_view text);

// Text as GitHub's runner reads it in a workflow command: in a property
// value (file=...), or in the message.
std::string github_property(std::string_view value);
std::string github_message(std::string_view text);
void write_github_property(text_sink& out, std::string_view value);
void write_github_message(text_sink& out, std::string_view text);

// A number in decimal.
void write_number(text_sink& out, std::int64_t number);

}  // namespace texeol
