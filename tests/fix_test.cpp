// The fix: its rules on every kind of file, what it counts, the check's
// decision that a file is already fixed, and its bulk paths against the
// byte-at-a-time form.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "check/check.h"
#include "convert/fix.h"
#include "differential.h"
#include "platform/process/process.h"
#include "support/run_texeol.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

class fix : public testing::Test {
  protected:
    void SetUp() override {
        testing::Test::SetUp();
        if (reruns_the_tables()) {
            GTEST_SKIP() << "the fix itself, in this process";
        }
    }
};

pass_kind fix_to(texeol::text_convention target) {
    return target == texeol::CONVENTION_UNIX ? pass_kind::FIX_TO_UNIX : pass_kind::FIX_TO_DOS;
}

const std::string X16383(16383, 'x');
const std::string X131071(131071, 'x');

struct rule_case {
    const char* title;
    std::string input;
    std::string to_unix;
    std::string to_dos;
};

TEST_F(fix, rules_on_each_kind_of_file) {
    const rule_case cases[] = {
        {"empty file", "", "", ""},
        {"no line end", "abc", "abc", "abc"},
        {"unix text", "a\nb\n", "a\nb\n", "a\r\nb\r\n"},
        {"dos text", "a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
        {"dos text with a final ^Z", "a\r\n\x1a", "a\n", "a\r\n\x1a"},
        {"a final ^Z alone", "\x1a", "", "\x1a"},
        {"mixed", "a\r\nb\nc", "a\nb\nc", "a\r\nb\r\nc"},
        {"old Mac text", "a\rb\rc\r", "a\nb\nc\n", "a\r\nb\r\nc\r\n"},
        {"CR CR LF", "a\r\r\nb", "a\n\nb", "a\r\n\r\nb"},
        {"LF CR", "a\n\rb", "a\n\nb", "a\r\n\r\nb"},
        {"a lone CR as the last byte", "a\nb\r", "a\nb\n", "a\r\nb\r\n"},
        {"a ^Z before the end",
         "a\x1a"
         "b\n",
         "a^^Zb\n", "a^^Zb\r\n"},
        {"a ^Z right after a CR, ending the file", "a\r\x1a", "a\n", "a\r\n\x1a"},
        {"a ^Z right after a CR, before the end",
         "a\r\x1a"
         "b",
         "a\n^^Zb", "a\r\n^^Zb"},
        {"two ^Z at the end", "a\n\x1a\x1a", "a\n^^Z", "a\r\n^^Z\x1a"},
        {"^^Z already written stays", "^^Z\n", "^^Z\n", "^^Z\r\n"},
        {"a NUL is copied", std::string("a\0\r\n", 4), std::string("a\0\n", 3),
         std::string("a\0\r\n", 4)},
        {"bytes of 0x80 and more beside the control bytes", "\xc3\xa9\r\xff\x1a\x80",
         "\xc3\xa9\n\xff^^Z\x80", "\xc3\xa9\r\n\xff^^Z\x80"},
        // A line end or ^^Z that fills the first output buffer and runs into
        // the next; a CR or ^Z ending the first read, its look-ahead the first
        // byte of the next.
        {"a lone CR at the end of an output buffer", X16383 + "\ry", X16383 + "\ny",
         X16383 + "\r\ny"},
        {"a ^Z at the end of an output buffer", X16383 + "\x1ay", X16383 + "^^Zy", X16383 + "^^Zy"},
        {"CR LF across two reads", X131071 + "\r\n", X131071 + "\n", X131071 + "\r\n"},
        {"a lone CR ending a read", X131071 + "\ry", X131071 + "\ny", X131071 + "\r\ny"},
        {"a final ^Z ending a read", X131071 + "\x1a", X131071, X131071 + "\x1a"},
        {"a ^Z ending a read, more after it", X131071 + "\x1a\n", X131071 + "^^Z\n",
         X131071 + "^^Z\r\n"},
    };
    scratch_directory directory;
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.title);
        directory.write("in", c.input);
        for (texeol::bulk_path path : runnable_paths()) {
            SCOPED_TRACE(texeol::path_name(path));
            for (auto [kind, expected] : {std::pair{pass_kind::FIX_TO_UNIX, c.to_unix},
                                          std::pair{pass_kind::FIX_TO_DOS, c.to_dos}}) {
                pass_outcome outcome =
                    run_pass(kind, path, directory.at("in"), directory.at("out"), 1);
                EXPECT_TRUE(expected == outcome.output)
                    << (kind == pass_kind::FIX_TO_UNIX ? "to Unix" : "to DOS") << ", expected "
                    << expected.size() << " bytes ending " << visible(last_bytes(expected, 40))
                    << ", got " << outcome.output.size() << " bytes ending "
                    << visible(last_bytes(outcome.output, 40));
                // The fix reports nothing per line: the check before it has.
                EXPECT_EQ("", outcome.messages);
            }
        }
    }
}

// The check's counts of a text, counted here one byte at a time as the
// rules read them, up to the first NUL.
texeol::text_counts count_by_bytes(const std::string& text) {
    texeol::text_counts counts;
    for (std::size_t at = 0; at < text.size() && text[at] != '\0'; ++at) {
        bool last = at + 1 == text.size();
        switch (text[at]) {
            case '\r':
                if (!last && text[at + 1] == '\n') {
                    ++counts.crlf;
                    ++at;
                } else {
                    ++counts.cr;
                }
                break;
            case '\n': ++counts.lf; break;
            case '\x1a': (last ? counts.final_eof : counts.inner_eof) += 1; break;
            default: break;
        }
    }
    return counts;
}

// What a fix of text without a NUL must say it rewrote, from those counts.
texeol::fix_counts rewrites_of(const texeol::text_counts& counts, texeol::text_convention target) {
    texeol::fix_counts fixed;
    fixed.lone_cr_made_line_end = counts.cr;
    fixed.inner_eof_made_caret = counts.inner_eof;
    if (target == texeol::CONVENTION_UNIX) {
        fixed.crlf_made_lf = counts.crlf;
        fixed.final_eof_dropped = counts.final_eof;
    } else {
        fixed.lf_made_crlf = counts.lf;
    }
    return fixed;
}

// The check's findings on a file, as check_file() hands them on.
texeol::check_findings findings_of(const pass_outcome& checked) {
    texeol::check_findings findings;
    findings.found.saw_crlf = checked.saw_crlf;
    findings.found.saw_lf = checked.saw_lf;
    findings.found.saw_inner_eof_mark = checked.saw_inner_eof_mark;
    findings.found.counts = checked.counts;
    findings.drew_diagnostic = checked.message_count > 0;
    findings.met_nul = checked.end == static_cast<int>(texeol::scan_end::NUL_BYTE);
    return findings;
}

// Short random texts: every line end, CR and ^Z close together, so that a
// small file holds every neighbour of each.
std::string random_short_text(std::mt19937_64& random, bool nuls) {
    const char* const pieces[] = {"\r", "\n", "\r\n", "\x1a", "a", "\xe9", "^"};
    std::string text;
    for (std::size_t n = random() % 12; n > 0; --n) {
        text += pieces[random() % std::size(pieces)];
    }
    if (nuls && random() % 4 == 0) {
        text.insert(random() % (text.size() + 1), 1, '\0');
    }
    return text;
}

// The check's counts against a count made here, on every path; the counts
// a fix returns against what those counts say it rewrites.
TEST_F(fix, counts_agree_with_a_byte_by_byte_count) {
    scratch_directory directory;
    std::mt19937_64 random(25);
    std::vector<std::string> texts;
    for (int n = 0; n < 400; ++n) {
        texts.push_back(random_short_text(random, true));
    }
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        texts.push_back(random_kernel_text(seed));
    }
    for (const std::string& text : long_runs_of_lines()) {
        texts.push_back(text);
    }
    // Runs far longer than an output buffer and as long as a whole read,
    // which the check's kernel passes over in one go.
    for (auto line_ends : {text_recipe::DOS, text_recipe::UNIX, text_recipe::EITHER}) {
        text_recipe recipe;
        recipe.length = 300000;
        recipe.line_ends = line_ends;
        recipe.trouble = 1000000000;
        texts.push_back(random_text(random, recipe));
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(visible(text.substr(0, 60)) + ", " + std::to_string(text.size()) + " bytes");
        directory.write("in", text);
        texeol::text_counts counted = count_by_bytes(text);
        bool has_nul = text.find('\0') != std::string::npos;
        for (texeol::bulk_path path : runnable_paths()) {
            SCOPED_TRACE(texeol::path_name(path));
            pass_outcome checked =
                run_pass(pass_kind::CHECK, path, directory.at("in"), directory.at("out"), 1);
            ASSERT_EQ(counts_text(counted), counts_text(checked.counts));
            for (auto target : {texeol::CONVENTION_UNIX, texeol::CONVENTION_DOS}) {
                pass_outcome fixed =
                    run_pass(fix_to(target), path, directory.at("in"), directory.at("out"), 1);
                if (!has_nul) {
                    ASSERT_EQ(fixed_text(rewrites_of(counted, target)), fixed_text(fixed.fixed));
                }
            }
        }
    }
}

// Over texts of every kind: a file the check calls already fixed is the
// fix's own output, a file it calls to be fixed is not, a NUL makes it
// binary; and what a fix writes is clean text of its target, which a
// second fix leaves as it is.
TEST_F(fix, the_check_tells_a_fixed_file_and_the_fix_leaves_clean_text) {
    scratch_directory directory;
    std::mt19937_64 random(26);
    std::size_t decisions[3] = {};
    for (int n = 0; n < 600; ++n) {
        std::string text = random_short_text(random, true);
        SCOPED_TRACE(visible(text));
        directory.write("in", text);
        texeol::bulk_path path = runnable_paths().back();
        texeol::check_findings findings = findings_of(
            run_pass(pass_kind::CHECK, path, directory.at("in"), directory.at("out"), 1));
        for (auto target : {texeol::CONVENTION_UNIX, texeol::CONVENTION_DOS}) {
            SCOPED_TRACE(target == texeol::CONVENTION_UNIX ? "to Unix" : "to DOS");
            texeol::fix_decision decision = texeol::decide_fix(findings, target);
            if (text.find('\0') != std::string::npos) {
                EXPECT_EQ(texeol::fix_decision::BINARY, decision);
                ++decisions[static_cast<int>(decision)];
                continue;
            }
            std::string output =
                run_pass(fix_to(target), path, directory.at("in"), directory.at("out"), 1).output;
            EXPECT_EQ(output == text, decision == texeol::fix_decision::ALREADY_FIXED)
                << "fixed: " << visible(output);
            ++decisions[static_cast<int>(decision)];

            directory.write("fixed", output);
            pass_outcome again =
                run_pass(pass_kind::CHECK, path, directory.at("fixed"), directory.at("out"), 1);
            EXPECT_TRUE(texeol::is_clean_text(findings_of(again), target)) << visible(output);
            EXPECT_EQ(texeol::fix_decision::ALREADY_FIXED,
                      texeol::decide_fix(findings_of(again), target));
            EXPECT_EQ(visible(output), visible(run_pass(fix_to(target), path, directory.at("fixed"),
                                                        directory.at("out"), 1)
                                                   .output));
        }
    }
    // Every answer was met often.
    for (std::size_t count : decisions) {
        EXPECT_GT(count, 60u);
    }
}

// The bulk paths over random text, every output byte and count compared
// with the byte-at-a-time fix.
TEST_F(fix, bulk_paths_agree_with_byte_at_a_time) {
    print_compared_paths();
    scratch_directory directory;
    const std::vector<pass_kind> fixes = {pass_kind::FIX_TO_DOS, pass_kind::FIX_TO_UNIX};
    for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
        ASSERT_EQ("", compare_bulk_paths(random_kernel_text(seed), directory.path(), fixes))
            << "seed " << seed;
    }
    for (const std::string& text : long_runs_of_lines()) {
        ASSERT_EQ("", compare_bulk_paths(text, directory.path(), fixes));
    }
    // Clean text of one convention with bytes changed here and there: long
    // runs the kernels copy whole, broken where the step takes over.
    std::mt19937_64 random(27);
    const char mutations[] = {'\r', '\n', '\x1a', '\0', '^', '\xff'};
    for (int n = 0; n < 200; ++n) {
        text_recipe recipe;
        recipe.length = 16384 + random() % 40000;
        recipe.line_ends = n % 2 == 0 ? text_recipe::DOS : text_recipe::UNIX;
        recipe.trouble = 1000000;
        std::string text = random_text(random, recipe);
        for (int change = 0; change < 1 + n % 5; ++change) {
            text[random() % text.size()] = mutations[random() % std::size(mutations)];
        }
        ASSERT_EQ("", compare_bulk_paths(text, directory.path(), fixes)) << "mutation " << n;
    }
}

// What one fix by one path showed when a file size limit, standing for a
// full disk, failed a write: how it ended, its counts, and how far it had
// read, printed by a child.
run_result fix_under_limit(texeol::bulk_path path, const scratch_directory& directory,
                           texeol::text_convention target, long limit) {
    run_options options;
    options.file_size_limit = limit;
    return run_in_child(
        directory.path(),
        [path, target] {
            texeol::choose_bulk_path(path);
            texeol::original_file original;
            texeol::byte_stream input;
            texeol::byte_stream output;
            texeol::open_for_checking("in", original, input, false, false);
            texeol::create_for_writing("out", output);
            texeol::fix_counts counts;
            texeol::transform_end end = texeol::fix_text(input, output, target, counts);
            bool closed = output.close();
            std::printf("end %d, closed %d, read %lld, %s\n", static_cast<int>(end), closed,
                        static_cast<long long>(input.offset()), fixed_text(counts).c_str());
            std::fflush(stdout);
            texeol::end_process(0);
        },
        options);
}

// On a failing disk every path fails at the same write as the
// byte-at-a-time fix: after reading as far, with the same counts, leaving
// the same bytes. The fixed cases fill an output buffer exactly and then
// meet a byte the step rewrites.
TEST_F(fix, bulk_paths_fail_a_write_where_byte_at_a_time_does) {
    struct failing_case {
        std::string text;
        texeol::text_convention target;
        long limit;
    };
    std::vector<failing_case> cases = {
        {std::string(16384, 'x') + "\ry\n", texeol::CONVENTION_UNIX, 1000},
        {std::string(16384, 'x') + "\x1ay\n", texeol::CONVENTION_DOS, 1000},
        {repeated(8192, "x\n") + "\ry\n", texeol::CONVENTION_UNIX, 1000},
        {repeated(8192, "\n") + "\ry\n", texeol::CONVENTION_DOS, 1000},
        {repeated(8191, "\n") + "x\ny", texeol::CONVENTION_DOS, 16384},
    };
    std::mt19937 random(25);
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        std::string text = random_kernel_text(seed * 7907);
        long limit = static_cast<long>(random() % (text.size() * 2 + 1));
        cases.push_back(
            {text, seed % 2 == 0 ? texeol::CONVENTION_DOS : texeol::CONVENTION_UNIX, limit});
    }
    std::size_t failed_writes = 0;
    for (const failing_case& c : cases) {
        SCOPED_TRACE(visible(c.text.substr(0, 40)) + ", limit " + std::to_string(c.limit));
        run_result reference;
        std::string reference_output;
        for (texeol::bulk_path path : runnable_paths()) {
            SCOPED_TRACE(path_name(path));
            scratch_directory directory;
            directory.write("in", c.text);
            run_result result = fix_under_limit(path, directory, c.target, c.limit);
            std::string output = directory.read("out");
            ASSERT_EQ(0, result.status) << result.output;
            if (path == texeol::bulk_path::BYTES) {
                reference = result;
                reference_output = output;
                failed_writes += result.output.find("closed 0") != std::string::npos;
                continue;
            }
            EXPECT_EQ(reference.output, result.output);
            EXPECT_TRUE(reference_output == output);
        }
    }
    // The fixed cases and many of the random ones meet the limit.
    EXPECT_GT(failed_writes, 20u);
}

}  // namespace
