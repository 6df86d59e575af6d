// The fixed screens texeol prints, as the POSIX build prints them: the
// usage screen, --help and --version.
#pragma once

#include <string>

namespace texeol_test {

// The usage screen, which names the program as it received its path.
std::string usage_screen();

// What --help prints: the usage screen, then the long options.
std::string help_screen();

// What --version prints: texeol and the version being built, then the
// copyright holder and the license.
std::string version_screen();

}  // namespace texeol_test
