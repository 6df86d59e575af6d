#include "driver/driver.h"

#include <cstring>
#include <optional>

#include "check/check.h"
#include "convert/convert.h"
#include "platform/process.h"
#include "report/report.h"
#include "settings/run_settings.h"

namespace texeol {

namespace {

constexpr const char* USAGE_OPTION_LINES[] = {
    "option: -c   check only\n",
    "        -d   convert to DOS file\n",
    "        -u   convert to UNIX file\n",
    "        -l   loose converting mode\n",
    "        -s   strict converting mode\n",
    "        -f   force converting mode\n",
    "        -z   don't add ^Z to end of DOS file\n",
    "        -Z   add ^Z to end of DOS file\n",
    "        -p   print all diagnostic messages\n",
    "        -P   print 8 messages per file\n",
    "        -t   retain original time stamp\n",
    "        -T   stamp current time\n",
    "        -?   this message\n",
    "        -h   ibid.\n",
};

constexpr const char* LONG_OPTION_LINES[] = {
    "\nlong options, read before any file is handled:\n",
    "        --help          this message\n",
    "        --version       print the version\n",
    "        --require=unix  exit status 2 if a checked file is not clean UNIX text\n",
    "        --require=dos   exit status 2 if a checked file is not clean DOS text\n",
    "        --              end of options: every later argument is a file\n",
};

// What --require asks of every file that is checked, and whether a file
// has fallen short of it.
std::optional<text_convention> required_convention;
bool some_file_not_clean = false;

void lower_case_in_place(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') {
            *text = static_cast<char>(*text - 'A' + 'a');
        }
    }
}

void apply_option_letter(char letter) {
    switch (letter) {
        case 'c': run_settings.target = TARGET_CHECK_ONLY; break;
        case 'd': run_settings.target = TARGET_DOS; break;
        case 'u': run_settings.target = TARGET_UNIX; break;
        case 'l': run_settings.strict_mode = 0; break;
        case 's': run_settings.strict_mode = 1; break;
        case 'f': run_settings.force_mode = 1; break;
        case 'z': run_settings.append_eof_mark = 0; break;
        case 'Z': run_settings.append_eof_mark = 1; break;
        case 'p': run_settings.print_all_messages = 1; break;
        case 'P': run_settings.print_all_messages = 0; break;
        case 't': run_settings.keep_time_stamp = 1; break;
        case 'T': run_settings.keep_time_stamp = 0; break;
        default: print_message("option '%c' illegal.\n", letter); break;
    }
}

void apply_option_argument(const char* argument) {
    for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
        apply_option_letter(*letter);
    }
}

void print_usage_screen(char* program_path) {
    lower_case_in_place(program_path);
    path_parts parts = split_path(program_path);
    print_message("%s\n", program_path);
    print_message(
        "--- a TeX text checker & format converter"
        " (texeol, by the texeol developers, 2026)\n\n");
    print_message("Usage : %s [option(s)] file ...\n", parts.name.c_str());
    for (const char* line : USAGE_OPTION_LINES) {
        print_message("%s", line);
    }
    print_message("\ndefault: -clZPT \n");
}

[[noreturn]] void print_help(char* program_path) {
    print_usage_screen(program_path);
    for (const char* line : LONG_OPTION_LINES) {
        print_message("%s", line);
    }
    end_process(0);
}

[[noreturn]] void print_version() {
    print_message("texeol %s\n", TEXEOL_VERSION);
    end_process(0);
}

struct long_option {
    const char* spelling;  // the whole argument, matched exactly
    void (*apply)(char* program_path);
};

const long_option LONG_OPTIONS[] = {
    {"--help", [](char* program_path) { print_help(program_path); }},
    {"--version", [](char*) { print_version(); }},
    {"--require=unix", [](char*) { required_convention = CONVENTION_UNIX; }},
    {"--require=dos", [](char*) { required_convention = CONVENTION_DOS; }},
};

bool is_end_of_options(const char* argument) {
    return std::strcmp(argument, "--") == 0;
}

bool is_long_option(const char* argument) {
    return argument[0] == '-' && argument[1] == '-' && argument[2] != '\0';
}

void apply_long_option(const char* argument, char* program_path) {
    for (const long_option& option : LONG_OPTIONS) {
        if (std::strcmp(argument, option.spelling) == 0) {
            option.apply(program_path);
            return;
        }
    }
    print_message("option '%s' illegal.\n", argument);
    end_process(1);
}

// The index of the lone "--" that ends the options, or the argument count.
int find_end_of_options(int argument_count, char** argument_vector) {
    int index = 1;
    while (index < argument_count && !is_end_of_options(argument_vector[index])) {
        ++index;
    }
    return index;
}

// Long options act before any file is handled, wherever they stand, so an
// unknown one ends the run with every file untouched.
void read_long_options(int options_end, char** argument_vector) {
    for (int index = 1; index < options_end; ++index) {
        if (is_long_option(argument_vector[index])) {
            apply_long_option(argument_vector[index], argument_vector[0]);
        }
    }
}

void judge_checked_file(const check_findings& findings) {
    if (required_convention && !is_clean_text(findings, *required_convention)) {
        some_file_not_clean = true;
    }
}

void handle_file_argument(char* name) {
    normalise_file_name(name);
    pass_context.file_name = name;
    if (run_settings.force_mode == 0) {
        judge_checked_file(check_file());
        return;
    }
    if (run_settings.target == TARGET_CHECK_ONLY) {
        print_message("specify -d or -u with -f option.\n");
        end_process(1);
    }
    convert_file();
}

// An argument before the end of the options; the long ones have been read.
void handle_argument(char* argument) {
    if (is_long_option(argument)) {
        return;
    }
    if (argument[0] == '-') {
        apply_option_argument(argument);
    } else {
        handle_file_argument(argument);
    }
}

int exit_status() {
    return some_file_not_clean ? 2 : 0;
}

}  // namespace

void print_usage(char* program_path) {
    print_usage_screen(program_path);
    end_process(1);
}

void normalise_file_name(char* name) {
    if (DIRECTORY_SEPARATOR == '/') {
        return;
    }
    for (char* byte = name; *byte != '\0'; ++byte) {
        if (*byte == '/') {
            *byte = DIRECTORY_SEPARATOR;
        }
    }
}

int run_command_line(int argument_count, char** argument_vector) {
    if (argument_count <= 1 || std::strcmp(argument_vector[1], "-?") == 0) {
        // A caller may start us with no program name at all.
        static char fallback_path[] = "texeol";
        bool named = argument_count >= 1 && argument_vector[0] != nullptr;
        print_usage(named ? argument_vector[0] : fallback_path);
    }
    int options_end = find_end_of_options(argument_count, argument_vector);
    read_long_options(options_end, argument_vector);
    for (int index = 1; index < options_end; ++index) {
        handle_argument(argument_vector[index]);
    }
    for (int index = options_end + 1; index < argument_count; ++index) {
        handle_file_argument(argument_vector[index]);
    }
    return exit_status();
}

}  // namespace texeol
