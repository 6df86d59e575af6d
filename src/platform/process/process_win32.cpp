#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/io/byte_stream.h"
#include "platform/io/handles.h"
#include "platform/process/process.h"
#include "platform/process/process_parts.h"
#include "platform/process/text_win32.h"

namespace texeol {

namespace {

std::intptr_t handle_value(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace

bool is_lead_byte(const char* byte) {
    return byte[1] != '\0' && ::IsDBCSLeadByte(static_cast<BYTE>(*byte)) != 0;
}

bool is_separator(char byte) {
    return byte == '\\' || byte == '/';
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

std::string name_as_utf8(std::string_view name) {
    if (name.empty()) {
        return {};
    }
    const int length = static_cast<int>(name.size());
    const int wide_length =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
    if (wide_length <= 0) {
        return std::string(name);
    }
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), length, wide.data(),
                          wide_length);
    const int utf8_length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (utf8_length <= 0) {
        return std::string(name);
    }
    std::string utf8(static_cast<std::size_t>(utf8_length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, utf8.data(), utf8_length, nullptr,
                          nullptr);
    return utf8;
}

// The file system's errors as the C library numbers them, so that their
// texts read as they do on POSIX.
int last_system_error() {
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_DIRECTORY: return EISDIR;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_FILE_TOO_LARGE: return EFBIG;
        default: return EIO;
    }
}

const char* system_error_text(int error_number) {
    return std::strerror(error_number);
}

unsigned processors_for_workers() {
    return 0;
}

// ---- Standard output -----------------------------------------------------

namespace {

// Room for a full buffer of text in which every byte is a "\n".
unsigned char output_buffer[2 * STREAM_BUFFER_SIZE];
std::size_t output_length = 0;
bool output_failed = false;

HANDLE output_handle() {
    static const auto handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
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
    // Someone watching sees each line as it comes; a message written in
    // pieces goes out whole with its last.
    if (length > 0 && text[length - 1] == '\n' && output_is_console()) {
        flush_standard_output();
    }
}

}  // namespace texeol
