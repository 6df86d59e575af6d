// Pieces of the process layer shared by the platforms. Internal to
// src/platform.
#pragma once

#include "platform/process/process.h"

namespace texeol {

// Splits the name part of a path (no directory left in it) at its last '.'
// into `name` and `extension`, the dot going with the extension.
void split_file_name(const char* name, path_parts& parts);

}  // namespace texeol
