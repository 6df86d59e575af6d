// The format check: classification lines, diagnostics with their line
// numbers, and the strict and loose decisions to convert.
#include <gtest/gtest.h>

#include "differential.h"
#include "e2e.h"

using namespace texeol_test;

namespace {

class check : public in_process_test {};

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

// The bulk paths over random text, every diagnostic, flag and line count
// compared with the byte-at-a-time check.
TEST_F(check, bulk_paths_agree_with_byte_at_a_time) {
    if (reruns_the_tables()) {
        GTEST_SKIP() << "the kernels themselves, in this process";
    }
    print_compared_paths();
    scratch_directory directory;
    for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
        std::string text = random_kernel_text(seed);
        std::string difference = compare_bulk_paths(text, directory.path(), {pass_kind::CHECK});
        ASSERT_EQ("", difference) << "seed " << seed;
    }
    for (const std::string& text : long_runs_of_lines()) {
        ASSERT_EQ("", compare_bulk_paths(text, directory.path(), {pass_kind::CHECK}));
    }
}

#if defined(TEXEOL_VECTOR_PATH)
// Every processor of the platform has its vector path (SSE2 on x86-64, NEON
// on arm64), so the comparisons above must have had it among theirs.
TEST_F(check, bulk_paths_compared_include_the_platforms_vector_path) {
    EXPECT_TRUE(texeol::can_run(texeol::bulk_path::TEXEOL_VECTOR_PATH))
        << texeol::path_name(texeol::bulk_path::TEXEOL_VECTOR_PATH);
}
#endif

}  // namespace
