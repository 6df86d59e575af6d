// What a child process is on every platform: its start, its end, and the
// thread that reads its standard error.
#include "platform/process/child_process.h"

#include <algorithm>
#include <cerrno>

#include "platform/process/process.h"
#include "platform/signals/interrupts.h"

namespace texeol {

child_process::~child_process() {
    if (running()) {
        finish();
    }
}

child_process::start_result child_process::start(const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& environment) {
    if (running()) {
        finish();
    }
    error_text_.clear();
    std::string path;
    if (arguments.empty() || !find_program(arguments[0], path)) {
        start_error_ = ENOENT;
        return start_result::NOT_FOUND;
    }
    std::intptr_t error_output = NO_HANDLE;
    start_result result = start_program(path, arguments, environment, error_output);
    if (result == start_result::STARTED) {
        error_reader_ = std::thread([this, error_output] { collect_error_text(error_output); });
    }
    return result;
}

// A child that writes much to its standard error would wait for a reader
// while texeol waits for its output: this thread reads it all the while.
void child_process::collect_error_text(std::intptr_t error_output) {
    leave_interrupts_to_the_main_thread();
    char part[4096];
    for (std::ptrdiff_t count; (count = read_pipe(error_output, part, sizeof part)) > 0;) {
        std::size_t room = ERROR_TEXT_KEPT - error_text_.size();
        error_text_.append(part, std::min(static_cast<std::size_t>(count), room));
    }
    close_pipe(error_output);
}

void child_process::close_input() {
    close_pipe(input_);
}

void child_process::close_output() {
    close_pipe(output_);
}

std::ptrdiff_t child_process::read(char* buffer, std::size_t capacity) {
    if (output_ == NO_HANDLE) {
        return -1;
    }
    return read_pipe(output_, buffer, capacity);
}

child_process::ending child_process::finish() {
    close_pipe(input_);
    close_pipe(output_);
    ending end;
    if (process_ != NO_HANDLE) {
        end = wait_for_end();
        process_ = NO_HANDLE;
    }
    if (error_reader_.joinable()) {
        error_reader_.join();
    }
    return end;
}

}  // namespace texeol
