// Running texeol as another user (run_options::user), as root may: from a
// copy of texeol that user can start.
//
// The build may sit where others cannot go (root's home directory is 0700),
// so texeol is copied once a process into a scratch directory that anybody
// may enter, and started from there.
#pragma once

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

}  // namespace texeol_test
