/*
 * Parses strace's text into traced_call records. read_trace() handles one log line by line, and
 * read_thread_logs() passes it each thread's file in turn. A call that strace split into an
 * unfinished and a resumed line is joined again through a map keyed by thread id. Start and end
 * are line indexes, so they order calls within one log but not across logs.
 */
#include "strace_log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace texeol_test {

namespace {

std::vector<std::string> quoted_strings(const std::string& text) {
    std::vector<std::string> strings;
    for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
        std::string value;
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            // Copies the backslash and then the character after it, so an escaped quote does not
            // end the string.
            if (text[at] == '\\' && at + 1 < text.size()) {
                value += text[at++];
            }
            value += text[at];
        }
        strings.push_back(value);
    }
    return strings;
}

// strace pads the result out to a column: "write(5, ...)     = 4".
long result_of(const std::string& line) {
    // Searches from the end, so that " = " inside a string argument is passed over. The number
    // stops at the first blank: "= -1 ENOENT" gives -1.
    std::size_t at = line.rfind(" = ");
    return at == std::string::npos ? 0 : std::strtol(line.c_str() + at + 3, nullptr, 10);
}

}  // namespace

std::vector<traced_call> read_trace(const std::string& text) {
    std::vector<traced_call> calls;
    std::map<long, std::size_t> unfinished;  // per thread, its call in progress
    std::size_t index = 0;
    for (std::size_t from = 0, to; from < text.size(); from = to + 1, ++index) {
        to = text.find('\n', from);
        to = to == std::string::npos ? text.size() : to;
        std::string line = text.substr(from, to - from);
        char* rest = nullptr;
        // A thread's own log has no leading id; strtol() then returns 0 and leaves `rest` at the
        // start of the line.
        long thread = std::strtol(line.c_str(), &rest, 10);
        std::string body = rest;
        body.erase(0, body.find_first_not_of(' '));
        if (body.rfind("<... ", 0) == 0) {
            auto found = unfinished.find(thread);
            if (found != unfinished.end()) {
                calls[found->second].end = index;
                calls[found->second].result = result_of(body);
                calls[found->second].line += body;
                unfinished.erase(found);
            }
            continue;
        }
        std::size_t open = body.find('(');
        // Lines of exits (+++) and signals (---) are no calls, but they still count in `index`.
        if (open == std::string::npos || body.rfind("+++", 0) == 0 || body.rfind("---", 0) == 0) {
            continue;
        }
        traced_call call;
        call.thread = thread;
        call.name = body.substr(0, open);
        // In "write(5, ..." the bracket is at 5 and the comma at 7, so one character, "5", is
        // taken.
        call.first_argument = body.substr(open + 1, body.find_first_of(", )", open) - open - 1);
        call.strings = quoted_strings(body);
        call.line = body;
        call.start = call.end = index;
        if (body.find("<unfinished ...>") != std::string::npos) {
            // This is the index the call gets from push_back() below; a pointer could dangle when
            // the vector grows.
            unfinished[thread] = calls.size();
        } else {
            call.result = result_of(body);
        }
        calls.push_back(call);
    }
    return calls;
}

std::string traced_call::descriptor_path() const {
    std::size_t open = line.find('<');
    std::size_t close = line.find('>', open);
    return open == std::string::npos || close == std::string::npos
               ? ""
               : line.substr(open + 1, close - open - 1);
}

std::vector<std::vector<traced_call>> read_thread_logs(const std::string& log_path) {
    const std::filesystem::path path = log_path;
    const std::string prefix = path.filename().string() + ".";
    std::vector<std::vector<traced_call>> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        // The prefix ends in a dot, so for "log" the file "log.12" matches and "log2.12" does not.
        if (entry.path().filename().string().starts_with(prefix)) {
            std::ostringstream text;
            text << std::ifstream(entry.path()).rdbuf();
            threads.push_back(read_trace(text.str()));
        }
    }
    return threads;
}

}  // namespace texeol_test
