/*
 * Turns the words of git and EditorConfig into declarations and conventions, reading nothing
 * itself. The order of the tests is the precedence between settings. Where by_git_attributes()
 * gives AS_CHECKED_OUT, the convention is left to checkout_convention().
 */
#include "policy/rules.h"

#include <cctype>

namespace texeol {

namespace {

// git and EditorConfig read these values without regard to case.
bool same_word(std::string_view value, std::string_view word) {
    if (value.size() != word.size()) {
        return false;
    }
    for (std::size_t at = 0; at < value.size(); ++at) {
        // Only `value` is lowered, so `word` must be given in lower case; the cast keeps negative
        // chars from tolower(), which is undefined for them.
        if (std::tolower(static_cast<unsigned char>(value[at])) != word[at]) {
            return false;
        }
    }
    return true;
}

}  // namespace

declaration by_git_attributes(std::string_view eol, std::string_view text) {
    // Tested before eol, so text unset with eol "crlf" is NOT_JUDGED, not DOS.
    if (text == "unset") {
        return declaration::NOT_JUDGED;
    }
    if (eol == "lf") {
        return declaration::UNIX;
    }
    if (eol == "crlf") {
        return declaration::DOS;
    }
    if (text == "set" || text == "auto") {
        return declaration::AS_CHECKED_OUT;
    }
    return declaration::NONE;
}

bool means_input(std::string_view autocrlf) {
    return same_word(autocrlf, "input");
}

text_convention checkout_convention(const checkout_settings& settings, bool native_is_dos) {
    if (means_input(settings.autocrlf)) {
        return CONVENTION_UNIX;
    }
    // An exact match will do, since git_attributes::checkout() has git rewrite booleans as "true"
    // or "false". This outranks core.eol: "true" with eol "lf" gives DOS, while "false" or empty
    // goes on to eol.
    if (settings.autocrlf == "true") {
        return CONVENTION_DOS;
    }
    if (same_word(settings.eol, "lf")) {
        return CONVENTION_UNIX;
    }
    if (same_word(settings.eol, "crlf")) {
        return CONVENTION_DOS;
    }
    return native_is_dos ? CONVENTION_DOS : CONVENTION_UNIX;
}

declaration by_editorconfig(std::string_view end_of_line) {
    if (same_word(end_of_line, "lf")) {
        return declaration::UNIX;
    }
    if (same_word(end_of_line, "crlf")) {
        return declaration::DOS;
    }
    if (same_word(end_of_line, "cr")) {
        return declaration::NOT_JUDGED;
    }
    return declaration::NONE;
}

}  // namespace texeol
