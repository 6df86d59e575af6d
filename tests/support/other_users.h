// Running texeol as another user (run_options::user), as root may: from a
// copy of texeol that user can start, and only in a case declared to do so.
//
// The build may sit where others cannot go (root's home directory is 0700),
// so texeol is copied once a process into a scratch directory that anybody
// may enter, and started from there. A case that runs texeol as another
// user is declared with TEST_AS_ANOTHER_USER or TEST_F_AS_ANOTHER_USER in
// place of TEST or TEST_F. The test other_users_from_a_private_directory
// runs every case so declared (a test binary given --other-user-cases
// prints their gtest filter) with texeol kept where that user cannot go;
// a case that asks for texeol as another user undeclared fails, and so does
// one that starts the build itself as another user.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace texeol_test {

// The user such runs are made as: nobody.
constexpr long NOBODY = 65534;

// Why texeol cannot be run here as `user`, or "" when it can. It takes root
// and the POSIX build, and a copy of the binary that the user can start,
// tried once as the user to see that it runs. A case that runs texeol as
// another user skips with this reason.
std::string why_texeol_cannot_run_as(long user);

// texeol_command() with that copy in place of the binary: the command that
// run_texeol() and start_texeol() run when run_options::user is set. Throws
// with the reason when why_texeol_cannot_run_as(user) gives one.
std::vector<std::string> texeol_command_for(long user);

// Fails the case when `command`, to be run as options.user, starts the
// binary under test itself rather than the copy that user can start.
void expect_the_copy_for(const std::vector<std::string>& command, long user);

// The declaration the macros below make: case `suite`.`name` runs texeol as
// another user.
struct case_as_another_user {
    case_as_another_user(const char* suite, const char* name);
};

// Every case of this binary so declared, as a gtest filter: their names
// joined by ':', "" when there are none.
std::string other_user_cases_filter();

}  // namespace texeol_test

#define TEST_AS_ANOTHER_USER(suite, name)                                                      \
    const ::texeol_test::case_as_another_user suite##_##name##_as_another_user{#suite, #name}; \
    TEST(suite, name)

#define TEST_F_AS_ANOTHER_USER(fixture, name)                                                      \
    const ::texeol_test::case_as_another_user fixture##_##name##_as_another_user{#fixture, #name}; \
    TEST_F(fixture, name)
