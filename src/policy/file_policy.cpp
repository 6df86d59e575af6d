/*
 * Settles each file's policy from the first source that declares one or fails. git is asked about
 * a whole batch of names, then policy_from() takes each name with its answer and turns to
 * EditorConfig only where git declares nothing or was not read. Notes gather in notes_ on the way,
 * until take_notes() hands them over.
 */
#include "policy/file_policy.h"

#include <utility>

#include "policy/editorconfig.h"
#include "policy/git_attributes.h"
#include "policy/rules.h"

namespace texeol {

namespace {

file_policy policy_of(declaration declared, policy_source source) {
    switch (declared) {
        case declaration::UNIX: return {required_convention::UNIX, source, ""};
        case declaration::DOS: return {required_convention::DOS, source, ""};
        case declaration::NOT_JUDGED: return {required_convention::NOT_JUDGED, source, ""};
        // Both end as NO_POLICY with source NONE, dropping `source`; policy_from() has to settle
        // AS_CHECKED_OUT before it calls here.
        case declaration::AS_CHECKED_OUT:
        case declaration::NONE: break;
    }
    return {};
}

file_policy cannot_tell(policy_source source, const std::string& reason) {
    return {required_convention::CANNOT_TELL, source, reason};
}

}  // namespace

// git_ holds a reference to notes_, so notes_ must stay declared before it.
policy_reader::policy_reader()
    : git_(std::make_unique<git_attributes>(notes_)),
      editorconfig_(std::make_unique<editorconfig_reader>()) {}

// Defined here because the header only declares the two classes, and unique_ptr needs them
// complete to delete them.
policy_reader::~policy_reader() = default;

file_policy policy_reader::policy_for(const std::string& name) {
    return policies_for({name}).front();
}

std::vector<file_policy> policy_reader::policies_for(const std::vector<std::string>& names) {
    std::vector<git_answer> answers = git_->attributes_of(names);
    std::vector<file_policy> policies;
    for (std::size_t at = 0; at < names.size(); ++at) {
        policies.push_back(policy_from(names[at], answers[at]));
    }
    return policies;
}

file_policy policy_reader::policy_from(const std::string& name, const git_answer& git) {
    // EditorConfig is not asked after a failure: its answer could contradict a git declaration
    // that was not seen.
    if (git.state == git_answer::outcome::FAILED) {
        return cannot_tell(policy_source::GIT_ATTRIBUTES, git.reason);
    }
    if (git.state == git_answer::outcome::ANSWERED) {
        declaration declared = by_git_attributes(git.eol, git.text);
        // With text=auto, no eol and core.autocrlf=true, this becomes DOS, still credited to git's
        // attributes.
        if (declared == declaration::AS_CHECKED_OUT) {
            checkout_answer checkout = git_->checkout();
            if (!checkout.read) {
                return cannot_tell(policy_source::GIT_ATTRIBUTES, checkout.reason);
            }
            declared = checkout.convention == CONVENTION_DOS ? declaration::DOS : declaration::UNIX;
        }
        if (declared != declaration::NONE) {
            return policy_of(declared, policy_source::GIT_ATTRIBUTES);
        }
    }
    editorconfig_answer editorconfig = editorconfig_->end_of_line_for(name);
    switch (editorconfig.state) {
        case editorconfig_answer::outcome::FAILED:
            return cannot_tell(policy_source::EDITORCONFIG, editorconfig.reason);
        case editorconfig_answer::outcome::NOT_IN_THIS_BUILD:
            // The flag outlasts take_notes(), so the note is not repeated after the notes are
            // taken.
            if (!said_editorconfig_is_missing_) {
                said_editorconfig_is_missing_ = true;
                notes_.push_back(
                    "EditorConfig files are not read: this build has no libeditorconfig");
            }
            return {};
        case editorconfig_answer::outcome::ANSWERED: break;
    }
    // An empty end_of_line gives NONE, and so NO_POLICY.
    return policy_of(by_editorconfig(editorconfig.end_of_line), policy_source::EDITORCONFIG);
}

std::vector<std::string> policy_reader::take_notes() {
    return std::exchange(notes_, {});
}

}  // namespace texeol
