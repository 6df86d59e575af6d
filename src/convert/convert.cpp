#include "convert/convert.h"

#include "platform/durability.h"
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

// Writes the new text of a file opened in `file` and `input`, or records
// why it could not; either way `input` is closed.
void write_new_text(prepared_file& file, byte_stream& input) {
    file_failure failure = file_failure::NONE;
    if (!create_temporary_file(file.original, file.temporary)) {
        failure = file_failure::CANNOT_REPLACE;
    } else if (run_transform(input, file.temporary.text) == transform_end::WRITE_FAILED) {
        failure = file_failure::CANNOT_WRITE;
    } else if (input.read_failed()) {
        failure = file_failure::CANNOT_READ;
    } else if (!finish_new_text(file, input)) {
        failure = file_failure::CANNOT_REPLACE;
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
        case open_result::CANNOT_OPEN: return file_failure::CANNOT_OPEN;
        case open_result::NOT_REPLACEABLE: break;
    }
    return file_failure::CANNOT_REPLACE;
}

// Every fatal end of a conversion: whatever stage it reached, the original
// stays as it was and no temporary file is left.
[[noreturn]] void abandon_conversion(file_failure failure) {
    print_failure(failure, pass_context.file_name);
    end_process(1);
}

}  // namespace

void print_converted(const char* name) {
    print_message("%s\tdone.\n", name);
}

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

void convert_file(prepared_file& file) {
    byte_stream input;
    file.failure = open_to_convert(pass_context.file_name, file.original, input);
    if (file.failure == file_failure::NONE) {
        write_new_text(file, input);
    }
}

void convert_checked_file(prepared_file& file, byte_stream& checked) {
    if (!hold_for_conversion(file.original, checked)) {
        file.failure = file_failure::CANNOT_REPLACE;
        return;
    }
    write_new_text(file, checked);
}

file_failure put_in_place(prepared_file& file) {
    file.converted = false;
    if (!may_replace(file.original)) {
        remove_temporary_file(file.temporary);
        return file_failure::CANNOT_REPLACE;
    }
    return replace_original(file.original, file.temporary) ? file_failure::NONE
                                                           : file_failure::CANNOT_REPLACE;
}

file_failure finish_conversion(prepared_file& file) {
    if (!file.temporary.text.finish()) {
        remove_temporary_file(file.temporary);
        file.converted = false;
        return file_failure::CANNOT_REPLACE;
    }
    file_failure failure = put_in_place(file);
    if (failure == file_failure::NONE && !sync_directory(file.original)) {
        failure = file_failure::CANNOT_REPLACE;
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
        abandon_conversion(file.failure);
    }
    print_converted(pass_context.file_name);
}

}  // namespace texeol
