// Another program run beside texeol (git, asked for a file's attributes),
// its standard input and output pipes to this process and its standard
// error collected, so that what it says when it fails can be reported.
//
// One thread at a time uses a child_process, but for this: while one
// thread writes to the child's input (write(), close_input()), another may
// read its output (read(), close_output()). Nothing the child does can end
// texeol: a write to a child that has stopped reading fails with false,
// never with SIGPIPE, and a child that ends early only ends its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace texeol {

class child_process {
  public:
    enum class start_result {
        STARTED,
        NOT_FOUND,  // no such program in the directories of PATH
        FAILED,     // found, but it could not be started: start_error() says why
    };

    // How the child ended: its exit status, or the signal that ended it.
    struct ending {
        bool exited = false;
        int status = -1;
        int signal = 0;
    };

    child_process() = default;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    // Ends it as finish() does, unless it has been.
    ~child_process();

    // Starts arguments[0] with the rest as its arguments, in the current
    // directory, with `environment` (NAME=value each) added to this
    // process's. A name without a directory separator is looked for in the
    // absolute directories of PATH alone, never in the current directory or
    // one relative to it: that may be a tree someone else wrote.
    start_result start(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {});
    // The error number (errno value) of a start that failed.
    int start_error() const { return start_error_; }

    // Writes all of it to the child's standard input; false when the child
    // no longer reads it (it has ended or closed it) or the write fails.
    bool write(const char* bytes, std::size_t length);
    // The child sees the end of its input.
    void close_input();

    // Reads what the child wrote to its standard output: the count read, 0
    // once it has closed it (at its end), -1 on failure.
    std::ptrdiff_t read(char* buffer, std::size_t capacity);
    // Nothing more is read: the child's next write to its output fails (or
    // ends it by SIGPIPE).
    void close_output();
    // Ends the child at once (SIGKILL, TerminateProcess), for one that is
    // out of step and may neither write nor read again; finish() still
    // waits for it.
    void end_now();

    // Closes the child's input and output and waits for it to end. Once it
    // has, error_text() holds what it wrote to its standard error.
    ending finish();
    bool running() const { return process_ != NO_HANDLE; }

    // The start of what the child wrote to its standard error (the rest is
    // read and dropped, so that the child never waits for it).
    const std::string& error_text() const { return error_text_; }
    static constexpr std::size_t ERROR_TEXT_KEPT = 4096;

  private:
    static constexpr std::intptr_t NO_HANDLE = -1;

    // The platform's part: each returns as its public namesake does.
    start_result start_program(const std::string& path, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               std::intptr_t& error_output);
    ending wait_for_end();
    static void close_pipe(std::intptr_t& pipe);
    static std::ptrdiff_t read_pipe(std::intptr_t pipe, char* buffer, std::size_t capacity);
    static bool find_program(const std::string& name, std::string& path);
    void collect_error_text(std::intptr_t error_output);

    std::intptr_t process_ = NO_HANDLE;  // a pid on POSIX, a process handle on Windows
    std::intptr_t input_ = NO_HANDLE;
    std::intptr_t output_ = NO_HANDLE;
    int start_error_ = 0;
    std::thread error_reader_;
    std::string error_text_;
};

}  // namespace texeol
