#include "convert/convert.h"

#include <cstdio>

#include "platform/durability.h"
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

// Writes the last of the new text and gives it the original's rights (and
// times, with -t); then forces it to the disk before it can replace the
// original, or, when the caller flushes a group of files at once, starts its
// writeback.
bool finish_new_text(prepared_file& file, byte_stream& input) {
    temporary_file& temporary = file.temporary;
    bool finished = temporary.text.write_buffer();
    finished = finished &&
               carry_over_file_facts(input, temporary, file.original, run_settings.keep_time_stamp);
    finished = input.close() && finished;
    // A worker's buffer stays with the worker: the new text is committed
    // elsewhere.
    temporary.text.release_buffer();
    if (file.flush_left_to_caller) {
        return finished && start_writeback(temporary.text);
    }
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

// Writes the new text of a file opened in `file` and `input`, or records
// why it could not; either way `input` is closed.
void write_new_text(prepared_file& file, byte_stream& input) {
    const original_file& original = file.original;
    file_failure failure = file_failure::NONE;
    if (!create_temporary_file(original, file.temporary)) {
        failure = failed(file_failure::CANNOT_REPLACE, original);
    } else if (run_transform(input, file.temporary.text) == transform_end::WRITE_FAILED) {
        failure = failed(file_failure::CANNOT_WRITE, original);
    } else if (input.read_failed()) {
        failure = failed(file_failure::CANNOT_READ, original);
    } else if (!finish_new_text(file, input)) {
        failure = failed(file_failure::CANNOT_REPLACE, original);
    }
    if (failure != file_failure::NONE) {
        input.discard();
        remove_temporary_file(file.temporary);
    }
    file.failure = failure;
    file.converted = failure == file_failure::NONE;
}

file_failure open_to_convert(const char* name, original_file& original, byte_stream& input) {
    switch (open_for_conversion(name, original, input)) {
        case open_result::OPENED: return file_failure::NONE;
        case open_result::CANNOT_OPEN: return failed(file_failure::CANNOT_OPEN, original);
        case open_result::NOT_REPLACEABLE: break;
    }
    return failed(file_failure::CANNOT_REPLACE, original);
}

// Every fatal end of a conversion: whatever stage it reached, the original
// stays as it was and no temporary file is left.
[[noreturn]] void abandon_conversion(file_failure failure, const original_file& original) {
    print_failure(failure, pass_context.file_name, original.problem);
    end_process(1);
}

// Why a step on a file failed: a text of texeol's own, or the start of one
// that the system's text for the error ends.
struct failure_text {
    const char* text;
    bool system_text_follows;
};

// Why a file was not put back under its name.
failure_text refusal_reason(const file_problem& problem) {
    switch (problem.refusal) {
        case refusal_kind::READ_ONLY: return {"read-only: not replaced", false};
        case refusal_kind::SYMBOLIC_LINK: return {"a symbolic link: not replaced", false};
        case refusal_kind::NOT_REGULAR: return {"not a regular file: not replaced", false};
        case refusal_kind::CHANGED: return {"changed while it was converted: not replaced", false};
        case refusal_kind::OWNER_NOT_KEPT:
            return {"not replaced: the owner cannot be kept", false};
        case refusal_kind::NO_LEASE: return {"not replaced: no read lease: ", true};
        case refusal_kind::LEASES_SWITCHED_OFF:
            return {"not replaced: no read lease: leases are switched off (fs.leases-enable is 0)",
                    false};
        case refusal_kind::NONE: break;
    }
    return {"not replaced: ", true};
}

failure_text failure_reason(file_failure failure, const file_problem& problem) {
    switch (failure) {
        case file_failure::CANNOT_OPEN: return {"cannot open: ", true};
        case file_failure::CANNOT_READ: return {"cannot read: ", true};
        case file_failure::CANNOT_WRITE: return {"write failed: ", true};
        case file_failure::CANNOT_REPLACE: return refusal_reason(problem);
        case file_failure::NONE: break;
    }
    return {"", false};
}

// A refusal before the original is touched: the new text goes.
file_failure refuse_replacement(prepared_file& file, refusal_kind refusal) {
    remove_temporary_file(file.temporary);
    file.original.problem.refusal = refusal;
    return file_failure::CANNOT_REPLACE;
}

}  // namespace

// Takes no memory: the run may be ending because none was to be had.
void print_failure(file_failure failure, const char* name, const file_problem& problem) {
    if (run_settings.format != FORMAT_TEXT) {
        failure_text reason = failure_reason(failure, problem);
        char text[256];
        std::snprintf(text, sizeof text, "%s%s", reason.text,
                      reason.system_text_follows ? system_error_text(problem.error_number) : "");
        report_fatal_error(name, text);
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

void convert_file(prepared_file& file) {
    file.conversion_begun = true;
    byte_stream input;
    file.failure = open_to_convert(pass_context.file_name, file.original, input);
    if (file.failure == file_failure::NONE) {
        write_new_text(file, input);
    }
}

void convert_checked_file(prepared_file& file, byte_stream& checked) {
    file.conversion_begun = true;
    if (!hold_for_conversion(file.original, checked)) {
        file.failure = failed(file_failure::CANNOT_REPLACE, file.original);
        return;
    }
    write_new_text(file, checked);
}

file_failure put_in_place(prepared_file& file) {
    file.converted = false;
    if (!may_replace(file.original)) {
        return refuse_replacement(file, refusal_kind::READ_ONLY);
    }
    // Another user's file would become the converting user's, out of its
    // owner's reach: only where --allow-chown asks for it.
    if (!file.temporary.owner_kept && !run_settings.allow_chown) {
        return refuse_replacement(file, refusal_kind::OWNER_NOT_KEPT);
    }
    return replace_original(file.original, file.temporary)
               ? file_failure::NONE
               : failed(file_failure::CANNOT_REPLACE, file.original);
}

file_failure finish_conversion(prepared_file& file) {
    if (!file.temporary.text.finish()) {
        failed(file_failure::CANNOT_REPLACE, file.original);
        remove_temporary_file(file.temporary);
        file.converted = false;
        return file_failure::CANNOT_REPLACE;
    }
    file_failure failure = put_in_place(file);
    // The new text stands under the name, but a crash could still bring
    // back the old: reported as a failed flush of the file itself is.
    if (failure == file_failure::NONE && !sync_directory(file.original)) {
        failure = failed(file_failure::CANNOT_REPLACE, file.original);
    }
    return failure;
}

void convert_file() {
    prepared_file file;
    convert_file(file);
    if (file.failure == file_failure::NONE) {
        file.failure = finish_conversion(file);
    }
    if (file.failure != file_failure::NONE) {
        abandon_conversion(file.failure, file.original);
    }
    report_converted(pass_context.file_name, run_settings.target);
}

}  // namespace texeol
