#include "driver/driver.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    texeol::receive_arguments(argc, argv);
    texeol::end_process(texeol::run_command_line(argc, argv));
}
