// One pass over a file (the check, or a conversion): where it stands in the
// file, and how many of its diagnostics and findings the limit of
// MESSAGE_LIMIT a pass has let through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace texeol {

constexpr int MESSAGE_LIMIT = 8;

// Each pass has diagnostics of its own words.
enum class pass_kind { CHECK, TO_DOS, TO_UNIX };

struct pass_context {
    pass_kind kind = pass_kind::CHECK;
    // Whether the control bytes the pass meets are findings on the file:
    // the check's are, and a conversion's without a check (force mode); a
    // conversion after a check repeats none.
    bool reports_findings = true;
    // Whether its findings are errors (the check's, with --require), or
    // warnings.
    bool findings_are_errors = false;
    // Whether the reporter places findings to their column, so that the
    // bulk paths keep line_start; it costs a search back over one line per
    // run, a third of a check of text with a solo CR on every line.
    bool keeps_columns = false;
    std::int64_t line_number = 1;
    std::int64_t message_count = 0;  // the pass's diagnostics so far
    std::int64_t finding_count = 0;  // those of them that are findings
    // The offset in the file of the current line's first byte, just past
    // the last LF read, for the column of a finding (kept where
    // keeps_columns says).
    std::int64_t line_start = 0;
};

// A pass at its start: line 1, nothing reported yet.
inline pass_context start_pass(pass_kind kind, bool reports_findings, bool keeps_columns) {
    pass_context pass;
    pass.kind = kind;
    pass.reports_findings = reports_findings;
    pass.keeps_columns = keeps_columns;
    return pass;
}

// Where a byte stands: its line, and its 1-based place in it in bytes.
struct text_place {
    std::int64_t line = 0;
    std::int64_t column = 0;
    bool operator==(const text_place&) const = default;
};

// The place of the byte at file offset `offset` in the current line.
inline text_place place_of(const pass_context& pass, std::int64_t offset) {
    return {pass.line_number, offset - pass.line_start + 1};
}

// An LF has just been read: the next line starts at `offset`.
inline void note_line_start(pass_context& pass, std::int64_t offset) {
    pass.line_start = offset;
}

// Bytes [0, count) of the file from `offset` on were passed over in bulk
// and held at least one LF: the current line starts after the last of them.
// Costs a search back over one line, once a run, so columns cost the bulk
// paths nothing per byte.
void note_line_starts(pass_context& pass, const unsigned char* bytes, std::size_t count,
                      std::int64_t offset);

// Where the limit leaves the n-th diagnostic (or finding) of a pass:
// without -p the first eight are shown and the ninth draws the notice that
// the rest are left out; with -p every one is shown.
enum class limit_place { SHOWN, FIRST_PAST, PAST };
limit_place place_under_limit(std::int64_t number, bool print_all);

// How many of `count` findings of a pass the limit left out.
std::int64_t left_out_by_limit(std::int64_t count, bool print_all);

}  // namespace texeol
