/*
 * Formats a message into a fixed buffer on the stack and hands it to standard output in one go. A
 * message that does not fit is produced again from its format, piece by piece, so its length has
 * no bound and no heap memory is taken here.
 */
#include "report/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/process/process.h"

namespace texeol {

namespace {

// Fits every message of a program path shorter than about 450 bytes.
constexpr std::size_t MESSAGE_BUFFER_SIZE = 512;

void deliver(const char* text, std::size_t length) {
    write_standard_output(text, length);
}

// A line too long for the buffer, delivered piece by piece: text between
// conversions as it stands, each conversion on its own.
void deliver_in_pieces(const char* format, va_list arguments) {
    while (*format != '\0') {
        const char* percent = std::strchr(format, '%');
        if (percent == nullptr) {
            deliver(format, std::strlen(format));
            return;
        }
        deliver(format, static_cast<std::size_t>(percent - format));
        if (percent[1] == 's') {
            const char* text = va_arg(arguments, const char*);
            deliver(text, std::strlen(text));
            format = percent + 2;
        } else if (std::strncmp(percent + 1, "lld", 3) == 0) {
            // The longest long long takes 19 digits, a sign and the terminating null, 21
            // characters in all.
            char number[24];
            int length = std::snprintf(number, sizeof number, "%lld", va_arg(arguments, long long));
            deliver(number, static_cast<std::size_t>(length));
            format = percent + 4;
        } else {
            // "%%" gives one '%' and is passed over whole. Neither case here takes an argument, so
            // a conversion other than %s and %lld would put the later ones out of step.
            deliver("%", 1);
            format = percent + (percent[1] == '%' ? 2 : 1);
        }
    }
}

[[gnu::format(printf, 1, 0)]] void print_formatted(const char* format, va_list arguments) {
    char line[MESSAGE_BUFFER_SIZE];
    // vsnprintf uses up the list it is given. The copy leaves `arguments` at its first value for
    // deliver_in_pieces.
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (length < 0) {
        return;
    }
    // The length is that of the whole text without its null, even when cut short: 511 fits, 512
    // does not.
    if (static_cast<std::size_t>(length) < sizeof line) {
        deliver(line, static_cast<std::size_t>(length));
        return;
    }
    deliver_in_pieces(format, arguments);
}

}  // namespace

void print_message(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_formatted(format, arguments);
    va_end(arguments);
}

}  // namespace texeol
