// The run's classic screens (the usage screen, --help, --version), written
// to standard output as printf would write them. Every other message is a
// reporter's (reporter.h).
#pragma once

namespace texeol {

// The format is always one of the program's own literals, holding only %s,
// %lld and %%; whatever it is given is written whole, however long, without
// taking memory.
[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);

}  // namespace texeol
