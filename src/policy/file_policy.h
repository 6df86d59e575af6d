// Each file's own line-end convention, as the tree it lies in declares
// it: git's attributes for the file first, then EditorConfig's
// end_of_line, else none at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace texeol {

enum class required_convention {
    DOS,
    UNIX,
    NOT_JUDGED,   // git's -text or binary, EditorConfig's cr: read, never judged or fixed
    NO_POLICY,    // nothing declares one: clean text of either convention will do
    CANNOT_TELL,  // a declaration could not be read, so the file cannot be judged
};

enum class policy_source {
    NONE,
    GIT_ATTRIBUTES,
    EDITORCONFIG,
};

struct file_policy {
    required_convention convention = required_convention::NO_POLICY;
    policy_source source = policy_source::NONE;
    std::string reason;  // CANNOT_TELL: why
};

// Whether this build reads .editorconfig files (through libeditorconfig).
// A build without it decides from git's attributes alone.
bool reads_editorconfig();

class git_attributes;
class editorconfig_reader;
struct git_answer;

// Reads the policies of the files of one run, from one thread. git's
// attributes come from one `git check-attr` for the whole run (another is
// started only where one fails), started in the current directory with the
// first file and given each name as it was given, relative to the current
// directory.
class policy_reader {
  public:
    policy_reader();
    ~policy_reader();
    policy_reader(const policy_reader&) = delete;
    policy_reader& operator=(const policy_reader&) = delete;

    file_policy policy_for(const std::string& name);
    // The policies of `names`, in order, the same as one at a time; git is
    // asked for them all at once, which is many times as fast for a tree.
    std::vector<file_policy> policies_for(const std::vector<std::string>& names);

    // What the reader has had to leave out, each said once: git's
    // attributes for the whole run (no git, or not in a git work tree) or
    // for a file outside the work tree, EditorConfig in a build without it.
    std::vector<std::string> take_notes();

  private:
    file_policy policy_from(const std::string& name, const git_answer& git);

    std::vector<std::string> notes_;
    std::unique_ptr<git_attributes> git_;
    std::unique_ptr<editorconfig_reader> editorconfig_;
    bool said_editorconfig_is_missing_ = false;
};

}  // namespace texeol
