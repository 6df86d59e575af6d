// A build without libeditorconfig (the Windows build): no .editorconfig is
// read, and the policies come from git's attributes alone.
#include "policy/editorconfig.h"
#include "policy/file_policy.h"

namespace texeol {

bool reads_editorconfig() {
    return false;
}

editorconfig_answer editorconfig_reader::end_of_line_for(const std::string&) {
    return {};
}

}  // namespace texeol
