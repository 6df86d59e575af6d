/*
 * Starts a child on Windows with three anonymous pipes and carries out the pipe, wait and
 * termination steps that the shared child_process code calls. find_program settles the path, then
 * start_program builds one command line and one environment block, creates the process and keeps
 * this side's pipe ends. Handles are held as integers, with NO_HANDLE marking those that are
 * closed or not yet made. The process handle stays open until wait_for_end, which must run once
 * for each started child.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string_view>

#include "platform/process/child_process.h"
#include "platform/process/process.h"

namespace texeol {

namespace {

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t value_of(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// One argument as the child's start-up will split the command line again:
// in quotes where it holds a blank, a tab or a quote (or is empty), each
// quote escaped by a backslash, and each run of backslashes doubled where
// a quote follows it.
std::string quoted(const std::string& argument) {
    // An empty argument needs its quotes, since without them it would vanish from the command
    // line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (char byte : argument) {
        if (byte == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are counted first because their meaning depends on what follows: one before
        // a quote becomes 2 * 1 + 1 = 3, which reads back as a backslash and a literal quote,
        // while one before a letter stays single.
        text.append(byte == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += byte;
    }
    text.append(2 * backslashes, '\\');
    text.push_back('"');
    return text;
}

std::string command_line_of(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line.push_back(' ');
        }
        line.append(quoted(argument));
    }
    return line;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                            b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

std::string_view name_of(std::string_view setting) {
    // The hidden settings of each drive's directory begin with '='.
    return setting.substr(0, setting.find('=', 1));
}

// This process's environment block with `added` in place of any setting of
// the same names (which Windows compares without regard to case).
std::string environment_block_with(const std::vector<std::string>& added) {
    std::string block;
    if (char* strings = ::GetEnvironmentStringsA()) {
        // The block is a run of NUL-terminated strings ended by an empty one, so each step skips
        // the entry and its NUL.
        for (const char* entry = strings; *entry != '\0';
             entry += std::string_view(entry).size() + 1) {
            bool replaced = false;
            for (const std::string& addition : added) {
                replaced = replaced || same_name(name_of(addition), name_of(entry));
            }
            if (!replaced) {
                block.append(entry).push_back('\0');
            }
        }
        ::FreeEnvironmentStringsA(strings);
    }
    for (const std::string& addition : added) {
        block.append(addition).push_back('\0');
    }
    block.push_back('\0');
    return block;
}

bool is_absolute(std::string_view directory) {
    // "C:tools" and "\tools" both fail here, because they depend on the current directory or the
    // current drive.
    bool drive = directory.size() >= 3 && directory[1] == ':' &&
                 (directory[2] == '\\' || directory[2] == '/');
    return drive || directory.substr(0, 2) == "\\\\";
}

bool is_program_file(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string with_program_extension(const std::string& name) {
    std::size_t last = name.find_last_of("\\/");
    std::size_t dot = name.rfind('.');
    // A dot counts only after the last separator: in "tools.d\git" the dot is at 5 and the
    // separator at 7, so ".exe" is still added.
    bool has_extension = dot != std::string::npos && (last == std::string::npos || dot > last);
    return has_extension ? name : name + ".exe";
}

void close_all(std::initializer_list<HANDLE> handles) {
    for (HANDLE handle : handles) {
        // Null stands for an end that was never made, which lets a caller pass all its handles
        // after a partial failure.
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
    }
}

// A pipe whose child end alone the child inherits.
bool make_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) {
        read_end = write_end = nullptr;
        return false;
    }
    // CreatePipe makes both ends inheritable, so this side's end has the flag cleared. If that
    // fails, both handles stay set for the caller to close.
    return ::SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

bool child_process::find_program(const std::string& name, std::string& path) {
    if (name.find_first_of("\\/:") != std::string::npos) {
        path = with_program_extension(name);
        return is_program_file(path);
    }
    char search[32768];
    DWORD length = ::GetEnvironmentVariableA("PATH", search, sizeof search);
    // An unset PATH gives length 0, and one too long for the buffer gives the size needed; both
    // leave an empty list, so nothing is found.
    std::string_view directories(search, length < sizeof search ? length : 0);
    while (!directories.empty()) {
        std::string_view directory = directories.substr(0, directories.find(';'));
        // The extra 1 removes the ';', and min covers the last entry, which has none after it.
        directories.remove_prefix(std::min(directories.size(), directory.size() + 1));
        if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"') {
            directory = directory.substr(1, directory.size() - 2);
        }
        if (!is_absolute(directory)) {
            continue;
        }
        path = std::string(directory) + "\\" + with_program_extension(name);
        if (is_program_file(path)) {
            return true;
        }
    }
    return false;
}

child_process::start_result child_process::start_program(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment, std::intptr_t& error_output) {
    HANDLE input_read = nullptr, input_write = nullptr;
    HANDLE output_read = nullptr, output_write = nullptr;
    HANDLE error_read = nullptr, error_write = nullptr;
    if (!make_pipe(input_read, input_write, true) || !make_pipe(output_read, output_write, false) ||
        !make_pipe(error_read, error_write, false)) {
        // The error is taken before close_all, whose calls could replace it.
        start_error_ = last_system_error();
        close_all({input_read, input_write, output_read, output_write, error_read, error_write});
        return start_result::FAILED;
    }
    // The child inherits its three ends and nothing else this process holds.
    HANDLE inherited[] = {input_read, output_write, error_write};
    // The first call is expected to fail; it is made only to learn how many bytes the list needs.
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::string list_memory(list_size, '\0');
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    STARTUPINFOEXA startup = {};
    // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT below, is
    // what makes CreateProcessA look at the attribute list.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input_read;
    startup.StartupInfo.hStdOutput = output_write;
    startup.StartupInfo.hStdError = error_write;
    // The list refers to the inherited array and does not copy it, so that array must outlive the
    // CreateProcessA call.
    bool listed = ::InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
                  ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                              sizeof inherited, nullptr, nullptr);
    startup.lpAttributeList = list;
    std::string command_line = command_line_of(arguments);
    std::string environment_block = environment_block_with(environment);
    PROCESS_INFORMATION started = {};
    bool created = listed && ::CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr,
                                              TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                                              environment_block.data(), nullptr,
                                              &startup.StartupInfo, &started);
    if (!created) {
        start_error_ = last_system_error();
    }
    if (listed) {
        ::DeleteProcThreadAttributeList(list);
    }
    // This process must drop the child's ends: while it still held output_write or error_write,
    // reading those pipes would never come to an end.
    close_all({input_read, output_write, error_write});
    if (!created) {
        close_all({input_write, output_read, error_read});
        return start_result::FAILED;
    }
    ::CloseHandle(started.hThread);
    // The members are set only once the child exists, so running() stays false after a failed
    // start.
    process_ = value_of(started.hProcess);
    input_ = value_of(input_write);
    output_ = value_of(output_read);
    error_output = value_of(error_read);
    return start_result::STARTED;
}

// A pipe whose reader has gone fails the write; Windows raises no signal.
bool child_process::write(const char* bytes, std::size_t length) {
    if (input_ == NO_HANDLE) {
        return false;
    }
    while (length > 0) {
        DWORD count = 0;
        // WriteFile takes a 32-bit count, so a larger buffer goes out in pieces of at most 1 GiB.
        DWORD part = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
        // A write that succeeds with a count of 0 is treated as a failure, since the loop would
        // otherwise make no progress.
        if (!::WriteFile(handle_of(input_), bytes, part, &count, nullptr) || count == 0) {
            return false;
        }
        bytes += count;
        length -= count;
    }
    return true;
}

std::ptrdiff_t child_process::read_pipe(std::intptr_t pipe, char* buffer, std::size_t capacity) {
    DWORD count = 0;
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!::ReadFile(handle_of(pipe), buffer, part, &count, nullptr)) {
        // A pipe whose writer has gone is at its end, not broken.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<std::ptrdiff_t>(count);
}

void child_process::close_pipe(std::intptr_t& pipe) {
    if (pipe != NO_HANDLE) {
        ::CloseHandle(handle_of(pipe));
        // Resetting the caller's variable makes a second close do nothing, so finish() can follow
        // close_input() or close_output().
        pipe = NO_HANDLE;
    }
}

void child_process::end_now() {
    // The handle is kept, so finish() can still wait; a child ended this way reports exited with
    // status 1, as signal is not set on Windows.
    if (process_ != NO_HANDLE) {
        ::TerminateProcess(handle_of(process_), 1);
    }
}

child_process::ending child_process::wait_for_end() {
    ending end;
    HANDLE process = handle_of(process_);
    DWORD code = 0;
    // If either call fails, the default ending is returned, with exited false and status -1.
    if (::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(process, &code)) {
        end.exited = true;
        // Codes above the int range turn negative: 0xC0000005 is reported as -1073741819.
        end.status = static_cast<int>(code);
    }
    ::CloseHandle(process);
    return end;
}

}  // namespace texeol
