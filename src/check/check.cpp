#include "check/check.h"

#include <string>

#include "convert/convert.h"
#include "kernels/kernels.h"
#include "platform/control_bytes.h"
#include "platform/process.h"
#include "platform/replacement.h"
#include "report/report.h"

namespace texeol {

namespace {

bool is_mixed(const text_classification& found) {
    return found.saw_crlf && found.saw_lf;
}

void print_classification(const text_classification& found) {
    const char* name = pass_context.file_name;
    if (is_mixed(found)) {
        print_message("%s:\tmixed format or binary file\n\n", name);
    } else if (found.saw_crlf) {
        print_message("%s:\tDOS text \n", name);
    } else if (found.saw_lf) {
        print_message("%s:\tunix text \n", name);
    }
}

void note_first_dos_line_end(text_classification& found, std::int64_t offset) {
    if (found.saw_crlf == 0) {
        found.first_dos_line_end = place_of(offset);
        found.first_dos_offset = offset;
        found.saw_crlf = 1;
    }
}

void note_first_unix_line_end(text_classification& found, std::int64_t offset) {
    if (found.saw_lf == 0) {
        found.first_unix_line_end = place_of(offset);
        found.first_unix_offset = offset;
        found.saw_lf = 1;
    }
}

// The offset of a byte read just before a look-ahead that met `next`.
std::int64_t offset_before_look_ahead(const byte_stream& input, int next) {
    return input.offset() - (next == END_OF_STREAM ? 1 : 2);
}

// Handles one byte just read, reading on and pushing back as far as its
// look-ahead needs. False at a NUL, which ends the check.
bool scan_byte(byte_stream& input, text_classification& found, int byte) {
    switch (byte) {
        case NUL: found.first_nul = place_of(input.offset() - 1); return false;
        case LF:
            note_first_unix_line_end(found, input.offset() - 1);
            ++found.counts.lf;
            ++pass_context.line_number;
            note_line_start(input.offset());
            break;
        case CR: {
            int next = input.get_byte();
            if (next == LF) {
                note_first_dos_line_end(found, input.offset() - 2);
                ++found.counts.crlf;
                ++pass_context.line_number;
                note_line_start(input.offset());
            } else if (next != END_OF_STREAM || !input.read_failed()) {
                // A failed read ahead is no solo CR: the check ends in its
                // read error.
                report_control_byte("solo CR(^M) detected \n", "solo CR (^M)",
                                    offset_before_look_ahead(input, next));
                ++found.counts.cr;
                input.push_back(next);
            }
            break;
        }
        case EOF_MARK: {
            int next = input.get_byte();
            if (next == END_OF_STREAM) {
                // A DOS file may end with one ^Z: it counts as DOS text.
                note_first_dos_line_end(found, input.offset() - 1);
                found.counts.final_eof = 1;
            } else {
                report_control_byte("EOF(^Z) in the middle of file \n",
                                    "^Z (EOF) before the end of the file", input.offset() - 2);
                found.saw_inner_eof_mark = 1;
                ++found.counts.inner_eof;
                input.push_back(next);
            }
            break;
        }
        default: break;
    }
    return true;
}

// The first line end of one kind in a run a kernel passed over, which held
// one: found again byte by byte, once a file, since the kernel only counts.
void note_first_in_run(const unsigned char* bytes, std::size_t length, std::int64_t offset,
                       bool dos_kind, text_classification& found) {
    const pass_context_type saved = pass_context;
    for (std::size_t at = 0; at < length; ++at) {
        std::int64_t here = offset + static_cast<std::int64_t>(at);
        bool pair = bytes[at] == CR && at + 1 < length && bytes[at + 1] == LF;
        if (pair && dos_kind) {
            note_first_dos_line_end(found, here);
            break;
        }
        if (bytes[at] == LF && !dos_kind) {
            note_first_unix_line_end(found, here);
            break;
        }
        if (pair || bytes[at] == LF) {
            at += pair ? 1 : 0;
            ++pass_context.line_number;
            note_line_start(here + (pair ? 2 : 1));
        }
    }
    pass_context.line_number = saved.line_number;
    pass_context.line_start = saved.line_start;
}

// Every CR a kernel passed over was paired with its LF, so the LFs beyond
// the pairs are bare ones.
void count_line_ends(const unsigned char* bytes, std::int64_t offset, const scan_run& run,
                     text_classification& found) {
    if (run.line_ends == 0) {
        return;
    }
    found.counts.crlf += run.crlf_pairs;
    found.counts.lf += run.line_ends - run.crlf_pairs;
    if (run.crlf_pairs != 0 && found.saw_crlf == 0) {
        note_first_in_run(bytes, run.length, offset, true, found);
    }
    if (run.line_ends > run.crlf_pairs && found.saw_lf == 0) {
        note_first_in_run(bytes, run.length, offset, false, found);
    }
    pass_context.line_number += static_cast<std::int64_t>(run.line_ends);
    // Only the gnu and github formats print columns; the search back for
    // the last LF costs a third of a check of text with a solo CR or ^Z on
    // every line.
    if (run_settings.format != FORMAT_TEXT) {
        note_line_starts(bytes, run.length, offset);
    }
}

scan_end end_of_scan(const byte_stream& input) {
    return input.read_failed() ? scan_end::READ_FAILED : scan_end::END_OF_FILE;
}

// A NUL ends the check as a binary file only when it is the file's own: in a
// window read in place, the bytes of a file cut short under it read as NULs.
scan_end end_at_nul(byte_stream& input) {
    return input.confirm_bytes_read() ? scan_end::NUL_BYTE : scan_end::READ_FAILED;
}

}  // namespace

scan_end scan_text_bytewise(byte_stream& input, text_classification& found) {
    for (int byte = input.get_byte(); byte != END_OF_STREAM; byte = input.get_byte()) {
        if (!scan_byte(input, found, byte)) {
            return end_at_nul(input);
        }
    }
    return end_of_scan(input);
}

scan_end scan_text(byte_stream& input, text_classification& found) {
    // Only the check reads in place: a conversion's time goes to its writes
    // (-fu of 256 MiB took 0.91-0.93 of `dd conv=fsync`'s time either way),
    // so its reads stay the copies they were.
    input.allow_reading_in_place();
    scan_kernel kernel = chosen_kernels().scan;
    if (kernel == nullptr) {
        return scan_text_bytewise(input, found);
    }
    for (;;) {
        const unsigned char* bytes = input.read_cursor();
        std::int64_t offset = input.offset();
        scan_run run = kernel(bytes, input.unread_count());
        input.skip_unread(run.length);
        count_line_ends(bytes, offset, run, found);
        // The byte the kernel stopped at, or the first of the next buffer.
        int byte = input.get_byte();
        if (byte == END_OF_STREAM) {
            return end_of_scan(input);
        }
        if (!scan_byte(input, found, byte)) {
            return end_at_nul(input);
        }
    }
}

bool conversion_due(const text_classification& found, const run_settings_type& settings) {
    if (settings.target == TARGET_CHECK_ONLY || is_mixed(found)) {
        return false;
    }
    if (settings.strict_mode) {
        return (found.saw_crlf && settings.target == TARGET_UNIX) ||
               (found.saw_lf && settings.target == TARGET_DOS);
    }
    return found.saw_inner_eof_mark != 0;
}

bool is_clean_text(const check_findings& findings, text_convention required) {
    if (findings.met_nul || findings.drew_diagnostic || is_mixed(findings.found)) {
        return false;
    }
    return required == CONVENTION_UNIX ? findings.found.saw_crlf == 0 : findings.found.saw_lf == 0;
}

fix_decision decide_fix(const check_findings& findings, text_convention target) {
    if (findings.met_nul) {
        return fix_decision::BINARY;
    }
    const text_counts& counts = findings.found.counts;
    // A lone CR and a ^Z before the end are rewritten for either target; a
    // ^Z that ends the file stays in DOS text only.
    bool rewritten = counts.cr != 0 || counts.inner_eof != 0;
    if (target == CONVENTION_UNIX) {
        rewritten = rewritten || counts.crlf != 0 || counts.final_eof != 0;
    } else {
        rewritten = rewritten || counts.lf != 0;
    }
    return rewritten ? fix_decision::TO_BE_FIXED : fix_decision::ALREADY_FIXED;
}

namespace {

// The finding on a file with line ends of both kinds: at the first of the
// other kind than the file's first line end.
void report_mixed_line_ends(const text_classification& found) {
    bool dos_first = found.first_dos_offset < found.first_unix_offset;
    text_place first = dos_first ? found.first_dos_line_end : found.first_unix_line_end;
    text_place other = dos_first ? found.first_unix_line_end : found.first_dos_line_end;
    std::string text = std::string("mixed line ends: ") + (dos_first ? "LF" : "CR LF") + " here, " +
                       (dos_first ? "CR LF" : "LF") + " on line " + std::to_string(first.line);
    report_file_finding(other, text.c_str());
}

// The one finding on the file as a whole, if it has one, where the text
// format prints its classification.
void report_file_as_a_whole(const text_classification& found, scan_end end) {
    if (end == scan_end::NUL_BYTE) {
        report_file_finding(found.first_nul, "NUL byte: binary file");
    } else if (is_mixed(found)) {
        report_mixed_line_ends(found);
    } else if (!run_settings.requires_convention) {
        return;
    } else if (run_settings.required == CONVENTION_UNIX && found.saw_crlf) {
        report_file_finding(found.first_dos_line_end,
                            "CR LF line end: DOS text, Unix text required");
    } else if (run_settings.required == CONVENTION_DOS && found.saw_lf) {
        report_file_finding(found.first_unix_line_end, "LF line end: Unix text, DOS text required");
    }
}

// Loose mode converts only a file with a ^Z before its end: say so at a
// file that the direction asked for would otherwise have changed.
void report_loose_refusal(const text_classification& found) {
    bool other_convention = (run_settings.target == TARGET_UNIX && found.saw_crlf) ||
                            (run_settings.target == TARGET_DOS && found.saw_lf);
    if (run_settings.strict_mode == 0 && other_convention && !is_mixed(found) &&
        found.saw_inner_eof_mark == 0) {
        report_note("not converted: without -s only a file with a ^Z before its end is converted");
    }
}

}  // namespace

check_findings check_file(prepared_file& file) {
    const char* name = pass_context.file_name;
    check_findings findings;
    byte_stream stream;
    bool may_convert = run_settings.target != TARGET_CHECK_ONLY;
    if (open_for_checking(name, file.original, stream, may_convert) != open_result::OPENED) {
        file.original.problem.error_number = last_system_error();
        file.failure = file_failure::CANNOT_OPEN;
        return findings;
    }
    // A copy: under UBSan (GCC 12) a reference to this thread's settings,
    // passed on to conversion_due(), was reported as null.
    const run_settings_type settings = run_settings;
    start_pass();
    pass_context.reports_findings = true;
    pass_context.findings_are_errors = settings.requires_convention;
    scan_end end = scan_text(stream, findings.found);
    if (end == scan_end::READ_FAILED) {
        file.original.problem.error_number = last_system_error();
        stream.discard();
        file.failure = file_failure::CANNOT_READ;
        return findings;
    }
    // Taken now: a conversion pass starts its own count.
    findings.drew_diagnostic = pass_context.message_count > 0;
    // A file due for conversion stays open: the conversion reads the very
    // file that was checked.
    bool due = end == scan_end::END_OF_FILE && conversion_due(findings.found, settings);
    if (!due) {
        let_go_of_original(file.original, stream);
    }
    if (settings.format != FORMAT_TEXT) {
        report_file_as_a_whole(findings.found, end);
        report_end_of_pass();
    }
    if (end == scan_end::NUL_BYTE) {
        if (settings.format == FORMAT_TEXT) {
            print_message("%s:\tbinary file\n\n", name);
        }
        findings.met_nul = true;
        return findings;
    }
    if (settings.format == FORMAT_TEXT) {
        print_classification(findings.found);
    } else {
        report_loose_refusal(findings.found);
    }
    if (due) {
        convert_checked_file(file, stream);
    }
    return findings;
}

}  // namespace texeol
