#include "convert/convert.h"

#include "platform/process.h"
#include "report/report.h"
#include "settings/run_settings.h"

namespace texeol {

namespace {

transform_end run_transform(byte_stream& input, byte_stream& output) {
    start_pass();
    if (run_settings.target == TARGET_DOS) {
        return convert_to_dos(input, output);
    }
    return convert_to_unix(input, output);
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

// Every fatal end of a conversion: whatever stage it reached, the original
// stays as it was and no temporary file is left.
[[noreturn]] void abandon_conversion(file_failure failure) {
    print_failure(failure, pass_context.file_name);
    end_process(1);
}

// Where a failed write of a transform ends the run, its temporary file
// already removed.
[[noreturn]] void abort_on_write_error() {
    abandon_conversion(file_failure::CANNOT_WRITE);
}

void convert_opened_file(original_file& original, byte_stream& input) {
    temporary_file temporary;
    file_failure failure = prepare_conversion(original, input, temporary);
    if (failure == file_failure::CANNOT_WRITE) {
        abort_on_write_error();
    }
    if (failure == file_failure::NONE) {
        failure = put_in_place(original, temporary);
    }
    if (failure != file_failure::NONE) {
        abandon_conversion(failure);
    }
    // The new text stands under the name, but a crash could still bring
    // back the old: reported as a failed flush of the file itself is.
    if (!sync_directory(original)) {
        abandon_conversion(file_failure::CANNOT_REPLACE);
    }
    print_message("%s\tdone.\n", pass_context.file_name);
}

}  // namespace

void print_failure(file_failure failure, const char* name) {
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
        case open_result::CANNOT_OPEN: return file_failure::CANNOT_OPEN;
        case open_result::NOT_REPLACEABLE: break;
    }
    return file_failure::CANNOT_REPLACE;
}

file_failure ready_checked_file(original_file& original, byte_stream& checked) {
    return hold_for_conversion(original, checked) ? file_failure::NONE
                                                  : file_failure::CANNOT_REPLACE;
}

file_failure prepare_conversion(original_file& original, byte_stream& input,
                                temporary_file& temporary) {
    file_failure failure = file_failure::NONE;
    if (!create_temporary_file(original, temporary)) {
        failure = file_failure::CANNOT_REPLACE;
    } else if (run_transform(input, temporary.text) == transform_end::WRITE_FAILED) {
        failure = file_failure::CANNOT_WRITE;
    } else if (input.read_failed()) {
        failure = file_failure::CANNOT_READ;
    } else if (!finish_new_text(original, input, temporary)) {
        failure = file_failure::CANNOT_REPLACE;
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
        return file_failure::CANNOT_REPLACE;
    }
    return replace_original(original, temporary) ? file_failure::NONE
                                                 : file_failure::CANNOT_REPLACE;
}

void convert_file() {
    original_file original;
    byte_stream input;
    file_failure failure = open_to_convert(pass_context.file_name, original, input);
    if (failure != file_failure::NONE) {
        abandon_conversion(failure);
    }
    convert_opened_file(original, input);
}

void convert_checked_file(original_file& original, byte_stream& checked) {
    if (ready_checked_file(original, checked) != file_failure::NONE) {
        abandon_conversion(file_failure::CANNOT_REPLACE);
    }
    convert_opened_file(original, checked);
}

}  // namespace texeol
