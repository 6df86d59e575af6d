// What each declaration of a file's line ends means for texeol, decided
// from the values git and libeditorconfig give: pure functions, so that
// every combination can be told apart without a repository.
#pragma once

#include <string>
#include <string_view>

#include "settings/run_settings.h"

namespace texeol {

enum class declaration {
    UNIX,
    DOS,
    NOT_JUDGED,      // not text to be judged: read, but never judged or fixed
    AS_CHECKED_OUT,  // text, in whatever convention git checks it out in
    NONE,            // this source says nothing: the next one is asked
};

// From git's attributes `eol` and `text` of a file, each as git check-attr
// gives it: "set", "unset", "unspecified", or the value. An eol of lf or
// crlf decides, unless text is unset (-text, or binary, which unsets it):
// git then leaves the file as it is.
declaration by_git_attributes(std::string_view eol, std::string_view text);

// The two settings by which git checks text out, as git config gives them:
// core.autocrlf ("true", "false" or "input") and core.eol ("lf", "crlf" or
// "native"), each empty where it is not set.
struct checkout_settings {
    std::string autocrlf;
    std::string eol;
};

// Whether a value of core.autocrlf is "input", which git reads without
// regard to case; git reads any other as a boolean.
bool means_input(std::string_view autocrlf);

// The convention git checks text out in: core.autocrlf true gives CR LF and
// input gives LF, whatever core.eol says; otherwise core.eol, whose default
// and "native" give the platform's own.
text_convention checkout_convention(const checkout_settings& settings, bool native_is_dos);

// From EditorConfig's end_of_line for a file (empty where none applies).
// texeol has no text of CR line ends to judge or fix a file by, so a file
// declared "cr" is not judged, never turned into another convention.
declaration by_editorconfig(std::string_view end_of_line);

}  // namespace texeol
