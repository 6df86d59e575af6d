#include "convert/convert.h"

#include <string>

#include "platform/process.h"
#include "report/report.h"
#include "settings/run_settings.h"

namespace texeol {

namespace {

transform_end run_transform(byte_stream& input, byte_stream& output) {
    start_pass();
    // After a check, the check has reported every finding already.
    pass_context.reports_findings = run_settings.force_mode != 0;
    transform_end end = run_settings.target == TARGET_DOS ? convert_to_dos(input, output)
                                                          : convert_to_unix(input, output);
    report_end_of_pass();
    return end;
}

// Writes the last of the new text, gives it the original's rights (and
// times, with -t) and forces it to the disk before it can replace the
// original.
bool finish_new_text(const original_file& original, byte_stream& input, temporary_file& temporary) {
    bool finished = temporary.text.write_buffer();
    finished =
        finished && carry_over_file_facts(input, temporary, original, run_settings.keep_time_stamp);
    finished = input.close() && finished;
    return finished && temporary.text.finish();
}

// A file_failure for the step that failed, with the system's error number
// kept for its message.
file_failure failed(file_failure failure, const original_file& original) {
    if (original.problem.refusal == refusal_kind::NONE) {
        original.problem.error_number = last_system_error();
    }
    return failure;
}

// Every fatal end of a conversion: whatever stage it reached, the original
// stays as it was and no temporary file is left.
[[noreturn]] void abandon_conversion(file_failure failure, const original_file& original) {
    print_failure(failure, pass_context.file_name, original.problem);
    end_process(1);
}

// Where a failed write of a transform ends the run, its temporary file
// already removed.
[[noreturn]] void abort_on_write_error(const original_file& original) {
    abandon_conversion(file_failure::CANNOT_WRITE, original);
}

void convert_opened_file(original_file& original, byte_stream& input) {
    temporary_file temporary;
    file_failure failure = prepare_conversion(original, input, temporary);
    if (failure == file_failure::CANNOT_WRITE) {
        abort_on_write_error(original);
    }
    if (failure == file_failure::NONE) {
        failure = put_in_place(original, temporary);
    }
    if (failure != file_failure::NONE) {
        abandon_conversion(failure, original);
    }
    // The new text stands under the name, but a crash could still bring
    // back the old: reported as a failed flush of the file itself is.
    if (!sync_directory(original)) {
        abandon_conversion(failed(file_failure::CANNOT_REPLACE, original), original);
    }
    report_converted(pass_context.file_name, run_settings.target);
}

std::string with_system_text(const char* what, const file_problem& problem) {
    return std::string(what) + system_error_text(problem.error_number);
}

// Why a file was not put back under its name.
std::string refusal_reason(const file_problem& problem) {
    switch (problem.refusal) {
        case refusal_kind::READ_ONLY: return "read-only: not replaced";
        case refusal_kind::SYMBOLIC_LINK: return "a symbolic link: not replaced";
        case refusal_kind::NOT_REGULAR: return "not a regular file: not replaced";
        case refusal_kind::CHANGED: return "changed while it was converted: not replaced";
        case refusal_kind::NONE: break;
    }
    return with_system_text("not replaced: ", problem);
}

std::string failure_reason(file_failure failure, const file_problem& problem) {
    switch (failure) {
        case file_failure::CANNOT_OPEN: return with_system_text("cannot open: ", problem);
        case file_failure::CANNOT_READ: return with_system_text("cannot read: ", problem);
        case file_failure::CANNOT_WRITE: return with_system_text("write failed: ", problem);
        case file_failure::CANNOT_REPLACE: return refusal_reason(problem);
        case file_failure::NONE: break;
    }
    return "";
}

}  // namespace

void print_failure(file_failure failure, const char* name, const file_problem& problem) {
    if (run_settings.format != FORMAT_TEXT) {
        report_fatal_error(name, failure_reason(failure, problem));
        return;
    }
    switch (failure) {
        case file_failure::NONE: break;
        case file_failure::CANNOT_OPEN: print_message("%s\tfile open error \n", name); break;
        case file_failure::CANNOT_READ: print_message("%s\tfile read error \n", name); break;
        // Every failed write of a transform ends here.
        case file_failure::CANNOT_WRITE: print_message("ERROR in file writing!\n"); break;
        case file_failure::CANNOT_REPLACE:
            print_message("%s\terror occurs in replacing to new file.\n", name);
            break;
    }
}

file_failure open_to_convert(const char* name, original_file& original, byte_stream& input) {
    switch (open_for_conversion(name, original, input)) {
        case open_result::OPENED: return file_failure::NONE;
        case open_result::CANNOT_OPEN: return failed(file_failure::CANNOT_OPEN, original);
        case open_result::NOT_REPLACEABLE: break;
    }
    return file_failure::CANNOT_REPLACE;
}

file_failure ready_checked_file(original_file& original, byte_stream& checked) {
    return hold_for_conversion(original, checked) ? file_failure::NONE
                                                  : failed(file_failure::CANNOT_REPLACE, original);
}

file_failure prepare_conversion(original_file& original, byte_stream& input,
                                temporary_file& temporary) {
    file_failure failure = file_failure::NONE;
    if (!create_temporary_file(original, temporary)) {
        failure = failed(file_failure::CANNOT_REPLACE, original);
    } else if (run_transform(input, temporary.text) == transform_end::WRITE_FAILED) {
        failure = failed(file_failure::CANNOT_WRITE, original);
    } else if (input.read_failed()) {
        failure = failed(file_failure::CANNOT_READ, original);
    } else if (!finish_new_text(original, input, temporary)) {
        failure = failed(file_failure::CANNOT_REPLACE, original);
    }
    if (failure != file_failure::NONE) {
        input.discard();
        remove_temporary_file(temporary);
    }
    return failure;
}

file_failure put_in_place(original_file& original, temporary_file& temporary) {
    if (!may_replace(original)) {
        remove_temporary_file(temporary);
        original.problem.refusal = refusal_kind::READ_ONLY;
        return file_failure::CANNOT_REPLACE;
    }
    return replace_original(original, temporary) ? file_failure::NONE
                                                 : failed(file_failure::CANNOT_REPLACE, original);
}

void convert_file() {
    original_file original;
    byte_stream input;
    file_failure failure = open_to_convert(pass_context.file_name, original, input);
    if (failure != file_failure::NONE) {
        abandon_conversion(failure, original);
    }
    convert_opened_file(original, input);
}

void convert_checked_file(original_file& original, byte_stream& checked) {
    if (ready_checked_file(original, checked) != file_failure::NONE) {
        abandon_conversion(file_failure::CANNOT_REPLACE, original);
    }
    convert_opened_file(original, checked);
}

}  // namespace texeol
