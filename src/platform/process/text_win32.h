// How Windows file names are read byte by byte. Internal to src/platform.
#pragma once

namespace texeol {

// Under a double-byte ANSI code page (932, Shift-JIS) a lead byte and the
// byte after it are one character: a '\' in second place is part of that
// character, not a separator or an escape. The system knows which bytes
// lead in the code page in use, so other code pages are never misread.
bool is_lead_byte(const char* byte);

// '\' and '/' both separate directories.
bool is_separator(char byte);

}  // namespace texeol
