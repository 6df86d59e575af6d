// The command line's options as the run reads them: the option letters that
// stand among the files, the long options read before any file is handled,
// and the usage screen. Internal to src/driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/formats.h"
#include "report/reporter.h"
#include "settings/run_settings.h"

namespace texeol {

// What the long options ask for, read before any file is handled, and what
// the run found of the files it judged.
struct run_state {
    explicit run_state(reporter& report) : out(report) {}

    reporter& out;
    // The settings every file starts from: the long options'.
    run_settings long_settings;
    std::optional<std::size_t> prepare_ahead;
    // What --require asks of every file that is checked, and how many fell
    // short of it.
    std::optional<text_convention> required_convention;
    // --require=auto and --fix=auto: each file by its own policy.
    bool required_by_policy = false;
    bool fix_by_policy = false;
    // What the policies left to say: the run's notes and each reason a
    // file's policy could not be read, kept for the life of the run.
    std::vector<std::string> policy_notes;
    std::vector<std::string> policy_reasons;
    std::int64_t files_checked = 0;
    std::int64_t files_not_clean = 0;
    // The --fix given, as its option table spells it, and how many files
    // it could not make clean text (binary files).
    const char* fix_option = nullptr;
    std::int64_t files_not_fixed = 0;
    // With --keep-going, the files that met a fatal error.
    std::size_t files_given_up = 0;
};

// Applies the option letters of one argument ("-us") to `settings`; illegal
// ones are added to `illegal`.
void apply_option_argument(const char* argument, run_settings& settings, std::string& illegal);

// Prints the usage screen, the program's path in lower case.
void print_usage_screen(char* program_path);

// Whether `argument` is a long option ("--" and more).
bool is_long_option(const char* argument);

// The index of the lone "--" that ends the options, or the argument count.
int find_end_of_options(int argument_count, char** argument_vector);

// The format the last --format among the options names, or text.
output_format format_asked_for(int options_end, char** argument_vector);

// Applies every long option before `options_end`; an unknown one ends the
// run.
void read_long_options(run_state& run, int options_end, char** argument_vector);

// With --fix, the first option letter that contradicts it ends the run
// before any file is touched, naming both.
void refuse_contradictions(run_state& run, int options_end, char** argument_vector);

}  // namespace texeol
