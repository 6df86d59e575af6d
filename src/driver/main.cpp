#include <new>

#include "driver/driver.h"
#include "platform/process/process.h"
#include "report/format_writer.h"
#include "report/text_reporter.h"

int main(int argc, char** argv) {
    try {
        texeol::receive_arguments(argc, argv);
        texeol::end_process(texeol::run_command_line(argc, argv));
    } catch (const std::bad_alloc&) {
        // The run's own end for want of memory comes once its format is
        // known; what comes here struck before that (the usage screen,
        // the arguments received), in the text format.
        texeol::standard_output_sink output;
        texeol::text_reporter(output).run_out_of_memory();
        texeol::end_process(1);
    }
}
