#include <new>

#include "driver/driver.h"
#include "platform/process.h"
#include "report/report.h"

int main(int argc, char** argv) {
    try {
        texeol::receive_arguments(argc, argv);
        texeol::end_process(texeol::run_command_line(argc, argv));
    } catch (const std::bad_alloc&) {
        // Every file's work has its own end for want of memory; what comes
        // here struck the run itself (the usage screen, options after the
        // last file), with no file to name.
        texeol::report_run_out_of_memory();
        texeol::end_process(1);
    }
}
