// The Windows start-up's part: the command line split into arguments and
// its wildcard patterns expanded, as the shell does on POSIX.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/process/text_win32.h"

namespace texeol {

namespace {

bool is_blank(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r';
}

// One argument of the command line as typed, its quotes and escapes taken
// out.
struct typed_argument {
    std::string text;
    bool quoted = false;
    bool escaped_quote = false;
};

// Copies the character at `cursor` (two bytes for a double-byte one) and
// returns the position after it.
const char* copy_character(const char* cursor, std::string& text) {
    if (is_lead_byte(cursor)) {
        text += *cursor++;
    }
    text += *cursor++;
    return cursor;
}

// Reads one argument starting at a non-blank byte: a double quote opens a
// quoted one, running to the next quote or the end of the line; an
// unquoted one ends at a blank or at a quote, which is dropped. \" stands
// for a quote, in or out of quotes; any other backslash is itself.
const char* read_argument(const char* cursor, typed_argument& argument) {
    argument.quoted = *cursor == '"';
    if (argument.quoted) {
        ++cursor;
    }
    while (*cursor != '\0') {
        if (cursor[0] == '\\' && cursor[1] == '"') {
            argument.text += '"';
            argument.escaped_quote = true;
            cursor += 2;
        } else if (*cursor == '"') {
            return cursor + 1;
        } else if (!argument.quoted && is_blank(*cursor)) {
            return cursor;
        } else {
            cursor = copy_character(cursor, argument.text);
        }
    }
    return cursor;
}

const char* skip_program_name(const char* cursor) {
    if (*cursor == '"') {
        const char* end = std::strchr(cursor + 1, '"');
        return end == nullptr ? cursor + std::strlen(cursor) : end + 1;
    }
    while (*cursor != '\0' && !is_blank(*cursor)) {
        ++cursor;
    }
    return cursor;
}

std::vector<typed_argument> split_command_tail(const char* cursor) {
    std::vector<typed_argument> arguments;
    for (;;) {
        while (is_blank(*cursor)) {
            ++cursor;
        }
        if (*cursor == '\0') {
            return arguments;
        }
        typed_argument argument;
        cursor = read_argument(cursor, argument);
        arguments.push_back(argument);
    }
}

bool is_wildcard_pattern(const typed_argument& argument) {
    return !argument.quoted && !argument.escaped_quote &&
           argument.text.find_first_of("*?") != std::string::npos;
}

// The pattern's text up to and including its last '\', '/' or ':'.
std::string directory_of_pattern(const std::string& pattern) {
    std::size_t length = 0;
    for (const char* byte = pattern.c_str(); *byte != '\0'; ++byte) {
        if (is_lead_byte(byte)) {
            ++byte;
        } else if (is_separator(*byte) || *byte == ':') {
            length = static_cast<std::size_t>(byte - pattern.c_str()) + 1;
        }
    }
    return pattern.substr(0, length);
}

// The ordinary files that match the pattern, read-only ones included, in
// the order the directory search gives them; the pattern itself when none
// matches.
void expand_pattern(const std::string& pattern, std::vector<std::string>& expanded) {
    constexpr DWORD NEVER_MATCHING = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    std::size_t first = expanded.size();
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        std::string directory = directory_of_pattern(pattern);
        do {
            if ((found.dwFileAttributes & NEVER_MATCHING) == 0) {
                expanded.push_back(directory + found.cFileName);
            }
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    if (expanded.size() == first) {
        expanded.push_back(pattern);
    }
}

}  // namespace

void receive_arguments(int& argument_count, char**& argument_vector) {
    static std::vector<std::string> arguments;
    static std::vector<char*> vector;
    char program_path[MAX_PATH + 1];
    DWORD length = ::GetModuleFileNameA(nullptr, program_path, sizeof program_path);
    arguments.push_back(length > 0 && length < sizeof program_path ? program_path : "texeol");
    for (const typed_argument& argument :
         split_command_tail(skip_program_name(::GetCommandLineA()))) {
        if (is_wildcard_pattern(argument)) {
            expand_pattern(argument.text, arguments);
        } else {
            arguments.push_back(argument.text);
        }
    }
    vector.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        vector.push_back(argument.data());
    }
    vector.push_back(nullptr);
    argument_count = static_cast<int>(arguments.size());
    argument_vector = vector.data();
}

}  // namespace texeol
