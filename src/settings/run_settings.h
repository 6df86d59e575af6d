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
    // --require=auto and --fix=auto, decided for each file by its own
    // policy (its git attributes, else its EditorConfig) before any file is
    // handled. With no policy --require=auto takes clean text of either
    // convention and --fix=auto fixes to the convention most of the file's
    // line ends have (on a tie, Unix); a file declared not to be judged
    // (-text, binary) is read and never judged or fixed; a file whose
    // policy could not be read is neither, and fails the run with
    // `policy_unknown` saying why.
    bool requires_clean_text = false;  // --require=auto without a policy
    bool fix_by_majority = false;      // --fix=auto without a policy
    bool not_judged = false;
    const char* policy_unknown = nullptr;
    // --keep-going: a file that cannot be opened, read or replaced is
    // reported as ever, and the run goes on with the next.
    bool keep_going = false;
};

// Whether a checked file's findings are errors: it is judged against a
// convention, its own or the one --require names.
inline bool judges_findings(const run_settings& settings) {
    return settings.requires_convention || settings.requires_clean_text;
}

// Whether a file under these settings may be replaced by a new text.
inline bool may_rewrite(const run_settings& settings) {
    return settings.target != TARGET_CHECK_ONLY || settings.fixes;
}

}  // namespace texeol
