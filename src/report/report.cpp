#include "report/report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/process.h"
#include "settings/run_settings.h"

namespace texeol {

thread_local constinit pass_context_type pass_context;

void start_pass() {
    pass_context.line_number = 1;
    pass_context.message_count = 0;
}

namespace {

thread_local message_buffer* messages_kept = nullptr;

void deliver(const char* text, std::size_t length) {
    message_buffer* buffer = messages_kept;
    if (buffer != nullptr && !buffer->passing_on && !buffer->dropping &&
        buffer->text.size() + length > buffer->limit) {
        buffer->make_room();
    }
    if (buffer == nullptr || buffer->passing_on) {
        write_standard_output(text, length);
    } else if (!buffer->dropping) {
        buffer->text.append(text, length);
    }
}

// Fits every message of a file name shorter than about 450 bytes.
constexpr std::size_t MESSAGE_BUFFER_SIZE = 512;

[[gnu::format(printf, 1, 0)]] void print_formatted(const char* format, va_list arguments) {
    char line[MESSAGE_BUFFER_SIZE];
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (length < 0) {
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof line) {
        deliver(line, static_cast<std::size_t>(length));
        return;
    }
    // A long file name: format again into a buffer that fits.
    std::string long_line(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(long_line.data(), long_line.size(), format, arguments);
    deliver(long_line.data(), static_cast<std::size_t>(length));
}

}  // namespace

void send_messages_to(message_buffer* buffer) {
    messages_kept = buffer;
}

void print_message(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_formatted(format, arguments);
    va_end(arguments);
}

void report_diagnostic(const char* text) {
    ++pass_context.message_count;
    if (run_settings.print_all_messages == 0) {
        if (pass_context.message_count == MESSAGE_LIMIT + 1) {
            print_message("....rest diagnosis message(s) omitted.\n");
            return;
        }
        if (pass_context.message_count > MESSAGE_LIMIT) {
            return;
        }
    }
    print_message("%s(%lld)\t%s", pass_context.file_name,
                  static_cast<long long>(pass_context.line_number), text);
}

}  // namespace texeol
