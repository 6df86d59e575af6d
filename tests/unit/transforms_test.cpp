// The line-end transforms in this process: each rule on its own, and every
// bulk path against the byte-at-a-time reference, also where a full disk
// strikes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "convert/convert.h"
#include "differential.h"
#include "driver/driver.h"
#include "platform/process/process.h"
#include "settings/run_settings.h"
#include "support/e2e_case.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

class convert : public testing::Test {};

struct transform_case {
    std::string input;
    std::string output;
    std::string diagnostics;  // for a file named t
};

const std::string SOLO_CR_1 = "t(1)\tsolo  CR(^M) detected \n";

// Each case through the transform by every path this machine can run.
void expect_transforms(pass_kind kind, int append_eof_mark, const transform_case* cases,
                       std::size_t count) {
    scratch_directory directory;
    for (std::size_t i = 0; i < count; ++i) {
        const transform_case& c = cases[i];
        SCOPED_TRACE(visible(c.input));
        directory.write("in", c.input);
        for (texeol::bulk_path path : runnable_paths()) {
            SCOPED_TRACE(texeol::path_name(path));
            pass_outcome outcome =
                run_pass(kind, path, directory.at("in"), directory.at("out"), append_eof_mark);
            EXPECT_EQ(visible(c.output), visible(outcome.output));
            EXPECT_EQ(visible(c.diagnostics), visible(outcome.messages));
        }
    }
}

TEST_F(convert, to_dos) {
    const std::string Z = "t(1)\tan EOF is converted to ^^Z, \n";
    const transform_case cases[] = {
        {"a\nb\n", "a\r\nb\r\n\x1a", ""},
        {"a\r\nb\r\n", "a\r\nb\r\n\x1a", ""},
        {"a\rb", "a^^Rb\x1a", SOLO_CR_1},
        {"a\r\n\x1a", "a\r\n^^Z\x1a", "t(2)\tan EOF is converted to ^^Z, \n"},
        {"", "\x1a", ""},
        {"\r\r\n", "^^R\r\n\x1a", SOLO_CR_1},
        {"\r", "^^R\x1a", SOLO_CR_1},
        {"\x1a\x1a", "^^Z^^Z\x1a", Z + Z},
        {std::string("a\0\xff\n", 4), std::string("a\0\xff\r\n\x1a", 6), ""},
        {"a\nb\rc\n", "a\r\nb^^Rc\r\n\x1a", "t(2)\tsolo  CR(^M) detected \n"},
        {std::string(16383, 'x') + "\r\nz", std::string(16383, 'x') + "\r\nz\x1a", ""},
        {std::string(16383, 'x') + "\rz", std::string(16383, 'x') + "^^Rz\x1a", SOLO_CR_1},
        // A CR ending the first read, its LF or not the first of the next.
        {std::string(131071, 'x') + "\r\nz", std::string(131071, 'x') + "\r\nz\x1a", ""},
        {std::string(131071, 'x') + "\rz", std::string(131071, 'x') + "^^Rz\x1a", SOLO_CR_1},
    };
    expect_transforms(pass_kind::TO_DOS, 1, cases, std::size(cases));
}

TEST_F(convert, to_dos_without_eof_mark) {
    const transform_case cases[] = {
        {"a\nb\n", "a\r\nb\r\n", ""},
        {"", "", ""},
        {"a\x1a", "a^^Z", "t(1)\tan EOF is converted to ^^Z, \n"},
    };
    expect_transforms(pass_kind::TO_DOS, 0, cases, std::size(cases));
}

TEST_F(convert, to_unix) {
    const std::string INNER_Z_1 = "t(1)\tEOF(^Z) is at the middle of file \n";
    const transform_case cases[] = {
        {"a\r\nb\r\n\x1a", "a\nb\n", ""},
        {"a\x1a"
         "b",
         "a\x1a"
         "b",
         INNER_Z_1},
        {"a\r\r\n", "a\r\n", SOLO_CR_1},
        {"\x1a\x1a", "\x1a", INNER_Z_1},
        // Every LF advances the line number, bare or ending a pair, as in
        // the check: the CR stands on line 3.
        {"a\nb\r\nc\rd", "a\nb\nc\rd", "t(3)\tsolo  CR(^M) detected \n"},
        {"a\n\nb\x1a\r\n", "a\n\nb\x1a\n", "t(3)\tEOF(^Z) is at the middle of file \n"},
        {"\r", "\r", SOLO_CR_1},
        {"", "", ""},
        {std::string("\0\r\n", 3), std::string("\0\n", 2), ""},
        {std::string(16383, 'x') + "\r\n", std::string(16383, 'x') + "\n", ""},
        {std::string(16383, 'x') + "\x1a", std::string(16383, 'x'), ""},
        {std::string(16383, 'x') + "\x1a\n", std::string(16383, 'x') + "\x1a\n", INNER_Z_1},
        {std::string(131071, 'x') + "\r\n", std::string(131071, 'x') + "\n", ""},
        {std::string(131071, 'x') + "\x1a", std::string(131071, 'x'), ""},
        {std::string(131071, 'x') + "\x1a\n", std::string(131071, 'x') + "\x1a\n", INNER_Z_1},
    };
    expect_transforms(pass_kind::TO_UNIX, 1, cases, std::size(cases));
    expect_transforms(pass_kind::TO_UNIX, 0, cases, std::size(cases));
}

// ---- Bulk paths -------------------------------------------------------------

// The transforms' bulk paths over random text, every output byte and every
// diagnostic compared with the byte-at-a-time transforms.
TEST_F(convert, bulk_paths_agree_with_byte_at_a_time) {
    print_compared_paths();
    scratch_directory directory;
    for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
        std::string text = random_kernel_text(seed);
        std::string difference =
            compare_bulk_paths(text, directory.path(), {pass_kind::TO_DOS, pass_kind::TO_UNIX});
        ASSERT_EQ("", difference) << "seed " << seed;
    }
    for (const std::string& text : long_runs_of_lines()) {
        ASSERT_EQ("", compare_bulk_paths(text, directory.path(),
                                         {pass_kind::TO_DOS, pass_kind::TO_UNIX}));
    }
}

// A whole conversion of a.tex by one path, as the command line makes it
// (-fd or -fu), in a child with a file size limit standing for a full disk.
run_result convert_under_limit(texeol::bulk_path path, const scratch_directory& directory,
                               texeol::conversion_target target, long limit) {
    run_options options;
    options.file_size_limit = limit;
    return run_in_child(
        directory.path(),
        [path, target] {
            texeol::choose_bulk_path(path);
            char program[] = "texeol";
            char direction[] = "-fd";
            direction[2] = target == texeol::TARGET_DOS ? 'd' : 'u';
            char name[] = "a.tex";
            char* arguments[] = {program, direction, name, nullptr};
            texeol::end_process(texeol::run_command_line(3, arguments));
        },
        options);
}

// On a failing disk every path must fail at the same write, after the same
// diagnostics, as the byte-at-a-time transform does. The fixed cases fill
// the output buffer exactly and then meet a byte whose diagnostic comes
// before its first put: the full buffer may be written only at that put.
TEST_F(convert, bulk_paths_fail_a_write_where_byte_at_a_time_does) {
    struct failing_case {
        std::string text;
        texeol::conversion_target target;
        long limit;
    };
    std::vector<failing_case> cases = {
        {std::string(16384, 'x') + "\x1ay\n", texeol::TARGET_UNIX, 1000},
        {repeated(8192, "x\r\n") + "\x1ay\n", texeol::TARGET_UNIX, 1000},
        {std::string(16384, 'x') + "\ry\n", texeol::TARGET_DOS, 1000},
        {repeated(8192, "\n") + "\ry\n", texeol::TARGET_DOS, 1000},
    };
    std::mt19937 random(7);
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        std::string text = random_kernel_text(seed * 7919);
        long limit = static_cast<long>(random() % (text.size() * 2 + 1));
        cases.push_back({text, seed % 2 == 0 ? texeol::TARGET_DOS : texeol::TARGET_UNIX, limit});
    }
    std::size_t failed_writes = 0;
    for (const failing_case& c : cases) {
        SCOPED_TRACE(visible(c.text.substr(0, 40)) + ", limit " + std::to_string(c.limit));
        run_result reference;
        for (texeol::bulk_path path : runnable_paths()) {
            SCOPED_TRACE(path_name(path));
            scratch_directory directory;
            directory.write("a.tex", c.text);
            run_result result = convert_under_limit(path, directory, c.target, c.limit);
            file_set after = snapshot(directory);
            if (path == texeol::bulk_path::BYTES) {
                reference = result;
                failed_writes += result.status != 0;
                continue;
            }
            EXPECT_EQ(visible(reference.output), visible(result.output));
            EXPECT_EQ(reference.status, result.status);
            if (result.status != 0) {
                EXPECT_EQ((file_set{{"a.tex", c.text}}), after);
            }
        }
    }
    // The fixed cases and many of the random ones meet the limit, so the
    // failing paths were compared.
    EXPECT_GT(failed_writes, 20u);
}

}  // namespace
