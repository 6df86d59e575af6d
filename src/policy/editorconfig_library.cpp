// EditorConfig through libeditorconfig, the EditorConfig project's own C
// core, which finds every .editorconfig above a file and matches their
// sections against its path.
#include <editorconfig/editorconfig.h>

#include <cstring>

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "policy/editorconfig.h"
#include "policy/file_policy.h"

namespace texeol {

bool reads_editorconfig() {
    return true;
}

namespace {

editorconfig_answer failed(std::string reason) {
    editorconfig_answer answer;
    answer.state = editorconfig_answer::outcome::FAILED;
    answer.reason = std::move(reason);
    return answer;
}

// Whether `directory` has a .editorconfig, and why it cannot be read.
void look_at_file_in(const std::string& directory, bool& present, std::string& trouble) {
    std::string path = directory + (directory.back() == '/' ? "" : "/") + ".editorconfig";
    int error_number = 0;
    file_access access = access_to(path, error_number);
    present = access != file_access::MISSING;
    if (access == file_access::UNREADABLE) {
        trouble = path + " cannot be read: " + system_error_text(error_number);
    } else if (access == file_access::NOT_REGULAR) {
        trouble = path + " is not a regular file";
    }
}

std::string directory_of(const std::string& path) {
    std::size_t last = path.rfind('/');
    return last == 0 ? "/" : path.substr(0, last);
}

}  // namespace

editorconfig_answer editorconfig_reader::end_of_line_for(const std::string& name) {
    std::string absolute;
    if (!absolute_path(name, absolute)) {
        return failed(std::string("the current directory cannot be had: ") +
                      system_error_text(last_system_error()));
    }
    // libeditorconfig passes over a .editorconfig it cannot open as though
    // there were none, and would wait for ever on a FIFO: each one it will
    // look for is looked at first. Where there is none, it is not asked:
    // it would open every directory's again for every file.
    bool any_present = false;
    for (std::string directory = directory_of(absolute);; directory = directory_of(directory)) {
        auto [place, is_new] = looked_at_.try_emplace(directory);
        if (is_new) {
            look_at_file_in(directory, place->second.present, place->second.trouble);
        }
        if (!place->second.trouble.empty()) {
            return failed(place->second.trouble);
        }
        any_present = any_present || place->second.present;
        if (directory == "/") {
            break;
        }
    }
    if (!any_present) {
        editorconfig_answer none;
        none.state = editorconfig_answer::outcome::ANSWERED;
        return none;
    }
    editorconfig_handle handle = editorconfig_handle_init();
    if (handle == nullptr) {
        return failed("EditorConfig: out of memory");
    }
    editorconfig_answer answer;
    int error = editorconfig_parse(absolute.c_str(), handle);
    if (error > 0) {
        const char* file = editorconfig_handle_get_err_file(handle);
        answer = failed(std::string(file != nullptr ? file : ".editorconfig") + ": line " +
                        std::to_string(error) + " cannot be read as EditorConfig");
    } else if (error < 0) {
        answer = failed(std::string("EditorConfig: ") + editorconfig_get_error_msg(error));
    } else {
        answer.state = editorconfig_answer::outcome::ANSWERED;
        int count = editorconfig_handle_get_name_value_count(handle);
        for (int at = 0; at < count; ++at) {
            const char* property = nullptr;
            const char* value = nullptr;
            editorconfig_handle_get_name_value(handle, at, &property, &value);
            if (std::strcmp(property, "end_of_line") == 0) {
                answer.end_of_line = value;
            }
        }
    }
    editorconfig_handle_destroy(handle);
    return answer;
}

}  // namespace texeol
