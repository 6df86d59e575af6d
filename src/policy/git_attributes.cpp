#include "policy/git_attributes.h"

#include <thread>

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/signals/interrupts.h"

namespace texeol {

namespace {

// git's messages in English whatever the user's locale, as texeol's own
// are, and so that "not a git repository" can be told from a work tree
// that git refuses.
const char* const ENGLISH = "LC_ALL=C";

// Far more than a name and the values of its attributes: a check-attr that
// writes on without ending its answer is out of step.
constexpr std::size_t MOST_UNREAD = 1 << 20;

// One git command run to its end, nothing on its input.
struct git_run {
    child_process::start_result start = child_process::start_result::NOT_FOUND;
    int start_error = 0;
    child_process::ending end;
    std::string output;
    std::string error;

    bool succeeded() const {
        return start == child_process::start_result::STARTED && end.exited && end.status == 0;
    }
};

git_run run_git(std::vector<std::string> arguments) {
    git_run run;
    child_process git;
    arguments.insert(arguments.begin(), "git");
    run.start = git.start(arguments, {ENGLISH});
    if (run.start != child_process::start_result::STARTED) {
        run.start_error = git.start_error();
        return run;
    }
    git.close_input();
    char part[4096];
    for (std::ptrdiff_t count; (count = git.read(part, sizeof part)) > 0;) {
        run.output.append(part, static_cast<std::size_t>(count));
    }
    run.end = git.finish();
    run.error = git.error_text();
    return run;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The line of git's standard error that says why it gave up: its first
// "fatal:" or "error:" line, which warnings may come before, else its first.
std::string reason_in(const std::string& error) {
    for (const char* mark : {"fatal: ", "error: "}) {
        std::size_t at = error.find(mark);
        while (at != std::string::npos && at != 0 && error[at - 1] != '\n') {
            at = error.find(mark, at + 1);
        }
        if (at != std::string::npos) {
            return first_line(error.substr(at));
        }
    }
    return first_line(error);
}

// Why a git command that was started did not give its answer.
std::string failure_of(const char* what, const child_process::ending& end,
                       const std::string& error) {
    std::string how = end.exited   ? "ended with status " + std::to_string(end.status)
                      : end.signal ? "was ended by signal " + std::to_string(end.signal)
                                   : "could not be waited for";
    std::string said = reason_in(error);
    return std::string(what) + " " + how + (said.empty() ? "" : ": " + said);
}

std::string start_failure_of(const char* what, child_process::start_result start, int start_error) {
    if (start == child_process::start_result::NOT_FOUND) {
        return std::string(what) + ": no git in PATH";
    }
    return std::string(what) + " cannot be started: " + system_error_text(start_error);
}

std::string failure_of(const char* what, const git_run& run) {
    if (run.start != child_process::start_result::STARTED) {
        return start_failure_of(what, run.start, run.start_error);
    }
    return failure_of(what, run.end, run.error);
}

}  // namespace

void git_attributes::find_work_tree() {
    git_run run = run_git({"rev-parse", "--is-inside-work-tree", "--show-toplevel"});
    if (run.start == child_process::start_result::NOT_FOUND) {
        tree_ = work_tree::NONE;
        notes_.push_back("git's attributes are not read: no git in PATH");
        return;
    }
    const std::string inside = "true\n";
    if (run.succeeded() && run.output.compare(0, inside.size(), inside) == 0 &&
        run.output.size() > inside.size() + 1 && run.output.back() == '\n') {
        std::string top = run.output.substr(inside.size(), run.output.size() - inside.size() - 1);
        if (absolute_path(top, top_)) {
            tree_ = work_tree::FOUND;
            return;
        }
        tree_ = work_tree::FAILED;
        tree_failure_ = std::string("the current directory cannot be had: ") +
                        system_error_text(last_system_error());
        return;
    }
    // Within a repository but not its work tree (its .git, or a bare
    // repository), git says "false" before it fails.
    bool no_work_tree = run.output.compare(0, 6, "false\n") == 0 ||
                        run.error.find("not a git repository") != std::string::npos;
    if (run.start == child_process::start_result::STARTED && no_work_tree) {
        tree_ = work_tree::NONE;
        notes_.push_back("git's attributes are not read: not in a git work tree");
        return;
    }
    tree_ = work_tree::FAILED;
    tree_failure_ = run.succeeded() ? "git rev-parse gave no work tree: " + first_line(run.output)
                                    : failure_of("git rev-parse", run);
}

bool git_attributes::start_check_attr(git_answer& answer) {
    // GIT_FLUSH: each answer is written as soon as it is made, not when a
    // buffer fills, so that one name at a time can be asked.
    child_process::start_result started = check_attr_.start(
        {"git", "check-attr", "-z", "--stdin", "eol", "text"}, {ENGLISH, "GIT_FLUSH=1"});
    if (started == child_process::start_result::STARTED) {
        answers_since_start_ = 0;
        return true;
    }
    answer.state = git_answer::outcome::FAILED;
    answer.reason = start_failure_of("git check-attr", started, check_attr_.start_error());
    return false;
}

// The next `count` NUL-ended fields of check-attr's answers.
bool git_attributes::read_fields(std::size_t count, std::vector<std::string>& fields) {
    for (;;) {
        std::size_t start = 0;
        for (std::size_t end;
             fields.size() < count && (end = unread_.find('\0', start)) != std::string::npos;
             start = end + 1) {
            fields.push_back(unread_.substr(start, end - start));
        }
        unread_.erase(0, start);
        if (fields.size() == count) {
            return true;
        }
        char part[4096];
        std::ptrdiff_t read = check_attr_.read(part, sizeof part);
        if (read <= 0 || unread_.size() > MOST_UNREAD) {
            return false;
        }
        unread_.append(part, static_cast<std::size_t>(read));
    }
}

// check-attr has gone, or its answers are no longer in step with the names
// asked: it is ended, and the next name starts another. `why` is what went
// wrong, or null where its end says it.
void git_attributes::check_attr_has_failed(git_answer& answer, const char* why) {
    child_process::ending end = check_attr_.finish();
    unread_.clear();
    answer.state = git_answer::outcome::FAILED;
    answer.reason = why != nullptr ? std::string(why)
                                   : failure_of("git check-attr", end, check_attr_.error_text());
}

// Whether `name` may be given to check-attr, which ends at once, answering
// no more, at a name outside its work tree.
bool git_attributes::in_work_tree(const std::string& name, git_answer& answer) {
    std::string absolute;
    if (!absolute_path(name, absolute)) {
        answer.state = git_answer::outcome::FAILED;
        answer.reason = std::string("the current directory cannot be had: ") +
                        system_error_text(last_system_error());
        return false;
    }
    if (!path_is_within(absolute, top_)) {
        notes_.push_back(name + ": outside the git work tree " + top_ +
                         ", so git's attributes are not read");
        return false;
    }
    return true;
}

std::vector<git_answer> git_attributes::attributes_of(const std::vector<std::string>& names) {
    std::vector<git_answer> answers(names.size());
    if (tree_ == work_tree::NOT_LOOKED_FOR) {
        find_work_tree();
    }
    if (tree_ == work_tree::NONE) {
        return answers;
    }
    std::vector<std::size_t> asked;
    for (std::size_t at = 0; at < names.size(); ++at) {
        if (tree_ == work_tree::FAILED) {
            answers[at].state = git_answer::outcome::FAILED;
            answers[at].reason = tree_failure_;
        } else if (in_work_tree(names[at], answers[at])) {
            asked.push_back(at);
        }
    }
    for (std::size_t from = 0; from < asked.size();) {
        std::size_t failed = ask_check_attr(names, asked, from, answers);
        from = failed + 1;
        // One that failed before it answered anything would fail again, as
        // often as there are names: those left are told the same.
        for (; from < asked.size() && !failed_after_answers_; ++from) {
            answers[asked[from]] = answers[asked[failed]];
        }
    }
    return answers;
}

// Gives check-attr the names asked[from] on and takes its answers in
// order, up to the first it does not give, which is told why; returns the
// place of that one, or the end. The next check-attr is started afresh.
std::size_t git_attributes::ask_check_attr(const std::vector<std::string>& names,
                                           const std::vector<std::size_t>& asked, std::size_t from,
                                           std::vector<git_answer>& answers) {
    if (!check_attr_.running() && !start_check_attr(answers[asked[from]])) {
        failed_after_answers_ = false;
        return from;
    }
    std::string requests;
    for (std::size_t at = from; at < asked.size(); ++at) {
        requests.append(names[asked[at]]).push_back('\0');
    }
    // check-attr reads a whole name before it answers it, so one name is
    // written at once; more are written by a thread while the answers are
    // read here, lest each side wait for the other to read.
    std::thread writer;
    if (asked.size() - from == 1) {
        check_attr_.write(requests.data(), requests.size());
    } else {
        writer = std::thread([this, &requests] {
            leave_interrupts_to_the_main_thread();
            check_attr_.write(requests.data(), requests.size());
        });
    }
    std::size_t at = from;
    while (at < asked.size() && take_answer(names[asked[at]], answers[asked[at]])) {
        ++at;
    }
    if (at < asked.size()) {
        // One out of step might neither answer nor read again, and hold the
        // writer for ever.
        check_attr_.close_output();
        check_attr_.end_now();
    }
    if (writer.joinable()) {
        writer.join();
    }
    if (at == asked.size()) {
        return at;
    }
    failed_after_answers_ = answers_since_start_ > 0;
    git_answer& unanswered = answers[asked[at]];
    check_attr_has_failed(unanswered,
                          unanswered.reason.empty() ? nullptr : unanswered.reason.c_str());
    return at;
}

// Each attribute's answer names the file, the attribute and its value.
bool git_attributes::take_answer(const std::string& name, git_answer& answer) {
    std::vector<std::string> fields;
    if (!read_fields(6, fields)) {
        if (unread_.size() > MOST_UNREAD) {
            answer.reason = "git check-attr answered out of step";
        }
        return false;
    }
    bool has_eol = false;
    bool has_text = false;
    for (std::size_t at = 0; at < fields.size(); at += 3) {
        bool ours = fields[at] == name;
        if (ours && fields[at + 1] == "eol" && !has_eol) {
            answer.eol = fields[at + 2];
            has_eol = true;
        } else if (ours && fields[at + 1] == "text" && !has_text) {
            answer.text = fields[at + 2];
            has_text = true;
        }
    }
    if (!has_eol || !has_text) {
        answer.reason = "git check-attr answered for another file";
        return false;
    }
    answer.state = git_answer::outcome::ANSWERED;
    ++answers_since_start_;
    return true;
}

// One setting, as git config gives it with -z: true with `value` empty
// where it is not set.
bool git_attributes::read_setting(const std::vector<std::string>& arguments, std::string& value) {
    git_run run = run_git(arguments);
    value.clear();
    if (run.succeeded() && !run.output.empty() && run.output.back() == '\0') {
        value = run.output.substr(0, run.output.size() - 1);
        return true;
    }
    // Status 1: the setting is not set.
    if (run.start == child_process::start_result::STARTED && run.end.exited &&
        run.end.status == 1 && run.error.empty()) {
        return true;
    }
    checkout_.reason = failure_of("git config", run);
    return false;
}

checkout_answer git_attributes::checkout() {
    if (checkout_read_) {
        return checkout_;
    }
    checkout_read_ = true;
    checkout_settings settings;
    // "input" is no boolean; any other value git reads as one, and says so.
    bool read = read_setting({"config", "-z", "--get", "core.autocrlf"}, settings.autocrlf);
    if (read && !settings.autocrlf.empty() && !means_input(settings.autocrlf)) {
        read =
            read_setting({"config", "-z", "--bool", "--get", "core.autocrlf"}, settings.autocrlf);
    }
    read = read && read_setting({"config", "-z", "--get", "core.eol"}, settings.eol);
    if (read) {
        checkout_.read = true;
        checkout_.convention = checkout_convention(settings, NATIVE_TEXT_IS_DOS);
    }
    return checkout_;
}

}  // namespace texeol
