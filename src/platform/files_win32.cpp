#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/handles.h"

namespace texeol {

namespace {

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t handle_value(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// Under a double-byte ANSI code page (932, Shift-JIS) a lead byte and the
// byte after it are one character: a '\' in second place is part of that
// character, not a separator or an escape. The system knows which bytes
// lead in the code page in use, so other code pages are never misread.
bool is_lead_byte(const char* byte) {
    return byte[1] != '\0' && ::IsDBCSLeadByte(static_cast<BYTE>(*byte)) != 0;
}

bool is_separator(char byte) {
    return byte == '\\' || byte == '/';
}

}  // namespace

std::ptrdiff_t read_handle(std::intptr_t handle, unsigned char* buffer, std::size_t capacity) {
    DWORD count = 0;
    if (!::ReadFile(handle_of(handle), buffer, static_cast<DWORD>(capacity), &count, nullptr)) {
        // A pipe whose writer has gone is at its end, not broken.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<std::ptrdiff_t>(count);
}

bool write_handle(std::intptr_t handle, const unsigned char* buffer, std::size_t length) {
    while (length > 0) {
        DWORD count = 0;
        if (!::WriteFile(handle_of(handle), buffer, static_cast<DWORD>(length), &count, nullptr) ||
            count == 0) {
            return false;
        }
        buffer += count;
        length -= count;
    }
    return true;
}

bool sync_handle(std::intptr_t handle) {
    return ::FlushFileBuffers(handle_of(handle)) != 0;
}

bool close_handle(std::intptr_t handle) {
    return ::CloseHandle(handle_of(handle)) != 0;
}

namespace {

// Binary handles, so nothing between the file and the stream translates a
// byte. Others may go on reading, writing and renaming the file meanwhile,
// as they may on POSIX.
HANDLE open_for_reading(const char* path) {
    return ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool is_directory(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION facts;
    return !::GetFileInformationByHandle(handle, &facts) ||
           (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

open_result open_for_checking(const char* path, byte_stream& stream) {
    HANDLE handle = open_for_reading(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return open_result::CANNOT_OPEN;
    }
    if (::GetFileType(handle) == FILE_TYPE_DISK && is_directory(handle)) {
        ::CloseHandle(handle);
        return open_result::CANNOT_OPEN;
    }
    stream_access::attach(stream, handle_value(handle), false, false);
    return open_result::OPENED;
}

bool create_for_writing(const char* path, byte_stream& stream) {
    HANDLE handle = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    stream_access::attach(stream, handle_value(handle), true, false);
    return true;
}

// ---- Replacing a file ----------------------------------------------------

namespace {

// FILETIME counts 100-nanosecond ticks from 1601; replaced_file keeps
// seconds and nanoseconds from 1970. The conversion loses nothing.
constexpr std::int64_t TICKS_PER_SECOND = 10000000;
constexpr std::int64_t SECONDS_FROM_1601_TO_1970 = 11644473600;

void store_file_time(const FILETIME& time, std::int64_t& seconds, std::int64_t& nanoseconds) {
    std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    seconds = ticks / TICKS_PER_SECOND - SECONDS_FROM_1601_TO_1970;
    nanoseconds = ticks % TICKS_PER_SECOND * 100;
}

FILETIME file_time_of(std::int64_t seconds, std::int64_t nanoseconds) {
    std::uint64_t ticks = static_cast<std::uint64_t>(
        (seconds + SECONDS_FROM_1601_TO_1970) * TICKS_PER_SECOND + nanoseconds / 100);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

constexpr char TEMPORARY_PREFIX[] = "texeol-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";
constexpr int TEMPORARY_RANDOM_LENGTH = 6;

// The temporary file of the conversion in progress, where the console's
// interrupt handler, which runs in a thread of its own, can find it. The
// lock keeps the handler from seeing the file half made or half gone.
CRITICAL_SECTION temporary_lock;
std::string temporary_file;
bool temporary_file_exists = false;

BOOL WINAPI remove_temporary_and_die(DWORD) {
    ::EnterCriticalSection(&temporary_lock);
    if (temporary_file_exists) {
        // Still open for writing: the name goes now, the file when the
        // ending process closes its handle.
        ::DeleteFileA(temporary_file.c_str());
        temporary_file_exists = false;
    }
    // The lock stays taken, so that nothing is created or renamed while the
    // default handler ends the process.
    return FALSE;
}

void install_interrupt_handler() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        ::InitializeCriticalSection(&temporary_lock);
        ::SetConsoleCtrlHandler(remove_temporary_and_die, TRUE);
    }
}

void fill_random_letters(char* letters, int count, unsigned attempt) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    unsigned long long state = static_cast<unsigned long long>(now.QuadPart) ^
                               (static_cast<unsigned long long>(::GetCurrentProcessId()) << 40) ^
                               (attempt * 0x9E3779B97F4A7C15ULL);
    for (int i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        letters[i] = ALPHABET[(state >> 33) % (sizeof ALPHABET - 1)];
    }
}

}  // namespace

open_result open_for_conversion(const char* path, byte_stream& stream, replaced_file& facts) {
    HANDLE handle = open_for_reading(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return open_result::CANNOT_OPEN;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return open_result::NOT_REGULAR;
    }
    BY_HANDLE_FILE_INFORMATION information;
    FILETIME last_write;
    if (!::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !::GetFileTime(handle, nullptr, nullptr, &last_write)) {
        ::CloseHandle(handle);
        return open_result::CANNOT_OPEN;
    }
    facts.path = path;
    store_file_time(last_write, facts.modify_seconds, facts.modify_nanoseconds);
    stream_access::attach(stream, handle_value(handle), false, false);
    return open_result::OPENED;
}

// The file's drive and directory, then ".\": C:\TEX\CH1.TEX gives
// C:\TEX\.\ and a bare CH1.TEX gives .\, the current directory.
std::string directory_for_temporary_file(const std::string& path) {
    path_parts parts = split_path(path.c_str());
    return parts.drive + parts.directory + ".\\";
}

bool create_temporary_file(std::string& temp_path, byte_stream& stream) {
    install_interrupt_handler();
    std::string name = std::string(TEMPORARY_PREFIX) + std::string(TEMPORARY_RANDOM_LENGTH, 'x') +
                       TEMPORARY_SUFFIX;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        fill_random_letters(&name[sizeof TEMPORARY_PREFIX - 1], TEMPORARY_RANDOM_LENGTH, attempt);
        std::string path = temp_path + name;
        ::EnterCriticalSection(&temporary_lock);
        // Made new and exclusively; while it is written nobody else may open
        // it (deleting it is shared, so that an interrupt can remove it).
        HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD error = ::GetLastError();
        if (handle != INVALID_HANDLE_VALUE) {
            temporary_file = path;
            temporary_file_exists = true;
        }
        ::LeaveCriticalSection(&temporary_lock);
        if (handle != INVALID_HANDLE_VALUE) {
            temp_path = path;
            stream_access::attach(stream, handle_value(handle), true, true);
            return true;
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    return false;
}

// The new file keeps the normal attributes it was made with; only the
// last-write time is carried over, and only with -t.
bool carry_over_file_facts(byte_stream& output, const replaced_file& facts, bool keep_time_stamp) {
    if (!keep_time_stamp) {
        return true;
    }
    FILETIME last_write = file_time_of(facts.modify_seconds, facts.modify_nanoseconds);
    return ::SetFileTime(handle_of(stream_access::handle(output)), nullptr, nullptr, &last_write) !=
           0;
}

// Read afresh: the file may have been made read-only while it was converted.
bool may_replace(const replaced_file& facts) {
    DWORD attributes = ::GetFileAttributesA(facts.path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool replace_with_temporary(const std::string& temp_path, const replaced_file& facts) {
    ::EnterCriticalSection(&temporary_lock);
    // One step, written through to the disk before it returns: the name
    // holds the old text until it holds the whole new one.
    bool replaced = ::MoveFileExA(temp_path.c_str(), facts.path.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!replaced) {
        ::DeleteFileA(temp_path.c_str());
    }
    temporary_file_exists = false;
    ::LeaveCriticalSection(&temporary_lock);
    return replaced;
}

void remove_temporary_file(const std::string& temp_path) {
    if (!temporary_file_exists) {
        return;
    }
    ::EnterCriticalSection(&temporary_lock);
    ::DeleteFileA(temp_path.c_str());
    temporary_file_exists = false;
    ::LeaveCriticalSection(&temporary_lock);
}

path_parts split_path(const char* path) {
    path_parts parts;
    const char* start = path;
    if (((*path >= 'A' && *path <= 'Z') || (*path >= 'a' && *path <= 'z')) && path[1] == ':') {
        parts.drive.assign(path, 2);
        start = path + 2;
    }
    const char* name = start;
    for (const char* byte = start; *byte != '\0'; ++byte) {
        if (is_lead_byte(byte)) {
            ++byte;
        } else if (is_separator(*byte)) {
            name = byte + 1;
        }
    }
    parts.directory.assign(start, static_cast<std::size_t>(name - start));
    // No trail byte is a '.', so the last '.' of the name is a real one.
    split_file_name(name, parts);
    return parts;
}

// ---- The command line ----------------------------------------------------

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
    for (std::string& argument : arguments) {
        vector.push_back(argument.data());
    }
    vector.push_back(nullptr);
    argument_count = static_cast<int>(arguments.size());
    argument_vector = vector.data();
}

// ---- Standard output -----------------------------------------------------

namespace {

// Room for a full buffer of text in which every byte is a "\n".
unsigned char output_buffer[2 * STREAM_BUFFER_SIZE];
std::size_t output_length = 0;
bool output_failed = false;

HANDLE output_handle() {
    static const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return handle;
}

bool output_is_console() {
    static const bool console = ::GetFileType(output_handle()) == FILE_TYPE_CHAR;
    return console;
}

}  // namespace

bool flush_standard_output() {
    HANDLE handle = output_handle();
    if (output_length > 0 && (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
                              !write_handle(handle_value(handle), output_buffer, output_length))) {
        output_failed = true;
    }
    output_length = 0;
    return !output_failed;
}

// Standard output is a text stream: each "\n" leaves as CR LF.
void write_standard_output(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (output_length + 2 > sizeof output_buffer) {
            flush_standard_output();
        }
        if (text[i] == '\n') {
            output_buffer[output_length++] = '\r';
        }
        output_buffer[output_length++] = static_cast<unsigned char>(text[i]);
    }
    // Someone watching sees each message as it comes.
    if (output_is_console()) {
        flush_standard_output();
    }
}

}  // namespace texeol
