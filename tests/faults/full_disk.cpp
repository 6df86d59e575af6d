// A full disk and the file size limit: the conversion fails at the write
// that does not fit, with every diagnostic reported before it printed, and
// the original untouched.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/fault_suite.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

// Past the file size limit, with SIGXFSZ left to end the process: the
// temporary file goes with it.
TEST(faults, exceeding_the_file_size_limit_kills_cleanly) {
    scratch_directory directory;
    const std::string text = dos_text_with_inner_eof_mark();
    directory.write("a.tex", text);
    run_options options;
    options.file_size_limit = 20000;
    options.size_limit_kills = true;
    run_result result = run_texeol(directory.path(), {"-fu", "a.tex"}, options);
    EXPECT_EQ(SIGXFSZ, result.signal);
    EXPECT_EQ((file_set{{"a.tex", text}}), snapshot(directory));
    EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
}

// A text of units that each hold a solo CR and a ^Z, after `padding` plain
// bytes, so that the buffer ends fall at every offset within a unit. Where a
// diagnostic stands against the output follows from the order in which the
// conversion reports and writes: it shows when the run fails at the write
// of the buffer holding byte `failing_byte` only if it was reported first.
struct full_disk_text {
    bool to_dos;
    std::size_t padding;
    std::size_t units;

    std::string input() const {
        std::string text(padding, 'x');
        for (std::size_t i = 0; i < units; ++i) {
            text += to_dos ? "ab\rcd\x1a"
                             "ef\n"
                           : "ab\rcd\x1a"
                             "ef\r\n";
        }
        return text;
    }
    std::size_t unit_size() const { return to_dos ? 14 : 9; }
    // With the ^Z that -Z appends to DOS text.
    std::size_t output_size() const { return padding + units * unit_size() + (to_dos ? 1 : 0); }

    // The diagnostics reported before the write that puts byte
    // `failing_byte` (all of them when it is past the end).
    std::string diagnostics_before(std::size_t failing_byte) const {
        std::string printed;
        for (std::size_t i = 0; i < units; ++i) {
            std::size_t unit = padding + i * unit_size();
            const long line = static_cast<long>(i + 1);
            // To DOS: the solo CR is reported before its ^^R is written at
            // +2, the ^Z after its ^^Z is written at +7 to +9. To Unix: the
            // solo CR is reported after it is copied at +2, the ^Z before it
            // is copied at +5.
            bool cr_shown = to_dos ? unit + 2 <= failing_byte : unit + 2 < failing_byte;
            bool eof_shown = to_dos ? unit + 9 < failing_byte : unit + 5 <= failing_byte;
            if (cr_shown) {
                printed += diagnostic_lines("a.tex", line, line, "solo  CR(^M) detected ");
            }
            if (eof_shown) {
                printed += diagnostic_lines(
                    "a.tex", line, line,
                    to_dos ? "an EOF is converted to ^^Z, " : "EOF(^Z) is at the middle of file ");
            }
        }
        return printed;
    }
};

// Writes reach the file a 16384-byte buffer at a time, a full buffer when
// the next byte is put and the last one at close; the limit strikes the
// first buffer that does not fit.
std::string expected_under_limit(const full_disk_text& text, std::size_t limit) {
    const std::size_t buffer = 16384;
    std::size_t size = text.output_size();
    if (size <= limit) {
        return text.diagnostics_before(size) + "a.tex\tdone.\n";
    }
    std::size_t failing_buffer_end = (limit / buffer + 1) * buffer;
    if (failing_buffer_end < size) {
        return text.diagnostics_before(failing_buffer_end) + "ERROR in file writing!\n";
    }
    return text.diagnostics_before(size) + "a.tex\terror occurs in replacing to new file.\n";
}

TEST(faults, full_disk_sweep) {
    std::vector<full_disk_text> texts;
    for (bool to_dos : {true, false}) {
        std::size_t unit = full_disk_text{to_dos, 0, 0}.unit_size();
        // Every alignment of the units against the buffer ends, on an
        // output of about 50 KB ...
        for (std::size_t padding = 0; padding < unit; ++padding) {
            texts.push_back({to_dos, padding, 50000 / unit});
        }
        // ... and outputs of nothing, a few bytes and about one or two
        // buffers.
        for (std::size_t units : {std::size_t{0}, std::size_t{1}, 16384 / unit, 16384 / unit + 1,
                                  32768 / unit, 32768 / unit + 1}) {
            texts.push_back({to_dos, 0, units});
        }
    }
    for (const full_disk_text& text : texts) {
        std::size_t size = text.output_size();
        std::vector<std::size_t> limits = {0,     1,     5000,  16383, 16384, 16385,   30000,
                                           32767, 32768, 32769, 45000, size,  size + 1};
        if (size > 0) {
            limits.push_back(size - 1);
        }
        std::string input = text.input();
        for (std::size_t limit : limits) {
            if (limit > size + 1) {
                continue;
            }
            SCOPED_TRACE((text.to_dos ? "-d, padding " : "-u, padding ") +
                         std::to_string(text.padding) + ", " + std::to_string(text.units) +
                         " units, output " + std::to_string(size) + ", limit " +
                         std::to_string(limit));
            scratch_directory directory;
            directory.write("a.tex", input);
            run_options options;
            options.file_size_limit = static_cast<long>(limit);
            run_result result =
                run_texeol(directory.path(), {text.to_dos ? "-fdp" : "-fup", "a.tex"}, options);
            std::string expected = expected_under_limit(text, limit);
            ASSERT_TRUE(same_text(expected, result.output));
            bool done = size <= limit;
            EXPECT_EQ(done ? 0 : 1, result.status);
            std::vector<std::string> left = directory.list();
            ASSERT_EQ(std::vector<std::string>{"a.tex"}, left);
            if (!done) {
                EXPECT_TRUE(directory.read("a.tex") == input) << "the original was changed";
            } else {
                EXPECT_EQ(size, directory.read("a.tex").size());
            }
        }
    }
}

}  // namespace
