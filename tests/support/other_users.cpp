#include "other_users.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "run_texeol.h"
#include "scratch_directory.h"

namespace texeol_test {

namespace {

// The cases of this binary declared to run texeol as another user, by
// their whole names.
std::set<std::string>& cases_as_another_user() {
    static std::set<std::string> cases;
    return cases;
}

// Fails the case that runs now unless it is declared to run texeol as
// another user: undeclared, the test of a build out of that user's reach
// would not run it.
void expect_declared_as_another_user(long user) {
    const testing::TestInfo* running = testing::UnitTest::GetInstance()->current_test_info();
    if (running == nullptr) {
        return;
    }
    const std::string name = std::string(running->test_suite_name()) + "." + running->name();
    // Once a case: it asks again with each run.
    static std::string said_of;
    if (cases_as_another_user().count(name) == 0 && said_of != name) {
        said_of = name;
        ADD_FAILURE() << name << " runs texeol as user " << user
                      << " but is not declared with TEST_AS_ANOTHER_USER or "
                         "TEST_F_AS_ANOTHER_USER (other_users.h), so the test of a build out of "
                         "that user's reach leaves it out";
    }
}

}  // namespace

case_as_another_user::case_as_another_user(const char* suite, const char* name) {
    cases_as_another_user().insert(std::string(suite) + "." + name);
}

std::string other_user_cases_filter() {
    std::string filter;
    for (const std::string& name : cases_as_another_user()) {
        filter += (filter.empty() ? "" : ":") + name;
    }
    return filter;
}

namespace {

// The copies of texeol that other users start, made once a process in one
// scratch directory that lives as long as the process: by the binary's
// path, and what came of trying each user.
struct copies_for_others {
    std::unique_ptr<scratch_directory> directory;
    std::map<std::string, std::string> copies;
    std::map<long, std::string> reasons;
};

copies_for_others& shared_copies() {
    static copies_for_others copies;
    return copies;
}

// The copy of `binary` that anybody may start, or "" with `reason` said.
std::string copy_for_others(const std::string& binary, std::string& reason) {
    copies_for_others& shared = shared_copies();
    if (auto made = shared.copies.find(binary); made != shared.copies.end()) {
        return made->second;
    }
    if (!shared.directory) {
        shared.directory = std::make_unique<scratch_directory>();
    }
    const scratch_directory& directory = *shared.directory;
    const std::string copy = directory.at(std::to_string(shared.copies.size()) + "-texeol");
    std::error_code ignored;
    if (::chmod(directory.path().c_str(), 0755) != 0 ||
        !std::filesystem::copy_file(binary, copy, ignored) || ::chmod(copy.c_str(), 0755) != 0) {
        reason = "cannot copy " + binary + " to " + copy + " for others to start";
        return "";
    }
    return shared.copies[binary] = copy;
}

}  // namespace

std::vector<std::string> texeol_command_for(long user) {
    if (std::string reason = why_texeol_cannot_run_as(user); !reason.empty()) {
        throw std::runtime_error("texeol cannot run as user " + std::to_string(user) + ": " +
                                 reason);
    }
    std::vector<std::string> command = texeol_command();
    std::string ignored;
    command.back() = copy_for_others(command.back(), ignored);
    return command;
}

std::string why_texeol_cannot_run_as(long user) {
    expect_declared_as_another_user(user);
    if (runs_windows_build()) {
        return "the Windows build is run by one user";
    }
    if (::geteuid() != 0) {
        return "needs root to run texeol as another user";
    }
    copies_for_others& shared = shared_copies();
    if (auto tried = shared.reasons.find(user); tried != shared.reasons.end()) {
        return tried->second;
    }
    std::string reason;
    std::vector<std::string> command = texeol_command();
    const std::string copy = copy_for_others(command.back(), reason);
    if (reason.empty()) {
        command.back() = copy;
        command.push_back("--version");
        run_options as_user;
        as_user.user = user;
        run_result started = run_command("/", command, as_user);
        if (started.status != 0 || !started.output.starts_with("texeol ")) {
            reason = "user " + std::to_string(user) + " cannot start " + copy + " (status " +
                     std::to_string(started.status) + ", signal " + std::to_string(started.signal) +
                     "): TMPDIR must be a directory that anybody may enter and run programs from";
        }
    }
    return shared.reasons[user] = reason;
}

void expect_the_copy_for(const std::vector<std::string>& command, long user) {
    const std::string build = texeol_command().back();
    if (user >= 0 && std::find(command.begin(), command.end(), build) != command.end()) {
        ADD_FAILURE() << "starts " << build << " as user " << user
                      << ", who may not reach it: run texeol_command_for(" << user << ")";
    }
}

}  // namespace texeol_test
