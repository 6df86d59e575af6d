// The option settings of one file argument. The driver makes them, one for
// each file argument, from the options before it (and the long options,
// the same for every file), before any file is handled; from then on
// nothing writes them. The work on a file, the check, the conversion and
// its reporter read them through the file's context.
#pragma once

namespace texeol {

enum conversion_target {
    TARGET_CHECK_ONLY = 0,
    TARGET_DOS = 1,
    TARGET_UNIX = 2,
};

enum text_convention {
    CONVENTION_DOS,
    CONVENTION_UNIX,
};

struct run_settings {
    conversion_target target = TARGET_CHECK_ONLY;
    int force_mode = 0;
    int strict_mode = 0;
    int print_all_messages = 0;
    int append_eof_mark = 1;
    int keep_time_stamp = 0;
    // The long options, the same for every file.
    bool requires_convention = false;  // --require was given
    text_convention required = CONVENTION_UNIX;
    // --allow-chown: a file whose owner cannot be kept is replaced all the
    // same, and becomes the converting user's.
    bool allow_chown = false;
    // --fix: every file without a NUL is made clean text of `fix_target`,
    // whatever line ends and ^Z bytes it holds; one that is already is
    // left as it is.
    bool fixes = false;
    text_convention fix_target = CONVENTION_UNIX;
    // --keep-going: a file that cannot be opened, read or replaced is
    // reported as ever, and the run goes on with the next.
    bool keep_going = false;
};

// Whether a file under these settings may be replaced by a new text.
inline bool may_rewrite(const run_settings& settings) {
    return settings.target != TARGET_CHECK_ONLY || settings.fixes;
}

}  // namespace texeol
