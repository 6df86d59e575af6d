#include "convert/convert.h"

#include "platform/process.h"
#include "report/report.h"
#include "settings/run_settings.h"

namespace texeol {

namespace {

// One conversion in progress: the original, opened once and read through
// `input`, and the temporary file that takes its place.
struct conversion {
    original_file& original;
    byte_stream& input;
    temporary_file temporary;
};

// Every fatal end of a conversion, once its message is printed: whatever
// stage it reached, the original stays as it was and no temporary file is
// left. Removing a temporary file that was never made does nothing.
[[noreturn]] void abandon_conversion(conversion& job) {
    job.input.discard();
    remove_temporary_file(job.temporary);
    end_process(1);
}

[[noreturn]] void fail_replacement(conversion& job) {
    print_message("%s\terror occurs in replacing to new file.\n", pass_context.file_name);
    abandon_conversion(job);
}

[[noreturn]] void fail_reading(conversion& job) {
    print_message("%s\tfile read error \n", pass_context.file_name);
    abandon_conversion(job);
}

// Where every failed write of a transform ends.
[[noreturn]] void abort_on_write_error(conversion& job) {
    print_message("ERROR in file writing!\n");
    abandon_conversion(job);
}

transform_end run_transform(conversion& job) {
    start_pass();
    if (run_settings.target == TARGET_DOS) {
        return convert_to_dos(job.input, job.temporary.text);
    }
    return convert_to_unix(job.input, job.temporary.text);
}

// Writes the last of the new text, gives it the original's rights (and
// times, with -t) and forces it to the disk before it can replace the
// original.
bool finish_new_text(conversion& job) {
    bool finished = job.temporary.text.write_buffer();
    finished = finished && carry_over_file_facts(job.input, job.temporary, job.original,
                                                 run_settings.keep_time_stamp);
    finished = job.input.close() && finished;
    return finished && job.temporary.text.finish();
}

void convert_opened_file(original_file& original, byte_stream& input) {
    conversion job{original, input, {}};
    if (!create_temporary_file(original, job.temporary)) {
        fail_replacement(job);
    }
    if (run_transform(job) == transform_end::WRITE_FAILED) {
        abort_on_write_error(job);
    }
    if (input.read_failed()) {
        fail_reading(job);
    }
    if (!finish_new_text(job)) {
        fail_replacement(job);
    }
    if (!may_replace(original) || !replace_original(original, job.temporary)) {
        fail_replacement(job);
    }
    sync_directory(original);
    print_message("%s\tdone.\n", pass_context.file_name);
}

[[noreturn]] void refuse_replacement() {
    print_message("%s\terror occurs in replacing to new file.\n", pass_context.file_name);
    end_process(1);
}

}  // namespace

void convert_file() {
    original_file original;
    byte_stream input;
    switch (open_for_conversion(pass_context.file_name, original, input)) {
        case open_result::OPENED: break;
        case open_result::CANNOT_OPEN:
            print_message("%s\tfile open error \n", pass_context.file_name);
            end_process(1);
        case open_result::NOT_REPLACEABLE: refuse_replacement();
    }
    convert_opened_file(original, input);
}

void convert_checked_file(original_file& original, byte_stream& checked) {
    if (!hold_for_conversion(original, checked)) {
        refuse_replacement();
    }
    convert_opened_file(original, checked);
}

}  // namespace texeol
