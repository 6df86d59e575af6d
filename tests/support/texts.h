// Texts the tests make and compare: bytes made readable in a failure,
// long texts compared where they part, and random or repeated texts and
// the diagnostic lines texeol prints for them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace texeol_test {

// Makes CR, LF, ^Z, NUL and other control bytes readable in failure output.
std::string visible(const std::string& bytes);

// Equal texts, or a failure that shows where they part: long outputs would
// drown the difference.
testing::AssertionResult same_text(const std::string& expected, const std::string& actual);

// The last `count` bytes of `text`, or all of it when it is shorter: the end
// of a long output, for a failure message.
std::string last_bytes(const std::string& text, std::size_t count);

// `text` with its ASCII capitals made small letters.
std::string lowered(std::string text);

// What random_text() makes: letters and line ends, with troublesome bytes
// strewn among them.
struct text_recipe {
    enum line_end_kind { DOS, UNIX, EITHER };
    std::size_t length = 0;
    line_end_kind line_ends = EITHER;
    std::size_t trouble = 40;  // about one byte in this many is a solo CR or ^Z
    bool inner_eof_marks = true;
    bool nuls = true;               // now and then a NUL in place of a ^Z
    bool high_bytes = true;         // UTF-8 or Latin-1 bytes, also beside the troublesome ones
    bool final_eof_mark = false;    // a ^Z as the last byte
    bool boundary_plants = false;   // a few troublesome bytes at block and buffer boundaries
    bool every_byte_value = false;  // any byte at all, in place of the above
};

// Random text as the recipe says, from `random`.
std::string random_text(std::mt19937_64& random, const text_recipe& recipe);

// `text` `count` times over.
std::string repeated(std::size_t count, std::string_view text);

// The diagnostics `message` (its text after the TAB, with its trailing
// blank) prints for `name` on lines `first` to `last`, one a line.
std::string diagnostic_lines(std::string_view name, long first, long last,
                             std::string_view message);

}  // namespace texeol_test
