#include "check/check.h"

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

// Handles one byte just read, reading on and pushing back as far as its
// look-ahead needs. False at a NUL, which ends the check.
bool scan_byte(byte_stream& input, text_classification& found, int byte) {
    switch (byte) {
        case NUL: return false;
        case LF:
            ++pass_context.line_number;
            found.saw_lf = 1;
            break;
        case CR: {
            int next = input.get_byte();
            if (next == LF) {
                found.saw_crlf = 1;
                ++pass_context.line_number;
            } else if (next != END_OF_STREAM || !input.read_failed()) {
                // A failed read ahead is no solo CR: the check ends in its
                // read error.
                report_diagnostic("solo CR(^M) detected \n");
                input.push_back(next);
            }
            break;
        }
        case EOF_MARK: {
            int next = input.get_byte();
            if (next == END_OF_STREAM) {
                // A DOS file may end with one ^Z: it counts as DOS text.
                found.saw_crlf = 1;
            } else {
                report_diagnostic("EOF(^Z) in the middle of file \n");
                found.saw_inner_eof_mark = 1;
                input.push_back(next);
            }
            break;
        }
        default: break;
    }
    return true;
}

// Every CR a kernel passed over was paired with its LF, so the LFs beyond
// the pairs are bare ones.
void count_line_ends(const scan_run& run, text_classification& found) {
    pass_context.line_number += static_cast<std::int64_t>(run.line_ends);
    if (run.crlf_pairs != 0) {
        found.saw_crlf = 1;
    }
    if (run.line_ends > run.crlf_pairs) {
        found.saw_lf = 1;
    }
}

scan_end end_of_scan(const byte_stream& input) {
    return input.read_failed() ? scan_end::READ_FAILED : scan_end::END_OF_FILE;
}

}  // namespace

scan_end scan_text_bytewise(byte_stream& input, text_classification& found) {
    for (int byte = input.get_byte(); byte != END_OF_STREAM; byte = input.get_byte()) {
        if (!scan_byte(input, found, byte)) {
            return scan_end::NUL_BYTE;
        }
    }
    return end_of_scan(input);
}

scan_end scan_text(byte_stream& input, text_classification& found) {
    scan_kernel kernel = chosen_kernels().scan;
    if (kernel == nullptr) {
        return scan_text_bytewise(input, found);
    }
    for (;;) {
        scan_run run = kernel(input.read_cursor(), input.unread_count());
        input.skip_unread(run.length);
        count_line_ends(run, found);
        // The byte the kernel stopped at, or the first of the next buffer.
        int byte = input.get_byte();
        if (byte == END_OF_STREAM) {
            return end_of_scan(input);
        }
        if (!scan_byte(input, found, byte)) {
            return scan_end::NUL_BYTE;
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

check_findings check_file(prepared_file& file) {
    const char* name = pass_context.file_name;
    check_findings findings;
    byte_stream stream;
    if (open_for_checking(name, file.original, stream) != open_result::OPENED) {
        file.failure = file_failure::CANNOT_OPEN;
        return findings;
    }
    start_pass();
    scan_end end = scan_text(stream, findings.found);
    if (end == scan_end::READ_FAILED) {
        stream.discard();
        file.failure = file_failure::CANNOT_READ;
        return findings;
    }
    // Taken now: a conversion pass starts its own count.
    findings.drew_diagnostic = pass_context.message_count > 0;
    // A file due for conversion stays open: the conversion reads the very
    // file that was checked.
    bool due = end == scan_end::END_OF_FILE && conversion_due(findings.found, run_settings);
    if (!due) {
        stream.close();
    }
    if (end == scan_end::NUL_BYTE) {
        print_message("%s:\tbinary file\n\n", name);
        findings.met_nul = true;
        return findings;
    }
    print_classification(findings.found);
    if (due) {
        convert_checked_file(file, stream);
    }
    return findings;
}

}  // namespace texeol
