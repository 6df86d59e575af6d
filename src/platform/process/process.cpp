// What ending the process and splitting a file name mean on every platform.
#include <cstdlib>
#include <cstring>

#include "platform/process/call_result.h"
#include "platform/process/process.h"
#include "platform/process/process_parts.h"

namespace texeol {

call_result failed_call(const char* call) {
    return failed_call(call, last_system_error());
}

void split_file_name(const char* name, path_parts& parts) {
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) {
        parts.name = name;
    } else {
        parts.name.assign(name, static_cast<std::size_t>(dot - name));
        parts.extension = dot;
    }
}

// Whatever standard output still holds goes out before the process ends.
// A report that could not be delivered fails the run, whatever it judged.
void end_process(int status) {
    if (!flush_standard_output()) {
        status = 1;
    }
    std::exit(status);
}

}  // namespace texeol
