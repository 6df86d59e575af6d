#include "check/check.h"

#include "kernels/kernels.h"
#include "platform/replace/replacement.h"
#include "text/control_bytes.h"

namespace texeol {

namespace {

bool is_mixed(const text_classification& found) {
    return found.saw_crlf && found.saw_lf;
}

void note_first_dos_line_end(const pass_context& pass, text_classification& found,
                             std::int64_t offset) {
    if (found.saw_crlf == 0) {
        found.first_dos_line_end = place_of(pass, offset);
        found.first_dos_offset = offset;
        found.saw_crlf = 1;
    }
}

void note_first_unix_line_end(const pass_context& pass, text_classification& found,
                              std::int64_t offset) {
    if (found.saw_lf == 0) {
        found.first_unix_line_end = place_of(pass, offset);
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
bool scan_byte(file_context& file, byte_stream& input, text_classification& found, int byte) {
    pass_context& pass = file.pass;
    switch (byte) {
        case NUL: found.first_nul = place_of(pass, input.offset() - 1); return false;
        case LF:
            note_first_unix_line_end(pass, found, input.offset() - 1);
            ++found.counts.lf;
            ++pass.line_number;
            note_line_start(pass, input.offset());
            break;
        case CR: {
            int next = input.get_byte();
            if (next == LF) {
                note_first_dos_line_end(pass, found, input.offset() - 2);
                ++found.counts.crlf;
                ++pass.line_number;
                note_line_start(pass, input.offset());
            } else if (next != END_OF_STREAM || !input.read_failed()) {
                // A failed read ahead is no solo CR: the check ends in its
                // read error.
                report_control_byte(file, control_byte_kind::SOLO_CR,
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
                note_first_dos_line_end(pass, found, input.offset() - 1);
                found.counts.final_eof = 1;
            } else {
                report_control_byte(file, control_byte_kind::INNER_EOF_MARK, input.offset() - 2);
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
void note_first_in_run(const pass_context& at_run, const unsigned char* bytes, std::size_t length,
                       std::int64_t offset, bool dos_kind, text_classification& found) {
    pass_context pass = at_run;
    for (std::size_t at = 0; at < length; ++at) {
        std::int64_t here = offset + static_cast<std::int64_t>(at);
        bool pair = bytes[at] == CR && at + 1 < length && bytes[at + 1] == LF;
        if (pair && dos_kind) {
            note_first_dos_line_end(pass, found, here);
            break;
        }
        if (bytes[at] == LF && !dos_kind) {
            note_first_unix_line_end(pass, found, here);
            break;
        }
        if (pair || bytes[at] == LF) {
            at += pair ? 1 : 0;
            ++pass.line_number;
            note_line_start(pass, here + (pair ? 2 : 1));
        }
    }
}

// Every CR a kernel passed over was paired with its LF, so the LFs beyond
// the pairs are bare ones.
void count_line_ends(pass_context& pass, const unsigned char* bytes, std::int64_t offset,
                     const scan_run& run, text_classification& found) {
    if (run.line_ends == 0) {
        return;
    }
    found.counts.crlf += run.crlf_pairs;
    found.counts.lf += run.line_ends - run.crlf_pairs;
    if (run.crlf_pairs != 0 && found.saw_crlf == 0) {
        note_first_in_run(pass, bytes, run.length, offset, true, found);
    }
    if (run.line_ends > run.crlf_pairs && found.saw_lf == 0) {
        note_first_in_run(pass, bytes, run.length, offset, false, found);
    }
    pass.line_number += static_cast<std::int64_t>(run.line_ends);
    if (pass.keeps_columns) {
        note_line_starts(pass, bytes, run.length, offset);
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

scan_end scan_text_bytewise(file_context& file, byte_stream& input, text_classification& found) {
    for (int byte = input.get_byte(); byte != END_OF_STREAM; byte = input.get_byte()) {
        if (!scan_byte(file, input, found, byte)) {
            return end_at_nul(input);
        }
    }
    return end_of_scan(input);
}

scan_end scan_text(file_context& file, byte_stream& input, text_classification& found) {
    // Only the check reads in place: a conversion's time goes to its writes
    // (-fu of 256 MiB took 0.91-0.93 of `dd conv=fsync`'s time either way),
    // so its reads stay the copies they were.
    input.allow_reading_in_place();
    scan_kernel kernel = chosen_kernels().scan;
    if (kernel == nullptr) {
        return scan_text_bytewise(file, input, found);
    }
    for (;;) {
        const unsigned char* bytes = input.read_cursor();
        std::int64_t offset = input.offset();
        scan_run run = kernel(bytes, input.unread_count());
        input.skip_unread(run.length);
        count_line_ends(file.pass, bytes, offset, run, found);
        // The byte the kernel stopped at, or the first of the next buffer.
        int byte = input.get_byte();
        if (byte == END_OF_STREAM) {
            return end_of_scan(input);
        }
        if (!scan_byte(file, input, found, byte)) {
            return end_at_nul(input);
        }
    }
}

bool conversion_due(const text_classification& found, const run_settings& settings) {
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

bool is_clean_for(const check_findings& findings, const run_settings& settings) {
    if (settings.requires_clean_text) {
        return is_clean_text(findings, CONVENTION_UNIX) || is_clean_text(findings, CONVENTION_DOS);
    }
    return is_clean_text(findings, settings.required);
}

text_convention fix_target_of(const check_findings& findings, const run_settings& settings) {
    if (!settings.fix_by_majority) {
        return settings.fix_target;
    }
    const text_counts& counts = findings.found.counts;
    return counts.crlf > counts.lf ? CONVENTION_DOS : CONVENTION_UNIX;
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

file_convention convention_of(const check_findings& findings) {
    const text_classification& found = findings.found;
    return findings.met_nul  ? file_convention::BINARY
           : is_mixed(found) ? file_convention::MIXED
           : found.saw_crlf  ? file_convention::DOS
           : found.saw_lf    ? file_convention::UNIX
                             : file_convention::NONE;
}

// The finding on a file with line ends of both kinds: at the first of the
// other kind than the file's first line end.
file_finding mixed_line_ends(const text_classification& found) {
    file_finding finding;
    finding.rule = finding_rule::MIXED_LINE_ENDS;
    finding.dos_first = found.first_dos_offset < found.first_unix_offset;
    finding.place = finding.dos_first ? found.first_unix_line_end : found.first_dos_line_end;
    finding.first_line =
        (finding.dos_first ? found.first_dos_line_end : found.first_unix_line_end).line;
    return finding;
}

file_finding finding_at(finding_rule rule, text_place place) {
    file_finding finding;
    finding.rule = rule;
    finding.place = place;
    return finding;
}

// The one finding on the file as a whole, if it has one, where the text
// format prints its classification.
std::optional<file_finding> finding_on_the_file(const check_findings& findings,
                                                const run_settings& settings) {
    const text_classification& found = findings.found;
    std::optional<file_finding> finding;
    if (findings.met_nul) {
        finding = finding_at(finding_rule::NUL_BYTE, found.first_nul);
    } else if (is_mixed(found)) {
        finding = mixed_line_ends(found);
    } else if (!settings.requires_convention) {
        return finding;
    } else if (settings.required == CONVENTION_UNIX && found.saw_crlf) {
        finding = finding_at(finding_rule::REQUIRED_CONVENTION, found.first_dos_line_end);
    } else if (settings.required == CONVENTION_DOS && found.saw_lf) {
        finding = finding_at(finding_rule::REQUIRED_CONVENTION, found.first_unix_line_end);
    }
    if (finding) {
        finding->required = settings.required;
        // A binary file is what a fix cannot make clean text of.
        finding->is_error = judges_findings(settings) ||
                            (settings.fixes && finding->rule == finding_rule::NUL_BYTE);
    }
    return finding;
}

// Loose mode converts only a file with a ^Z before its end: whether a file
// that the direction asked for would otherwise have changed was left.
bool left_in_loose_mode(const check_findings& findings, const run_settings& settings) {
    const text_classification& found = findings.found;
    bool other_convention = (settings.target == TARGET_UNIX && found.saw_crlf) ||
                            (settings.target == TARGET_DOS && found.saw_lf);
    return !findings.met_nul && settings.strict_mode == 0 && other_convention && !is_mixed(found) &&
           found.saw_inner_eof_mark == 0;
}

line_end_tally tally_of(const text_counts& counts) {
    return {static_cast<std::int64_t>(counts.crlf), static_cast<std::int64_t>(counts.lf),
            static_cast<std::int64_t>(counts.cr), static_cast<std::int64_t>(counts.inner_eof),
            counts.final_eof != 0};
}

}  // namespace

check_report report_of_check(const check_findings& findings, const run_settings& settings,
                             std::int64_t findings_left_out) {
    check_report report;
    report.convention = convention_of(findings);
    report.finding = finding_on_the_file(findings, settings);
    report.findings_left_out = findings_left_out;
    report.left_in_loose_mode = left_in_loose_mode(findings, settings);
    report.tally = tally_of(findings.found.counts);
    return report;
}

check_result check_file(file_context& file, held_file& held) {
    check_result result;
    const run_settings& settings = file.settings;
    held.stream.use(file.streams());
    open_outcome opened = open_for_checking(file.name, held.original, held.stream,
                                            may_rewrite(settings), file.ahead_of_turn());
    if (opened.result != open_result::OPENED) {
        result.failure = {file_failure::CANNOT_OPEN, opened.failure};
        return result;
    }
    file.pass = start_pass(pass_kind::CHECK, true, file.report.places_columns());
    file.pass.findings_are_errors = judges_findings(settings);
    check_findings& findings = result.findings;
    scan_end end = scan_text(file, held.stream, findings.found);
    if (end == scan_end::READ_FAILED) {
        result.failure = {file_failure::CANNOT_READ, held.stream.failure()};
        held.stream.discard();
        held.stream.release_buffer();
        return result;
    }
    findings.drew_diagnostic = file.pass.message_count > 0;
    findings.met_nul = end == scan_end::NUL_BYTE;
    // A file due for conversion stays open: the conversion reads the very
    // file that was checked.
    result.fix_target = fix_target_of(findings, settings);
    result.conversion_due =
        end == scan_end::END_OF_FILE &&
        (settings.fixes ? decide_fix(findings, result.fix_target) == fix_decision::TO_BE_FIXED
                        : conversion_due(findings.found, settings));
    if (!result.conversion_due) {
        let_go_of_original(held.original, held.stream);
        held.stream.release_buffer();
    }
    file.report.checked(file, report_of_check(findings, settings, findings_left_out(file)));
    if (settings.policy_unknown != nullptr) {
        file.report.policy_unknown(file, settings.policy_unknown);
    }
    return result;
}

}  // namespace texeol
