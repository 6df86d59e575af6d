// git's word on a file: its attributes eol and text, and the convention
// git checks text out in. Internal to src/policy.
#pragma once

#include <string>
#include <vector>

#include "platform/process/child_process.h"
#include "policy/rules.h"
#include "settings/run_settings.h"

namespace texeol {

struct git_answer {
    enum class outcome {
        ANSWERED,  // `eol` and `text` as git check-attr gives them
        NOT_READ,  // no git, not in a work tree, or a file outside it: a note says so
        FAILED,    // git could not be asked or did not answer: `reason` says why
    };
    outcome state = outcome::NOT_READ;
    std::string eol;
    std::string text;
    std::string reason;
};

struct checkout_answer {
    bool read = false;  // else `reason` says why not
    text_convention convention = CONVENTION_UNIX;
    std::string reason;
};

class git_attributes {
  public:
    // Notes go to `notes`, each once.
    explicit git_attributes(std::vector<std::string>& notes) : notes_(notes) {}

    // The answers for `names`, in order. check-attr is given them all at
    // once, while its answers are read: a tree of 20,000 files took 1.6 s
    // one name at a time, and about a tenth of that at once.
    std::vector<git_answer> attributes_of(const std::vector<std::string>& names);

    // From core.autocrlf and core.eol, read once, on first need.
    checkout_answer checkout();

  private:
    enum class work_tree { NOT_LOOKED_FOR, FOUND, NONE, FAILED };

    void find_work_tree();
    bool in_work_tree(const std::string& name, git_answer& answer);
    std::size_t ask_check_attr(const std::vector<std::string>& names,
                               const std::vector<std::size_t>& asked, std::size_t from,
                               std::vector<git_answer>& answers);
    bool start_check_attr(git_answer& answer);
    bool take_answer(const std::string& name, git_answer& answer);
    bool read_fields(std::size_t count, std::vector<std::string>& fields);
    void check_attr_has_failed(git_answer& answer, const char* why);
    bool read_setting(const std::vector<std::string>& arguments, std::string& value);

    std::vector<std::string>& notes_;
    work_tree tree_ = work_tree::NOT_LOOKED_FOR;
    std::string top_;  // absolute, as paths_is_within() compares
    std::string tree_failure_;
    child_process check_attr_;
    std::string unread_;  // what check-attr wrote beyond the answers taken
    std::size_t answers_since_start_ = 0;
    bool failed_after_answers_ = false;  // the check-attr that failed last had answered
    bool checkout_read_ = false;
    checkout_answer checkout_;
};

}  // namespace texeol
