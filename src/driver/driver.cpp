#include "driver/driver.h"

#include <cstring>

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

void handle_file_argument(char* name) {
    normalise_file_name(name);
    pass_context.file_name = name;
    if (run_settings.force_mode == 0) {
        check_file();
        return;
    }
    if (run_settings.target == TARGET_CHECK_ONLY) {
        print_message("specify -d or -u with -f option.\n");
        end_process(1);
    }
    convert_file();
}

}  // namespace

void print_usage(char* program_path) {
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
    for (int index = 1; index < argument_count; ++index) {
        char* argument = argument_vector[index];
        if (argument[0] == '-') {
            apply_option_argument(argument);
        } else {
            handle_file_argument(argument);
        }
    }
    return 0;
}

}  // namespace texeol
