/*
 * Counts a control byte against the pass's limits before handing it to the file's reporter, and
 * closes the report before the process ends.
 */
#include "report/reporter.h"

#include "platform/process/process.h"

namespace texeol {

void report_control_byte(file_context& file, control_byte_kind byte, std::int64_t offset) {
    pass_context& pass = file.pass;
    const bool print_all = file.settings.print_all_messages != 0;
    control_byte_report report;
    report.byte = byte;
    report.pass = pass.kind;
    report.place = place_of(pass, offset);
    // Counted before the test, so the first byte of a pass is number 1.
    report.as_diagnostic = place_under_limit(++pass.message_count, print_all);
    // A ^Z that ends the file is no finding, though a DOS conversion
    // rewrites it.
    report.finding = pass.reports_findings && byte != control_byte_kind::FINAL_EOF_MARK;
    // Findings have their own count, so a final ^Z uses up a diagnostic's place but never a
    // finding's.
    if (report.finding) {
        report.as_finding = place_under_limit(++pass.finding_count, print_all);
        report.is_error = pass.findings_are_errors;
    }
    file.report.control_byte(file, report);
}

std::int64_t findings_left_out(const file_context& file) {
    return left_out_by_limit(file.pass.finding_count, file.settings.print_all_messages != 0);
}

void end_run(reporter& out, int status) {
    // Must come first, since end_process() does not return.
    out.run_ended();
    end_process(status);
}

}  // namespace texeol
