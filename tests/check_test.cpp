// The format check: classification lines, diagnostics with their line
// numbers, and the strict and loose decisions to convert.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "differential.h"
#include "platform/io/byte_stream.h"
#include "support/e2e_case.h"
#include "support/run_texeol.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

class check : public testing::Test {};

struct check_case {
    const char* title;
    std::string contents;
    std::string output;  // with the file named t.tex
};

TEST_F(check, classification_and_diagnostics) {
    const check_case cases[] = {
        {"empty file", "", ""},
        {"no line end", "abc", ""},
        {"unix text", "a\nb\n", "t.tex:\tunix text \n"},
        {"dos text", "a\r\nb\r\n", "t.tex:\tDOS text \n"},
        {"dos text with final ^Z", "a\r\nb\r\n\x1a", "t.tex:\tDOS text \n"},
        {"only a final ^Z counts as DOS", "abc\x1a", "t.tex:\tDOS text \n"},
        {"unix text with final ^Z is mixed", "a\nb\n\x1a",
         "t.tex:\tmixed format or binary file\n\n"},
        {"mixed", "a\r\nb\n", "t.tex:\tmixed format or binary file\n\n"},
        {"solo CR as last byte", "a\nb\r", "t.tex(2)\tsolo CR(^M) detected \nt.tex:\tunix text \n"},
        {"CR CR LF", "a\r\r\nb", "t.tex(1)\tsolo CR(^M) detected \nt.tex:\tDOS text \n"},
        {"solo CR on a later line", "a\r\nb\r\nc\rd\r\n",
         "t.tex(3)\tsolo CR(^M) detected \nt.tex:\tDOS text \n"},
        {"inner ^Z", "a\nb\x1a\x63\n",
         "t.tex(2)\tEOF(^Z) in the middle of file \nt.tex:\tunix text \n"},
        {"two ^Z at the end", "a\r\n\x1a\x1a",
         "t.tex(2)\tEOF(^Z) in the middle of file \nt.tex:\tDOS text \n"},
        {"^Z then CR LF", "\x1a\r\n",
         "t.tex(1)\tEOF(^Z) in the middle of file \nt.tex:\tDOS text \n"},
        {"NUL: binary, nothing after it read", std::string("a\rb\n\0c\rd\r\n", 10),
         "t.tex(1)\tsolo CR(^M) detected \nt.tex:\tbinary file\n\n"},
        {"NUL first", std::string("\0\r\n", 3), "t.tex:\tbinary file\n\n"},
        {"CR then NUL", std::string("\r\0", 2),
         "t.tex(1)\tsolo CR(^M) detected \nt.tex:\tbinary file\n\n"},
        {"CR ending a read, LF starting the next", std::string(131071, 'x') + "\r\n" + "y\n",
         "t.tex:\tmixed format or binary file\n\n"},
        {"^Z ending a read, more after it", std::string(131071, 'x') + "\x1a" + "\r\n",
         "t.tex(1)\tEOF(^Z) in the middle of file \nt.tex:\tDOS text \n"},
        {"^Z as the very last byte of a full read", std::string(131071, '\n') + "\x1a",
         "t.tex:\tmixed format or binary file\n\n"},
    };
    for (const check_case& c : cases) {
        expect_case({c.title, {{"t.tex", c.contents}}, {"t.tex"}, c.output, 0, {}});
    }
}

TEST_F(check, files_that_cannot_be_checked) {
    scratch_directory directory;
    directory.make_directory("sub");
    directory.write("a.tex", "a\n");
    struct {
        std::string argument;
        std::string output;
        int status;
    } const cases[] = {
        {"sub", "sub\tfile open error \n", 1},
        {"nothing/here.tex", "nothing/here.tex\tfile open error \n", 1},
        {"/dev/null", "", 0},
        // Reading a process's memory at offset 0 fails with EIO.
        {"/proc/self/mem", "/proc/self/mem\tfile read error \n", 1},
    };
    for (const auto& c : cases) {
        if (c.argument[0] == '/' && runs_windows_build()) {
            continue;  // devices and /proc are POSIX's
        }
        SCOPED_TRACE(c.argument);
        run_result result = run_texeol(directory.path(), {c.argument, "a.tex"});
        std::string expected = c.output + (c.status == 0 ? "a.tex:\tunix text \n" : "");
        EXPECT_EQ(visible(as_printed(expected)), visible(result.output));
        EXPECT_EQ(c.status, result.status);
    }
}

// A file large enough to be read in place past its first read, a window at
// a time: DOS text whose every CR LF pair stands on a 64-byte edge, so that
// one straddles the end of the first read and of each window. A solo CR ends
// the first window, a ^Z the second.
TEST_F(check, a_large_file_read_in_place_across_its_windows) {
    const std::size_t first_read = texeol::READ_BUFFER_SIZE;
    const std::size_t window = texeol::READ_WINDOW_SIZE;
    const std::size_t second_window = first_read + window;
    const std::size_t third_window = first_read + 2 * window;
    std::string text(1, 'x');
    text += repeated(45000, std::string(62, 'x') + "\r\n");
    std::string planted = text;
    planted[second_window] = 'y';        // its CR, the first window's last byte, is solo
    planted[third_window - 1] = '\x1a';  // the second window's last byte, an LF after it
    const std::string solo_cr =
        "t.tex(" + std::to_string(second_window / 64) + ")\tsolo CR(^M) detected \n";
    const std::string inner_eof_mark =
        "t.tex(" + std::to_string(third_window / 64 - 1) + ")\tEOF(^Z) in the middle of file \n";
    // The line whose LF gave way to the 'y' keeps its CR in Unix text.
    std::string converted = "x";
    for (std::size_t line = 0; line < 45000; ++line) {
        converted += std::string(62, 'x') + (line == second_window / 64 - 1 ? "\ry" : "\n");
    }
    const std::string solo_cr_only = [&] {
        std::string dos = text;
        dos[second_window] = 'y';
        return dos;
    }();
    const e2e_case cases[] = {
        {"a solo CR and a ^Z at the windows' ends",
         {{"t.tex", planted}},
         {"-p", "t.tex"},
         solo_cr + inner_eof_mark + "t.tex:\tmixed format or binary file\n\n",
         0,
         {}},
        {"checked in place, then converted by copies",
         {{"t.tex", solo_cr_only}},
         {"-su", "t.tex"},
         solo_cr + "t.tex:\tDOS text \nt.tex(" + std::to_string(second_window / 64) +
             ")\tsolo  CR(^M) detected \nt.tex\tdone.\n",
         0,
         {{"t.tex", converted}}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// A FIFO is read as a stream, never in place: fed the same large text, its
// check prints what the check of a file holding the text prints.
TEST_F(check, a_large_text_through_a_fifo_is_checked_as_in_a_file) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "FIFOs are POSIX's";
    }
    std::string text;
    for (int line = 0; text.size() < 3 * texeol::READ_WINDOW_SIZE; ++line) {
        text += "line " + std::to_string(line) + (line % 5000 == 4999 ? "\r.\n" : "\n");
    }
    scratch_directory in_a_file;
    in_a_file.write("t.tex", text);
    run_result from_file = run_texeol(in_a_file.path(), {"-p", "t.tex"});
    scratch_directory directory;
    ASSERT_EQ(0, ::mkfifo(directory.at("t.tex").c_str(), 0644));
    std::thread writer([&] {
        int fd = ::open(directory.at("t.tex").c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < text.size();) {
            ssize_t count = ::write(fd, text.data() + at, text.size() - at);
            if (count <= 0) {
                break;
            }
            at += static_cast<std::size_t>(count);
        }
        ::close(fd);
    });
    run_result from_fifo = run_texeol(directory.path(), {"-p", "t.tex"});
    writer.join();
    EXPECT_EQ(0, from_fifo.status);
    EXPECT_EQ(visible(from_file.output), visible(from_fifo.output));
    EXPECT_NE(std::string::npos, from_fifo.output.find("solo CR")) << visible(from_fifo.output);
}

// Which files a conversion is due for: the columns are the option letters,
// the rows the kind of file, and each cell says whether it was converted.
TEST_F(check, decision_to_convert) {
    const char* const modes[] = {"-sd", "-su", "-ld", "-lu", "-cs"};
    struct {
        const char* kind;
        std::string contents;
        std::string classification;
        bool converted[5];
    } const rows[] = {
        {"unix", "a\nb\n", "t.tex:\tunix text \n", {true, false, false, false, false}},
        {"dos", "a\r\nb\r\n", "t.tex:\tDOS text \n", {false, true, false, false, false}},
        {"no line end", "ab", "", {false, false, false, false, false}},
        {"mixed",
         "a\r\nb\n",
         "t.tex:\tmixed format or binary file\n\n",
         {false, false, false, false, false}},
        {"unix with inner ^Z",
         "a\x1a\nb\n",
         "t.tex(1)\tEOF(^Z) in the middle of file \nt.tex:\tunix text \n",
         {true, false, true, true, false}},
        {"dos with inner ^Z",
         "a\x1a\r\nb\r\n",
         "t.tex(1)\tEOF(^Z) in the middle of file \nt.tex:\tDOS text \n",
         {false, true, true, true, false}},
        {"no line end with inner ^Z",
         "a\x1a"
         "b",
         "t.tex(1)\tEOF(^Z) in the middle of file \n",
         {false, false, true, true, false}},
        {"mixed with inner ^Z",
         "a\x1a\r\nb\n",
         "t.tex(1)\tEOF(^Z) in the middle of file \nt.tex:\tmixed format or binary file\n\n",
         {false, false, false, false, false}},
    };
    for (const auto& row : rows) {
        for (int m = 0; m < 5; ++m) {
            SCOPED_TRACE(std::string(row.kind) + " " + modes[m]);
            scratch_directory directory;
            directory.write("t.tex", row.contents);
            run_result result = run_texeol(directory.path(), {modes[m], "t.tex"});
            EXPECT_EQ(0, result.status);
            bool done = result.output.find(as_printed("t.tex\tdone.\n")) != std::string::npos;
            EXPECT_EQ(row.converted[m], done) << visible(result.output);
            std::string classification = as_printed(row.classification);
            EXPECT_EQ(visible(classification),
                      visible(result.output.substr(0, classification.size())));
            if (!row.converted[m]) {
                EXPECT_EQ(row.contents, directory.read("t.tex"));
            }
        }
    }
}

}  // namespace
