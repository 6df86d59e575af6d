// The command line's options: the option letters, the long options read
// before any file is handled, and the usage, help and version screens.
#include "driver/options.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "driver/pipeline.h"
#include "platform/process/process.h"
#include "policy/file_policy.h"
#include "report/formats.h"
#include "report/output.h"
#include "report/reporter.h"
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
    "        --help             this message\n",
    "        --version          print the version\n",
    "        --require=unix     exit status 2 if a checked file is not clean UNIX text\n",
    "        --require=dos      exit status 2 if a checked file is not clean DOS text\n",
    "        --require=auto     exit status 2 if a checked file is not clean text of its own\n",
    "                           convention (git attributes, EditorConfig, else either)\n",
    "        --fix=unix         make every file without a NUL clean UNIX text\n",
    "        --fix=dos          make every file without a NUL clean DOS text\n",
    "        --fix=auto         make every file clean text of its own convention\n",
    "        --prepare-ahead=N  prepare up to N files ahead in worker threads (0: none)\n",
    "        --format=F         messages as text (the default), gnu, github,\n",
    "                           sarif, codeclimate or json\n",
    "        --allow-chown      replace a file even when its owner cannot be kept\n",
    "        --keep-going       go on with the next file after a file's fatal error\n",
    "        --                 end of options: every later argument is a file\n",
};

// Changes ASCII letters only; other bytes, such as those of a UTF-8 name, stay as they are. The
// text must be writable and end in a zero byte.
void lower_case_in_place(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') {
            *text = static_cast<char>(*text - 'A' + 'a');
        }
    }
}

// Applies one option letter to `settings`; an illegal one is added to
// `illegal`, reported in its place among the files' messages.
void apply_option_letter(char letter, run_settings& settings, std::string& illegal) {
    // Each letter overwrites one setting, so of opposing letters the last one read holds. Nothing
    // here takes force_mode back to 0: after 'f', a later 'c' changes the target but leaves force
    // mode on.
    switch (letter) {
        case 'c': settings.target = TARGET_CHECK_ONLY; break;
        case 'd': settings.target = TARGET_DOS; break;
        case 'u': settings.target = TARGET_UNIX; break;
        case 'l': settings.strict_mode = 0; break;
        case 's': settings.strict_mode = 1; break;
        case 'f': settings.force_mode = 1; break;
        case 'z': settings.append_eof_mark = 0; break;
        case 'Z': settings.append_eof_mark = 1; break;
        case 'p': settings.print_all_messages = 1; break;
        case 'P': settings.print_all_messages = 0; break;
        case 't': settings.keep_time_stamp = 1; break;
        case 'T': settings.keep_time_stamp = 0; break;
        default: illegal += letter; break;
    }
}

}  // namespace

// Starts past the dash, so a lone "-" applies nothing. An illegal letter does not stop the rest:
// "-dqt" sets the DOS target, adds q to `illegal` and still keeps the time stamp. `illegal` is
// appended to, not cleared, so clearing it between arguments is up to the caller.
void apply_option_argument(const char* argument, run_settings& settings, std::string& illegal) {
    for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
        apply_option_letter(*letter, settings, illegal);
    }
}

void print_usage_screen(char* program_path) {
    // Done before the split, so that both the path printed first and the name in the usage line
    // come out in lower case. The caller's own string is changed.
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

namespace {

// Ends the process as soon as its option is reached, so the long options after it are not looked
// at: "--help --bogus" exits with 0, while "--bogus --help" is refused first.
[[noreturn]] void print_help(char* program_path) {
    print_usage_screen(program_path);
    for (const char* line : LONG_OPTION_LINES) {
        print_message("%s", line);
    }
    end_process(0);
}

[[noreturn]] void print_version() {
    print_message("texeol %s\n", TEXEOL_VERSION);
    print_message("%s\n", TEXEOL_COPYRIGHT);
    print_message(
        "License MIT: the MIT License, in the LICENSE file that comes with texeol.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n");
    // What --require=auto and --fix=auto can read of a file's policy.
    print_message(reads_editorconfig()
                      ? "EditorConfig files are read (libeditorconfig).\n"
                      : "EditorConfig files are not read: built without libeditorconfig.\n");
    end_process(0);
}

// Callers count on this not returning: they have no return of their own after it, and read_window
// would otherwise go on and store the refused number.
[[noreturn]] void refuse_long_option(run_state& run, const char* argument) {
    run.out.illegal_option(argument);
    end_run(run.out, 1);
}

// The N of --prepare-ahead=N: a number from 0 to LARGEST_WINDOW.
void read_window(run_state& run, const char* argument, const char* value) {
    std::size_t window = 0;
    for (const char* digit = value; *digit != '\0'; ++digit) {
        // The bound is tested before each further digit is taken in, so the number never grows
        // past ten times LARGEST_WINDOW plus 9, and a long row of digits is refused before it can
        // wrap around to a small number. Signs and spaces are refused as well.
        if (*digit < '0' || *digit > '9' || window > LARGEST_WINDOW) {
            refuse_long_option(run, argument);
        }
        window = window * 10 + static_cast<std::size_t>(*digit - '0');
    }
    // Catches what the loop cannot: an empty value, for which it never runs, and a last digit that
    // takes the number over the bound, as no further digit follows to have it tested.
    if (*value == '\0' || window > LARGEST_WINDOW) {
        refuse_long_option(run, argument);
    }
    run.prepare_ahead = window;
}

// Sets the fields of both require forms, so that the last --require given replaces an earlier one
// whole. The convention is held twice, in the run and in its long settings, and the two must be
// kept in step.
void require(run_state& run, text_convention convention) {
    run.required_convention = convention;
    run.required_by_policy = false;
    run.long_settings.requires_convention = true;
    run.long_settings.required = convention;
}

// Leaves `long_settings.required` as it was: after "--require=dos --require=auto" it still says
// DOS, so it means something only while `requires_convention` is true.
void require_by_policy(run_state& run) {
    run.required_convention.reset();
    run.required_by_policy = true;
    run.long_settings.requires_convention = false;
}

// A `fix_option` that is not null is how refuse_contradictions knows that a --fix was given. It
// points at the argument itself, which has to outlive the run's use of it.
void fix_to(run_state& run, text_convention target, const char* spelling) {
    run.fix_option = spelling;
    run.fix_by_policy = false;
    run.long_settings.fixes = true;
    run.long_settings.fix_target = target;
}

void fix_by_policy(run_state& run, const char* spelling) {
    // This call has to come first, because fix_to clears `fix_by_policy`. It also puts UNIX in
    // `fix_target`, so that field alone does not tell --fix=auto from --fix=unix; the flag set
    // next does.
    fix_to(run, CONVENTION_UNIX, spelling);
    run.fix_by_policy = true;
}

constexpr const char FORMAT_OPTION[] = "--format=";

// The whole value has to match, in lower case: "GNU", "gnu " and an empty value all give nullopt.
std::optional<output_format> format_named(const char* value) {
    constexpr std::pair<const char*, output_format> NAMES[] = {
        {"text", FORMAT_TEXT},
        {"gnu", FORMAT_GNU},
        {"github", FORMAT_GITHUB},
        {"sarif", FORMAT_SARIF},
        {"codeclimate", FORMAT_CODECLIMATE},
        {"json", FORMAT_JSON},
    };
    for (const auto& [name, format] : NAMES) {
        if (std::strcmp(value, name) == 0) {
            return format;
        }
    }
    return std::nullopt;
}

// The format itself is chosen ahead of the other long options (see
// format_asked_for); in its turn, one that names no format is refused.
void check_format(run_state& run, const char* argument, const char* value) {
    // Stores nothing: format_asked_for does its own search of the arguments, and this only turns
    // down a value that the search passed over.
    if (!format_named(value)) {
        refuse_long_option(run, argument);
    }
}

// `apply` gets the whole argument, for messages and for `fix_option`, and `value`, which points
// into it just past the spelling. For an option without a value, that is the closing zero byte.
struct long_option {
    const char* spelling;  // the whole argument, or up to its value after '='
    bool takes_value;
    void (*apply)(run_state& run, const char* argument, const char* value, char* program_path);
};

// Searched from the top, and the first match is taken. Spellings that take a value are matched as
// prefixes, so none of them may begin another entry's spelling that stands below it. The lambdas
// capture nothing, which is what lets them be stored as plain function pointers.
const long_option LONG_OPTIONS[] = {
    {"--help", false,
     [](run_state&, const char*, const char*, char* program_path) { print_help(program_path); }},
    {"--version", false, [](run_state&, const char*, const char*, char*) { print_version(); }},
    {"--require=unix", false,
     [](run_state& run, const char*, const char*, char*) { require(run, CONVENTION_UNIX); }},
    {"--require=dos", false,
     [](run_state& run, const char*, const char*, char*) { require(run, CONVENTION_DOS); }},
    {"--fix=unix", false,
     [](run_state& run, const char* argument, const char*, char*) {
         fix_to(run, CONVENTION_UNIX, argument);
     }},
    {"--fix=dos", false,
     [](run_state& run, const char* argument, const char*, char*) {
         fix_to(run, CONVENTION_DOS, argument);
     }},
    {"--require=auto", false,
     [](run_state& run, const char*, const char*, char*) { require_by_policy(run); }},
    {"--fix=auto", false,
     [](run_state& run, const char* argument, const char*, char*) {
         fix_by_policy(run, argument);
     }},
    {"--prepare-ahead=", true,
     [](run_state& run, const char* argument, const char* value, char*) {
         read_window(run, argument, value);
     }},
    {FORMAT_OPTION, true,
     [](run_state& run, const char* argument, const char* value, char*) {
         check_format(run, argument, value);
     }},
    {"--allow-chown", false,
     [](run_state& run, const char*, const char*, char*) { run.long_settings.allow_chown = true; }},
    {"--keep-going", false,
     [](run_state& run, const char*, const char*, char*) { run.long_settings.keep_going = true; }},
};

bool is_end_of_options(const char* argument) {
    return std::strcmp(argument, "--") == 0;
}

void apply_long_option(run_state& run, const char* argument, char* program_path) {
    for (const long_option& option : LONG_OPTIONS) {
        std::size_t length = std::strlen(option.spelling);
        // Without a value the match is exact, so "--help=x" is refused. With one, the '=' belongs
        // to the spelling: "--format" alone is refused as unknown, while "--format=" matches and
        // is refused for its empty value.
        if (option.takes_value ? std::strncmp(argument, option.spelling, length) == 0
                               : std::strcmp(argument, option.spelling) == 0) {
            option.apply(run, argument, argument + length, program_path);
            return;
        }
    }
    refuse_long_option(run, argument);
}

}  // namespace

// The tests run from left to right and stop at the first that fails, so an empty argument or "-"
// is not read past its end. A lone "--" is not a long option.
bool is_long_option(const char* argument) {
    return argument[0] == '-' && argument[1] == '-' && argument[2] != '\0';
}

// The index of the lone "--" that ends the options, or the argument count.
int find_end_of_options(int argument_count, char** argument_vector) {
    // Begins at 1 to pass over the program's name. The result is an exclusive bound for the loops
    // over the options: for "texeol -c -- -d" it is 2, so "-d" is not taken for an option.
    int index = 1;
    while (index < argument_count && !is_end_of_options(argument_vector[index])) {
        ++index;
    }
    return index;
}

// The format a refused option's message is written in is the one the long
// options ask for, even when --format comes after the refused option: a
// name made to forge a line in gnu or github must not be echoed raw for
// coming first. The last --format that names a format holds.
output_format format_asked_for(int options_end, char** argument_vector) {
    const std::size_t length = std::strlen(FORMAT_OPTION);
    output_format chosen = FORMAT_TEXT;
    for (int index = 1; index < options_end; ++index) {
        const char* argument = argument_vector[index];
        if (std::strncmp(argument, FORMAT_OPTION, length) == 0) {
            // A value that names no format leaves the choice alone: with "--format=gnu
            // --format=bogus" the refusal of the second is written in gnu.
            if (std::optional<output_format> format = format_named(argument + length)) {
                chosen = *format;
            }
        }
    }
    return chosen;
}

// Long options act before any file is handled, wherever they stand, so an
// unknown one ends the run with every file untouched.
void read_long_options(run_state& run, int options_end, char** argument_vector) {
    // Goes in order, so later options override earlier ones. Arguments of single letters and files
    // are passed over here, even when they stand between long options.
    for (int index = 1; index < options_end; ++index) {
        if (is_long_option(argument_vector[index])) {
            apply_long_option(run, argument_vector[index], argument_vector[0]);
        }
    }
}

// The option letters that choose what is done to a file, which --fix
// chooses for every file: given with it, they contradict it.
constexpr std::string_view LETTERS_AGAINST_FIX[] = {"-d", "-u", "-s", "-l", "-f", "-c"};

// Needs read_long_options to have run over the same arguments, as `fix_option` is set there;
// before that it would find nothing to refuse. The first contradiction met ends the run.
void refuse_contradictions(run_state& run, int options_end, char** argument_vector) {
    if (run.fix_option == nullptr) {
        return;
    }
    for (int index = 1; index < options_end; ++index) {
        const char* argument = argument_vector[index];
        if (argument[0] != '-' || is_long_option(argument)) {
            continue;
        }
        for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
            for (std::string_view against : LETTERS_AGAINST_FIX) {
                // Compares the letter after the dash, and hands the whole two-character form to
                // the message. With --fix=unix, "-td" passes 't', then stops at 'd' and is
                // reported as "-d", not as "-td".
                if (against[1] == *letter) {
                    run.out.options_contradict(against, run.fix_option);
                    end_run(run.out, 1);
                }
            }
        }
    }
}

}  // namespace texeol
