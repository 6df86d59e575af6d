// The command line: options act on the file arguments after them, and each
// file argument is checked (and converted when due) before the next is read.
// Long options (--help, --version, --require=...) are read first, wherever
// they stand before a lone "--", after which every argument is a file.
#pragma once

namespace texeol {

// Handles the arguments in order; returns the exit status, 0, or 2 when
// --require found a checked file that was not clean, unless a fatal
// condition has already ended the process.
int run_command_line(int argument_count, char** argument_vector);

// Prints the usage screen and ends the process with status 1.
[[noreturn]] void print_usage(char* program_path);

// Rewrites '/' to the platform's directory separator, in place.
void normalise_file_name(char* name);

}  // namespace texeol
