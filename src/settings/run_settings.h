// The option settings of the run. Only the command-line driver writes them;
// every file argument sees the settings that the options before it left.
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

// How messages are written: the classic texts, or one finding a line for
// editors (FILE:LINE:COLUMN: SEVERITY: TEXT) or for GitHub's runner
// (workflow commands).
enum output_format {
    FORMAT_TEXT,
    FORMAT_GNU,
    FORMAT_GITHUB,
};

struct run_settings_type {
    conversion_target target = TARGET_CHECK_ONLY;
    int force_mode = 0;
    int strict_mode = 0;
    int print_all_messages = 0;
    int append_eof_mark = 1;
    int keep_time_stamp = 0;
    // The long options, the same for every file.
    output_format format = FORMAT_TEXT;
    bool requires_convention = false;  // --require was given
    text_convention required = CONVENTION_UNIX;
    // --allow-chown: a file whose owner cannot be kept is replaced all the
    // same, and becomes the converting user's.
    bool allow_chown = false;
};

// Each thread has its own: a worker preparing a file ahead works with the
// settings that file argument will see.
extern thread_local constinit run_settings_type run_settings;

}  // namespace texeol
