#include "convert/convert.h"

#include <string>

#include "driver/run_settings.h"
#include "report/report.h"

namespace texeol {

namespace {

// The state of the conversion in progress, where abort_on_write_error()
// can reach it.
byte_stream input_stream;
byte_stream output_stream;
std::string temp_path;

// Every fatal end of a conversion, once its message is printed: whatever
// stage it reached, the original stays as it was and no temporary file is
// left. Removing a temporary file that was never made does nothing.
[[noreturn]] void abandon_conversion() {
    input_stream.discard();
    output_stream.discard();
    remove_temporary_file(temp_path);
    end_process(1);
}

[[noreturn]] void fail_replacement() {
    print_message("%s\terror occurs in replacing to new file.\n", pass_context.file_name);
    abandon_conversion();
}

[[noreturn]] void fail_reading() {
    print_message("%s\tfile read error \n", pass_context.file_name);
    abandon_conversion();
}

void open_conversion_streams(replaced_file& original) {
    temp_path.clear();
    switch (open_for_conversion(pass_context.file_name, input_stream, original)) {
        case open_result::OPENED: break;
        case open_result::CANNOT_OPEN:
            print_message("%s\tfile open error \n", pass_context.file_name);
            end_process(1);
        case open_result::NOT_REGULAR:
            // Only a regular file can be put back under its name.
            fail_replacement();
    }
    temp_path = directory_for_temporary_file(original.path);
    if (!create_temporary_file(temp_path, output_stream)) {
        fail_replacement();
    }
}

void run_transform() {
    start_pass();
    if (run_settings.target == TARGET_DOS) {
        convert_to_dos_in_bulk(input_stream, output_stream);
    } else {
        convert_to_unix_in_bulk(input_stream, output_stream);
    }
    if (input_stream.read_failed()) {
        fail_reading();
    }
}

// Writes the last of the text, gives the new file the original's rights
// (and times, with -t) and forces it to the disk before it can replace the
// original.
void finish_temporary_file(const replaced_file& original) {
    bool closed = input_stream.close();
    closed = output_stream.write_buffer() && closed;
    closed = closed && carry_over_file_facts(output_stream, original, run_settings.keep_time_stamp);
    closed = output_stream.close() && closed;
    if (!closed) {
        fail_replacement();
    }
}

}  // namespace

void convert_file() {
    replaced_file original;
    open_conversion_streams(original);
    run_transform();
    finish_temporary_file(original);
    if (!may_replace(original) || !replace_with_temporary(temp_path, original)) {
        fail_replacement();
    }
    print_message("%s\tdone.\n", pass_context.file_name);
}

void abort_on_write_error() {
    print_message("ERROR in file writing!\n");
    abandon_conversion();
}

}  // namespace texeol
