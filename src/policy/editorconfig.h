// EditorConfig's end_of_line for a file, through libeditorconfig.
// Internal to src/policy.
#pragma once

#include <map>
#include <string>

namespace texeol {

struct editorconfig_answer {
    enum class outcome {
        ANSWERED,           // `end_of_line`, empty where no section sets it
        NOT_IN_THIS_BUILD,  // built without libeditorconfig
        FAILED,             // a .editorconfig could not be read: `reason` says why
    };
    outcome state = outcome::NOT_IN_THIS_BUILD;
    std::string end_of_line;
    std::string reason;
};

class editorconfig_reader {
  public:
    editorconfig_answer end_of_line_for(const std::string& name);

  private:
    // Each directory's .editorconfig looked at so far.
    struct looked_at {
        bool present = false;
        std::string trouble;  // why it cannot be read, or empty
    };
    std::map<std::string, looked_at> looked_at_;
};

}  // namespace texeol
