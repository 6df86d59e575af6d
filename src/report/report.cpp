#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "settings/run_settings.h"

namespace texeol {

thread_local constinit pass_context_type pass_context;

void start_pass() {
    pass_context.line_number = 1;
    pass_context.message_count = 0;
    pass_context.line_start = 0;
    pass_context.reports_findings = false;
    pass_context.findings_are_errors = false;
}

void note_line_starts(const unsigned char* bytes, std::size_t count, std::int64_t offset) {
    for (std::size_t at = count; at > 0; --at) {
        if (bytes[at - 1] == '\n') {
            pass_context.line_start = offset + static_cast<std::int64_t>(at);
            return;
        }
    }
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

// A line too long for the buffer (a long file name), delivered piece by
// piece: text between conversions as it stands, each conversion on its own.
// It takes no memory, so a run short of memory can still say why it ends.
// The program's formats hold only %s, %lld and %%.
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
            char number[24];
            int length = std::snprintf(number, sizeof number, "%lld", va_arg(arguments, long long));
            deliver(number, static_cast<std::size_t>(length));
            format = percent + 4;
        } else {
            deliver("%", 1);
            format = percent + (percent[1] == '%' ? 2 : 1);
        }
    }
}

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
    deliver_in_pieces(format, arguments);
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

namespace {

bool limit_passed() {
    return run_settings.print_all_messages == 0 && pass_context.message_count > MESSAGE_LIMIT;
}

const char* severity() {
    return pass_context.findings_are_errors ? "error" : "warning";
}

// The escape of one byte as the runner reads a workflow command, or null
// where the byte stands as it is.
const char* escape_of(char byte, bool property) {
    switch (byte) {
        case '%': return "%25";
        case '\r': return "%0D";
        case '\n': return "%0A";
        case ':': return property ? "%3A" : nullptr;
        case ',': return property ? "%2C" : nullptr;
        default: return nullptr;
    }
}

// Hands `put` the escaped text in pieces: runs of bytes that stand as they
// are, and escapes.
template <typename sink>
void for_each_escaped_piece(std::string_view text, bool property, sink put) {
    std::size_t run_start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (const char* escape = escape_of(text[at], property)) {
            put(text.substr(run_start, at - run_start));
            put(std::string_view(escape));
            run_start = at + 1;
        }
    }
    put(text.substr(run_start));
}

std::string escaped(std::string_view text, bool property) {
    std::string result;
    for_each_escaped_piece(text, property, [&result](std::string_view piece) { result += piece; });
    return result;
}

// The same straight to the output, taking no memory.
void print_escaped(std::string_view text, bool property) {
    for_each_escaped_piece(text, property,
                           [](std::string_view piece) { deliver(piece.data(), piece.size()); });
}

// Where a backslash in a name is the name's own byte and not a separator.
constexpr bool BACKSLASH_IS_A_NAME_BYTE = DIRECTORY_SEPARATOR != '\\';

bool needs_escape(char byte) {
    unsigned char value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F || (byte == '\\' && BACKSLASH_IS_A_NAME_BYTE);
}

// Hands `put` the text as a line writes it (see escaped_for_line), in
// pieces: runs of bytes that stand as they are, and escapes.
template <typename sink>
void for_each_line_piece(std::string_view text, sink put) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::size_t run_start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char byte = text[at];
        if (!needs_escape(byte)) {
            continue;
        }
        put(text.substr(run_start, at - run_start));
        run_start = at + 1;
        char escape[4] = {'\\', byte, 0, 0};
        switch (byte) {
            case '\t': escape[1] = 't'; break;
            case '\n': escape[1] = 'n'; break;
            case '\r': escape[1] = 'r'; break;
            case '\\': break;
            default: {
                unsigned char value = static_cast<unsigned char>(byte);
                escape[1] = 'x';
                escape[2] = HEX_DIGITS[value >> 4];
                escape[3] = HEX_DIGITS[value & 0xF];
                put(std::string_view(escape, 4));
                continue;
            }
        }
        put(std::string_view(escape, 2));
    }
    put(text.substr(run_start));
}

// A file name as a gnu line writes it, escaped into `storage` only when a
// byte of it needs it: a file may have millions of findings.
const char* name_for_line(const char* name, std::string& storage) {
    std::string_view whole(name);
    if (std::none_of(whole.begin(), whole.end(), needs_escape)) {
        return name;
    }
    storage = escaped_for_line(whole);
    return storage.c_str();
}

// The same straight to the output, taking no memory.
void print_for_line(std::string_view text) {
    for_each_line_piece(text, [](std::string_view piece) { deliver(piece.data(), piece.size()); });
}

void print_finding(text_place place, const char* text) {
    const char* name = pass_context.file_name;
    long long line = static_cast<long long>(place.line);
    long long column = static_cast<long long>(place.column);
    if (run_settings.format == FORMAT_GNU) {
        std::string escaped;
        print_message("%s:%lld:%lld: %s: %s\n", name_for_line(name, escaped), line, column,
                      severity(), text);
    } else {
        print_message("::%s file=%s,line=%lld,col=%lld::%s\n", severity(),
                      github_property(name).c_str(), line, column, github_message(text).c_str());
    }
}

struct message_kind {
    const char* gnu;     // after the file name
    const char* github;  // the workflow command
};
constexpr message_kind NOTE_KIND = {"note", "notice"};
constexpr message_kind ERROR_KIND = {"error", "error"};

// A note or an error on a file, without a place in it. It takes no memory:
// "done." and the fatal errors come this way.
void print_about_file(const char* name, message_kind kind, const char* text) {
    if (run_settings.format == FORMAT_GNU) {
        print_for_line(name);
        print_message(": %s: %s\n", kind.gnu, text);
        return;
    }
    print_message("::%s file=", kind.github);
    print_escaped(name, true);
    print_message("::");
    print_escaped(text, false);
    print_message("\n");
}

// An error of the run as a whole, on no file.
void print_run_error(const char* text) {
    if (run_settings.format == FORMAT_GNU) {
        print_message("texeol: error: %s\n", text);
    } else {
        print_message("::error::");
        print_escaped(text, false);
        print_message("\n");
    }
}

}  // namespace

std::string escaped_for_line(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for_each_line_piece(text, [&result](std::string_view piece) { result += piece; });
    return result;
}

std::string option_as_echoed(std::string_view option) {
    return run_settings.format == FORMAT_TEXT ? std::string(option) : escaped_for_line(option);
}

std::string github_property(const std::string& value) {
    return escaped(value, true);
}

std::string github_message(const std::string& text) {
    return escaped(text, false);
}

bool reports_findings() {
    return run_settings.format != FORMAT_TEXT && pass_context.reports_findings;
}

void report_control_byte(const char* classic, const char* finding, std::int64_t offset) {
    if (run_settings.format == FORMAT_TEXT) {
        if (classic != nullptr) {
            report_diagnostic(classic);
        }
        return;
    }
    if (finding == nullptr || !pass_context.reports_findings) {
        return;
    }
    ++pass_context.message_count;
    if (!limit_passed()) {
        print_finding(place_of(offset), finding);
    }
}

void report_file_finding(text_place place, const char* text) {
    if (run_settings.format != FORMAT_TEXT) {
        print_finding(place, text);
    }
}

void report_end_of_pass() {
    if (run_settings.format != FORMAT_TEXT && limit_passed()) {
        long long left_out = static_cast<long long>(pass_context.message_count - MESSAGE_LIMIT);
        report_note((std::to_string(left_out) + " more not shown (-p shows all)").c_str());
    }
}

void report_note(const char* text) {
    if (run_settings.format != FORMAT_TEXT) {
        print_about_file(pass_context.file_name, NOTE_KIND, text);
    }
}

void report_converted(const char* name, conversion_target target) {
    if (run_settings.format == FORMAT_TEXT) {
        print_message("%s\tdone.\n", name);
        return;
    }
    print_about_file(name, NOTE_KIND,
                     target == TARGET_DOS ? "converted to DOS text" : "converted to Unix text");
}

void report_fatal_error(const char* name, const char* reason) {
    print_about_file(name, ERROR_KIND, reason);
}

void report_force_without_direction() {
    if (run_settings.format == FORMAT_TEXT) {
        print_message("specify -d or -u with -f option.\n");
    } else {
        print_run_error("-f needs -d or -u");
    }
}

void report_run_out_of_memory() {
    const char* text = system_error_text(ENOMEM);
    if (run_settings.format == FORMAT_TEXT) {
        print_message("texeol: %s\n", text);
    } else {
        print_run_error(text);
    }
}

void report_run_summary(std::int64_t not_clean, std::int64_t checked, text_convention required) {
    if (run_settings.format == FORMAT_TEXT || not_clean == 0) {
        return;
    }
    // Digits and letters alone: nothing for the runner to unescape.
    print_message("%s%lld of %lld checked files are not clean %s\n",
                  run_settings.format == FORMAT_GNU ? "texeol: " : "::error::",
                  static_cast<long long>(not_clean), static_cast<long long>(checked),
                  required == CONVENTION_DOS ? "DOS text" : "Unix text");
}

}  // namespace texeol
