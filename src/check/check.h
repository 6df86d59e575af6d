// The format check: one pass over a file that finds its line ends and its
// troublesome control bytes, reports what it found and decides whether the
// file is to be converted.
#pragma once

#include <cstdint>

#include "platform/io/byte_stream.h"
#include "platform/replace/replacement.h"
#include "report/pass.h"
#include "report/reporter.h"
#include "settings/run_settings.h"

namespace texeol {

// How many of each line end and troublesome ^Z the check met, up to the
// NUL where it stops: what a fix rewrites, and what a report may count.
struct text_counts {
    std::uint64_t crlf = 0;       // CR LF pairs
    std::uint64_t lf = 0;         // LFs that end no pair
    std::uint64_t cr = 0;         // CRs not followed by LF
    std::uint64_t inner_eof = 0;  // ^Zs followed by at least one more byte
    std::uint64_t final_eof = 0;  // 1 when a ^Z is the last byte
    bool operator==(const text_counts&) const = default;
};

struct text_classification {
    int saw_crlf = 0;            // a CR LF pair, or a ^Z as the last byte
    int saw_lf = 0;              // an LF that does not complete a CR LF pair
    int saw_inner_eof_mark = 0;  // a ^Z followed by at least one more byte
    // Where the first of each was met (line 0 while none was), for the
    // findings on the file as a whole.
    text_place first_dos_line_end;  // its CR, or the ^Z that ends the file
    std::int64_t first_dos_offset = -1;
    text_place first_unix_line_end;
    std::int64_t first_unix_offset = -1;
    text_place first_nul;
    text_counts counts;
};

enum class scan_end {
    END_OF_FILE,
    NUL_BYTE,  // the file is binary: the scan stopped at its first NUL
    READ_FAILED,
};

// Reads the stream to its end (or its first NUL), counting lines in the
// file's pass and reporting solo CRs and inner ^Z bytes. Runs of ordinary
// bytes and line ends are passed over in bulk by the chosen kernel;
// everything it reports and finds is what scan_text_bytewise gives.
scan_end scan_text(file_context& file, byte_stream& input, text_classification& found);

// The same, one byte at a time: the reference for every kernel.
scan_end scan_text_bytewise(file_context& file, byte_stream& input, text_classification& found);

// Whether a file with these line ends is converted under these settings.
// A mixed file never is.
bool conversion_due(const text_classification& found, const run_settings& settings);

// What the check pass of one file found, taken before any conversion.
struct check_findings {
    text_classification found;
    bool drew_diagnostic = false;  // a solo CR or an inner ^Z, shown or past the limit
    bool met_nul = false;          // the file is binary
};

// Whether a checked file is clean text of the required convention: no NUL,
// no diagnostic, no mixed line ends, none of the other convention's. A file
// without any line end is clean.
bool is_clean_text(const check_findings& findings, text_convention required);

// Whether a checked file is clean text of the convention its settings ask
// for: the one --require names or its policy gives, or with no policy
// either convention.
bool is_clean_for(const check_findings& findings, const run_settings& settings);

// The convention a fix makes of a checked file: the settings' target, or
// with --fix=auto and no policy the one most of its line ends have (CR LF
// pairs against LFs; a tie, or no line end at all, is Unix).
text_convention fix_target_of(const check_findings& findings, const run_settings& settings);

// What a fix to a convention does with a checked file. Text that is already
// what the fix would make of it is left as it is, so that its inode and
// time stamp stay; a file holding a NUL is binary and is never fixed.
enum class fix_decision {
    BINARY,
    ALREADY_FIXED,
    TO_BE_FIXED,
};
fix_decision decide_fix(const check_findings& findings, text_convention target);

// What the check of a file reports of it: its line ends, the finding on
// the file as a whole that its findings and the settings draw (which rule,
// at which place), and whether loose mode left it as it was.
check_report report_of_check(const check_findings& findings, const run_settings& settings,
                             std::int64_t findings_left_out);

// What check_file() found and decided.
struct check_result {
    check_findings findings;
    // The file is to be converted: it stays held, its stream ready to be
    // read again by the conversion.
    bool conversion_due = false;
    text_convention fix_target = CONVENTION_UNIX;  // with --fix
    step_failure failure;  // it could not be opened (CANNOT_OPEN) or read (CANNOT_READ)
};

// Checks the file `file` names, reading it once through `held`, and
// reports its diagnostics and what it found through the file's reporter
// (nothing when it fails: the caller reports the failure). Unless its
// conversion is due it holds nothing of the file when it returns.
check_result check_file(file_context& file, held_file& held);

}  // namespace texeol
