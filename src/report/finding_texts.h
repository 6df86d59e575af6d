// The words of findings, notes and fatal errors, which every format that
// names them uses alike: the gnu and github lines, and the messages of the
// structured formats. The classic texts of the text format are its own
// (text_reporter.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "report/format_writer.h"
#include "report/reporter.h"

namespace texeol {

// "solo CR (^M)" or "^Z (EOF) before the end of the file".
const char* control_byte_finding(control_byte_kind byte);

// The words of a finding on the file as a whole, such as "mixed line ends:
// LF here, CR LF on line 1".
void write_file_finding(text_sink& out, const file_finding& finding);

// The note on a file that loose mode left as it was.
extern const char* const LEFT_IN_LOOSE_MODE;

// "N more not shown (-p shows all)".
void write_left_out_note(text_sink& out, std::int64_t left_out);

// The note on a fixed file, such as "fixed to Unix text: 12 CR LF, 1 lone
// CR, 1 ^Z before the end, 1 final ^Z": the target, then each kind of
// rewrite that was made, with how many, in that order. A CR LF counts for
// Unix text, an LF for DOS text; a final ^Z is dropped from Unix text only.
void write_fix_note(text_sink& out, text_convention target, const fix_counts& counts);

// "option '-u' cannot be given with '--fix=unix'". Both are texeol's own
// spellings, never an argument's bytes.
void write_contradiction(text_sink& out, std::string_view letter, std::string_view long_option);

// The start of the error on a file whose own convention could not be read,
// before the reason: "line-end policy unknown: ".
extern const char* const POLICY_UNKNOWN;

// The run's error of force mode without a direction.
extern const char* const FORCE_WITHOUT_DIRECTION;

// Why a file's step failed: texeol's words, and the system's text for the
// error where one follows them (null where none does).
struct failure_reason {
    const char* words;
    const char* system_text;
};
failure_reason reason_for(const step_failure& failure);

}  // namespace texeol
