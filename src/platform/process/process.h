// The process around the run: the arguments it was started with, the
// program's own path, standard output and the end of the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace texeol {

// The separator that file names are rewritten to before they are used.
#ifdef _WIN32
constexpr char DIRECTORY_SEPARATOR = '\\';
#else
constexpr char DIRECTORY_SEPARATOR = '/';
#endif

// Whether the platform's own text convention, which git calls "native", is
// DOS text.
#ifdef _WIN32
constexpr bool NATIVE_TEXT_IS_DOS = true;
#else
constexpr bool NATIVE_TEXT_IS_DOS = false;
#endif

// The argument vector as the program's start-up hands it to the command
// line: on POSIX the shell has already split the command and expanded its
// wildcard patterns; on Windows the command line is split and expanded here.
// The vector lives for the rest of the run.
void receive_arguments(int& argument_count, char**& argument_vector);

// A path split as the platform's file names are built: drive, directory
// (with its trailing separator), name and extension (with its dot).
struct path_parts {
    std::string drive;
    std::string directory;
    std::string name;
    std::string extension;
};
path_parts split_path(const char* path);

// A file name as UTF-8 text, for the formats that carry names as text. On
// Windows the arguments come in the ANSI code page and are converted; a
// name not valid in that code page keeps its bytes. POSIX names are bytes
// and pass through as they are.
std::string name_as_utf8(std::string_view name);

// Standard output, buffered and written in the platform's text convention
// (each "\n" leaves as the platform's line end). On a terminal each line
// goes out when its "\n" is written.
void write_standard_output(const char* text, std::size_t length);
// False if anything written to standard output could not be delivered.
bool flush_standard_output();

// How many processors this process may run on: the most worker threads
// that can prepare files at once. 0 where the platform prepares no files
// ahead (Windows, whose interrupt handling knows one temporary file only).
unsigned processors_for_workers();

// The error number (an errno value) of the system call that failed last on
// this thread, and the system's own text for one, which takes no memory: a
// run that has run out of memory still says so.
int last_system_error();
const char* system_error_text(int error_number);

// Flushes standard output and ends the process. The status becomes 1 when
// standard output could not be written, since its report was then lost.
[[noreturn]] void end_process(int status);

}  // namespace texeol
