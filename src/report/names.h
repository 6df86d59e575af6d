// File names in the structured formats, which carry text: as URI
// references for SARIF, and the test of whether a name is UTF-8 text at
// all, for the formats that write names in JSON strings.
#pragma once

#include <string>
#include <string_view>

#include "platform/process/process.h"

namespace texeol {

// `bytes` with every byte but RFC 3986's unreserved ones (A-Z a-z 0-9 - . _
// ~) and '/' written as %XX, in upper-case hex. A name of any bytes comes
// out as a valid URI path.
std::string percent_encoded(std::string_view bytes);

// The name with each separator of the platform as '/': on Windows, where
// `separator` is '\', both '\' and '/' separate directories.
std::string with_forward_separators(std::string_view name, char separator = DIRECTORY_SEPARATOR);

// A file name as a URI reference: a relative name stays relative, an
// absolute one becomes a file: URI. Its separators are '/', and on Windows
// a name with a drive (C:\...) or a server (\\server\share\...) is
// absolute; elsewhere a '\' is a byte of the name like any other.
std::string name_as_uri(std::string_view name, char separator = DIRECTORY_SEPARATOR);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace texeol
