/*
 * Cuts text into pieces, runs of bytes that stand as they are and the escapes between them, and
 * hands each to a callable. One loop serves the line-oriented escape and another the workflow
 * commands of GitHub's runner. The callable either appends to a string or writes to a sink, so
 * both forms of an escape share one loop and give the same text.
 */
#include "report/escapes.h"

#include <cstdio>

#include "platform/process/process.h"

namespace texeol {

namespace {

// Where a backslash in a name is the name's own byte and not a separator.
constexpr bool BACKSLASH_IS_A_NAME_BYTE = DIRECTORY_SEPARATOR != '\\';

bool needs_line_escape(char byte) {
    // Where char is signed, bytes of 0x80 and up are negative and would pass for control bytes
    // without this cast.
    auto value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F || (byte == '\\' && BACKSLASH_IS_A_NAME_BYTE);
}

// Hands `put` the text as a line writes it, in pieces: runs of bytes that
// stand as they are, and escapes.
template <typename sink>
void for_each_line_piece(std::string_view text, sink put) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::size_t run_start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char byte = text[at];
        if (!needs_line_escape(byte)) {
            continue;
        }
        put(text.substr(run_start, at - run_start));
        run_start = at + 1;
        // The second byte starts as the byte itself, which already completes the escape of a
        // backslash. The last two places are used by the hex form alone: 0x1B becomes "\x1b".
        char escape[4] = {'\\', byte, 0, 0};
        switch (byte) {
            case '\t': escape[1] = 't'; break;
            case '\n': escape[1] = 'n'; break;
            case '\r': escape[1] = 'r'; break;
            case '\\': break;
            default: {
                auto value = static_cast<unsigned char>(byte);
                escape[1] = 'x';
                escape[2] = HEX_DIGITS[value >> 4];
                escape[3] = HEX_DIGITS[value & 0xF];
                put(std::string_view(escape, 4));
                // Goes on with the loop over the text, past the two-byte write below the switch.
                continue;
            }
        }
        put(std::string_view(escape, 2));
    }
    // The rest after the last escape: the whole text if there was none. When the last byte was
    // escaped, run_start equals the size, for which substr() gives an empty piece and does not
    // throw.
    put(text.substr(run_start));
}

// The escape of one byte as the runner reads a workflow command, or null
// where the byte stands as it is.
const char* github_escape_of(char byte, bool property) {
    switch (byte) {
        // Escaped in messages too, or a name holding the text "%0A" would be read back as a line
        // feed. Colon and comma have a meaning only within the properties, where they would end
        // the value early.
        case '%': return "%25";
        case '\r': return "%0D";
        case '\n': return "%0A";
        case ':': return property ? "%3A" : nullptr;
        case ',': return property ? "%2C" : nullptr;
        default: return nullptr;
    }
}

template <typename sink>
void for_each_github_piece(std::string_view text, bool property, sink put) {
    std::size_t run_start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (const char* escape = github_escape_of(text[at], property)) {
            put(text.substr(run_start, at - run_start));
            put(std::string_view(escape));
            run_start = at + 1;
        }
    }
    put(text.substr(run_start));
}

// Takes a function that is itself given the receiver of the pieces, so either loop can fill the
// string.
template <typename pieces>
std::string joined(pieces for_each_piece) {
    std::string result;
    for_each_piece([&result](std::string_view piece) { result += piece; });
    return result;
}

}  // namespace

std::string escaped_for_line(std::string_view text) {
    return joined([text](auto put) { for_each_line_piece(text, put); });
}

void write_escaped_for_line(text_sink& out, std::string_view text) {
    for_each_line_piece(text, [&out](std::string_view piece) { out.write(piece); });
}

std::string github_property(std::string_view value) {
    return joined([value](auto put) { for_each_github_piece(value, true, put); });
}

std::string github_message(std::string_view text) {
    return joined([text](auto put) { for_each_github_piece(text, false, put); });
}

void write_github_property(text_sink& out, std::string_view value) {
    for_each_github_piece(value, true, [&out](std::string_view piece) { out.write(piece); });
}

void write_github_message(text_sink& out, std::string_view text) {
    for_each_github_piece(text, false, [&out](std::string_view piece) { out.write(piece); });
}

void write_number(text_sink& out, std::int64_t number) {
    // The longest number, the least 64-bit one, takes 20 characters with its sign, and the NUL
    // makes 21.
    char digits[24];
    int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number));
    out.write(std::string_view(digits, static_cast<std::size_t>(length)));
}

}  // namespace texeol
