#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/io/byte_stream.h"
#include "platform/io/handles.h"
#include "platform/process/process.h"
#include "platform/process/process_parts.h"

namespace texeol {

path_parts split_path(const char* path) {
    path_parts parts;
    const char* name = std::strrchr(path, '/');
    name = name == nullptr ? path : name + 1;
    parts.directory.assign(path, static_cast<std::size_t>(name - path));
    split_file_name(name, parts);
    return parts;
}

// The shell has split the command line and expanded its patterns already.
void receive_arguments(int&, char**&) {}

std::string name_as_utf8(std::string_view name) {
    return std::string(name);
}

int last_system_error() {
    return errno;
}

const char* system_error_text(int error_number) {
    return std::strerror(error_number);
}

unsigned processors_for_workers() {
#if defined(__linux__)
    // The processors this process is allowed, which taskset narrows.
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// ---- Standard output -----------------------------------------------------

namespace {

unsigned char output_buffer[STREAM_BUFFER_SIZE];
std::size_t output_length = 0;
bool output_failed = false;

bool output_is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

}  // namespace

bool flush_standard_output() {
    if (output_length > 0 && !write_handle(STDOUT_FILENO, output_buffer, output_length)) {
        output_failed = true;
    }
    output_length = 0;
    return !output_failed;
}

void write_standard_output(const char* text, std::size_t length) {
    while (length > 0) {
        if (output_length == sizeof output_buffer) {
            flush_standard_output();
        }
        std::size_t room = sizeof output_buffer - output_length;
        std::size_t part = length < room ? length : room;
        std::memcpy(output_buffer + output_length, text, part);
        output_length += part;
        text += part;
        length -= part;
    }
    // Someone watching sees each line as it comes; a message written in
    // pieces goes out whole with its last.
    if (length > 0 && text[length - 1] == '\n' && output_is_terminal()) {
        flush_standard_output();
    }
}

}  // namespace texeol
