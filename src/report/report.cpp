#include "report/report.h"

#include <algorithm>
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

namespace {

bool limit_passed() {
    return run_settings.print_all_messages == 0 && pass_context.message_count > MESSAGE_LIMIT;
}

const char* severity() {
    return pass_context.findings_are_errors ? "error" : "warning";
}

std::string escaped(const std::string& text, bool property) {
    std::string result;
    for (char byte : text) {
        switch (byte) {
            case '%': result += "%25"; break;
            case '\r': result += "%0D"; break;
            case '\n': result += "%0A"; break;
            case ':': result += property ? "%3A" : ":"; break;
            case ',': result += property ? "%2C" : ","; break;
            default: result += byte; break;
        }
    }
    return result;
}

// Where a backslash in a name is the name's own byte and not a separator.
constexpr bool BACKSLASH_IS_A_NAME_BYTE = DIRECTORY_SEPARATOR != '\\';

bool needs_escape(char byte) {
    unsigned char value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F || (byte == '\\' && BACKSLASH_IS_A_NAME_BYTE);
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

// A note or an error on a file, without a place in it.
void print_about_file(const char* name, message_kind kind, const std::string& text) {
    if (run_settings.format == FORMAT_GNU) {
        std::string escaped;
        print_message("%s: %s: %s\n", name_for_line(name, escaped), kind.gnu, text.c_str());
    } else {
        print_message("::%s file=%s::%s\n", kind.github, github_property(name).c_str(),
                      github_message(text).c_str());
    }
}

// An error of the run as a whole, on no file.
void print_run_error(const std::string& text) {
    if (run_settings.format == FORMAT_GNU) {
        print_message("texeol: error: %s\n", text.c_str());
    } else {
        print_message("::error::%s\n", github_message(text).c_str());
    }
}

}  // namespace

std::string escaped_for_line(std::string_view text) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (char byte : text) {
        if (!needs_escape(byte)) {
            result += byte;
            continue;
        }
        switch (byte) {
            case '\t': result += "\\t"; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\\': result += "\\\\"; break;
            default: {
                unsigned char value = static_cast<unsigned char>(byte);
                result += "\\x";
                result += HEX_DIGITS[value >> 4];
                result += HEX_DIGITS[value & 0xF];
                break;
            }
        }
    }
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

void report_fatal_error(const char* name, const std::string& reason) {
    print_about_file(name, ERROR_KIND, reason);
}

void report_force_without_direction() {
    if (run_settings.format == FORMAT_TEXT) {
        print_message("specify -d or -u with -f option.\n");
    } else {
        print_run_error("-f needs -d or -u");
    }
}

void report_run_summary(std::int64_t not_clean, std::int64_t checked, text_convention required) {
    if (run_settings.format == FORMAT_TEXT || not_clean == 0) {
        return;
    }
    std::string text = std::to_string(not_clean) + " of " + std::to_string(checked) +
                       " checked files are not clean " +
                       (required == CONVENTION_DOS ? "DOS text" : "Unix text");
    if (run_settings.format == FORMAT_GNU) {
        print_message("texeol: %s\n", text.c_str());
    } else {
        print_message("::error::%s\n", github_message(text).c_str());
    }
}

}  // namespace texeol
