/*
 * Makes test texts and shows how two of them differ. same_text() finds the first differing byte
 * and prints a window around it through visible(), so control bytes can be read. random_text()
 * draws only from the generator it is given, so the number and order of its draws shape all that
 * follows from the same seed.
 */
#include "texts.h"

#include <algorithm>
#include <cstdio>

namespace texeol_test {

std::string visible(const std::string& bytes) {
    std::string shown;
    for (const char character : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative and print with extra leading
        // f's.
        const auto byte = static_cast<unsigned char>(character);
        switch (byte) {
            case '\r': shown += "\\r"; break;
            case '\n': shown += "\\n"; break;
            case '\t': shown += "\\t"; break;
            case '\\': shown += "\\\\"; break;
            case 0x00: shown += "\\0"; break;
            case 0x1A: shown += "\\x1a"; break;
            default:
                if (byte < 0x20 || byte >= 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                    shown += escape;
                } else {
                    shown += static_cast<char>(byte);
                }
        }
    }
    return shown;
}

testing::AssertionResult same_text(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    // Shows up to 100 bytes before the difference: parting at byte 250, the window covers 150 to
    // 349. `from` never passes the end of the shorter text.
    std::size_t from = at < 100 ? 0 : at - 100;
    return testing::AssertionFailure()
           << "texts of " << expected.size() << " and " << actual.size() << " bytes part at byte "
           << at << "\n expected ..." << visible(expected.substr(from, 200)) << "\n actual   ..."
           << visible(actual.substr(from, 200));
}

std::string lowered(std::string text) {
    for (char& c : text) {
        // Tests the ASCII range directly, so neither the locale nor high bytes matter.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string random_text(std::mt19937_64& random, const text_recipe& recipe) {
    auto below = [&random](std::size_t bound) {
        return static_cast<std::size_t>(random() % bound);
    };
    // A byte of UTF-8 or Latin-1 text: the word kernel must tell its top bit
    // from the control byte beside it.
    auto high_byte = [&below] { return static_cast<char>(0x80 + below(128)); };
    auto line_end = [&] {
        switch (recipe.line_ends) {
            case text_recipe::DOS: return "\r\n";
            case text_recipe::UNIX: return "\n";
            case text_recipe::EITHER: break;
        }
        return below(2) == 0 ? "\r\n" : "\n";
    };
    const std::size_t length = recipe.length;
    std::string text;
    text.reserve(length + 2);
    while (text.size() < length) {
        if (recipe.every_byte_value) {
            text += static_cast<char>(below(256));
            continue;
        }
        // One draw decides the trouble. With 40, CR and ^Z each come about once in 40 rounds, and
        // NUL once in 320. `trouble` must not be 0, as it is a divisor.
        std::size_t pick = below(recipe.trouble);
        if (recipe.high_bytes && pick <= 2 && below(3) == 0) {
            text += high_byte();
        }
        if (pick == 0) {
            text += '\r';
        } else if (pick == 1 && recipe.inner_eof_marks) {
            text += '\x1a';
        } else if (pick == 2 && recipe.nuls && below(8) == 0) {
            text += '\0';
        } else if (below(40) == 0) {
            text += line_end();
        } else if (recipe.high_bytes && below(8) == 0) {
            text += high_byte();
        } else {
            text += static_cast<char>('a' + below(26));
        }
    }
    // The last round can overshoot by two bytes, a high byte and CR LF at length - 1, hence the
    // reserve above. The cut may leave a lone CR.
    text.resize(length);
    // A few troublesome bytes or pairs just around a buffer boundary or a
    // multiple of a vector width, where a kernel hands over.
    const std::size_t widths[] = {8, 16, 32, 64, 16384, 32768, 131072};
    const char* const plants[] = {"\r",     "\n",           "\r\n",   "\x1a",     "\x1a\r\n",
                                  "\r\r\n", "\xc3\xa9\r\n", "\xe9\r", "\xff\x1a", "\x80\n"};
    for (std::size_t n = recipe.boundary_plants ? below(6) : 0; n > 0 && length > 0; --n) {
        std::size_t width = widths[below(std::size(widths))];
        // Lands from two bytes before to two after a multiple of the width: draws of 2 and 1 with
        // width 16 give 32 + 1 - 2 = 31. Adding `length` before the remainder wraps positions that
        // fall outside the text.
        std::size_t at = (below(length / width + 1) * width + below(5) + length - 2) % length;
        std::string plant = plants[below(std::size(plants))];
        // A plant near the end is cut short, so the text keeps its length.
        text.replace(at, std::min(plant.size(), length - at), plant, 0,
                     std::min(plant.size(), length - at));
    }
    // Comes last so that no plant can overwrite the mark, which replaces a byte and adds none.
    if (recipe.final_eof_mark && !text.empty()) {
        text.back() = '\x1a';
    }
    return text;
}

std::string repeated(std::size_t count, std::string_view text) {
    std::string all;
    all.reserve(count * text.size());
    while (count-- > 0) {
        all += text;
    }
    return all;
}

// Each line has the form "a.tex(3)", a TAB and the message. The result is empty when `first` is
// above `last`.
std::string diagnostic_lines(std::string_view name, long first, long last,
                             std::string_view message) {
    std::string lines;
    for (long line = first; line <= last; ++line) {
        lines.append(name).append("(").append(std::to_string(line)).append(")\t");
        lines.append(message).append("\n");
    }
    return lines;
}

std::string last_bytes(const std::string& text, std::size_t count) {
    // The minimum keeps the subtraction from wrapping: 10 bytes asked of a 3-byte text start at 0.
    return text.substr(text.size() - std::min(count, text.size()));
}

}  // namespace texeol_test
