// --fix=unix and --fix=dos run end to end: each kind of file made clean
// text of each target in every format, what is left alone (a file already
// clean, a binary file), the status, and the option letters that
// contradict a fix, refused before any file is touched.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_case.h"
#include "support/file_facts.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

struct fix_rule_case {
    const char* title;
    std::string input;
    std::string to_unix;
    std::string unix_note;  // what gnu and github say was rewritten
    std::string to_dos;
    std::string dos_note;
};

const fix_rule_case FIX_RULES[] = {
    {"DOS text", "a\r\nb\r\n", "a\nb\n", "fixed to Unix text: 2 CR LF", "", ""},
    {"Unix text", "a\nb\n", "", "", "a\r\nb\r\n", "fixed to DOS text: 2 LF"},
    {"mixed", "a\r\nb\nc", "a\nb\nc", "fixed to Unix text: 1 CR LF", "a\r\nb\r\nc",
     "fixed to DOS text: 1 LF"},
    {"CR CR LF", "a\r\r\nb\n", "a\n\nb\n", "fixed to Unix text: 1 CR LF, 1 lone CR",
     "a\r\n\r\nb\r\n", "fixed to DOS text: 1 LF, 1 lone CR"},
    {"a lone CR as the last byte", "a\nb\r", "a\nb\n", "fixed to Unix text: 1 lone CR",
     "a\r\nb\r\n", "fixed to DOS text: 1 LF, 1 lone CR"},
    {"old Mac text", "a\rb\rc\r", "a\nb\nc\n", "fixed to Unix text: 3 lone CR", "a\r\nb\r\nc\r\n",
     "fixed to DOS text: 3 lone CR"},
    {"a final ^Z", "a\r\nb\r\n\x1a", "a\nb\n", "fixed to Unix text: 2 CR LF, 1 final ^Z", "", ""},
    {"a ^Z before the end",
     "a\r\n\x1a"
     "b\r\n",
     "a\n^^Zb\n", "fixed to Unix text: 2 CR LF, 1 ^Z before the end", "a\r\n^^Zb\r\n",
     "fixed to DOS text: 1 ^Z before the end"},
    {"a ^Z right after a CR, ending the file", "a\n\r\x1a", "a\n\n",
     "fixed to Unix text: 1 lone CR, 1 final ^Z", "a\r\n\r\n\x1a",
     "fixed to DOS text: 1 LF, 1 lone CR"},
    {"a ^Z right after a CR, before the end",
     "a\r\x1a"
     "b\n",
     "a\n^^Zb\n", "fixed to Unix text: 1 lone CR, 1 ^Z before the end", "a\r\n^^Zb\r\n",
     "fixed to DOS text: 1 LF, 1 lone CR, 1 ^Z before the end"},
};

struct format_tail {
    const char* format;
    std::string (*done)(const std::string& note);  // what the run ends with for a fixed a.tex
};

const format_tail FORMATS[] = {
    {"--format=text", [](const std::string&) { return std::string("a.tex\tdone.\n"); }},
    {"--format=gnu", [](const std::string& note) { return "a.tex: note: " + note + "\n"; }},
    {"--format=github",
     [](const std::string& note) { return "::notice file=a.tex::" + note + "\n"; }},
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every kind of file to each target in every format: the exact bytes
// left, status 0, the format's report of the fix as the run's last line,
// and a --require of the same target passing on the result. An empty
// expectation is a file the fix leaves as it was: no report of a fix.
TEST(fix_run, each_kind_of_file_becomes_clean_text_of_each_target) {
    for (const fix_rule_case& c : FIX_RULES) {
        for (const char* target : {"unix", "dos"}) {
            bool to_unix = std::string(target) == "unix";
            const std::string& expected = to_unix ? c.to_unix : c.to_dos;
            const std::string& note = to_unix ? c.unix_note : c.dos_note;
            for (const format_tail& format : FORMATS) {
                SCOPED_TRACE(std::string(c.title) + " to " + target + " " + format.format);
                scratch_directory directory;
                directory.write("a.tex", c.input);
                run_result fixed = run_texeol(
                    directory.path(), {format.format, std::string("--fix=") + target, "a.tex"});
                EXPECT_EQ(0, fixed.status);
                EXPECT_EQ(visible(expected.empty() ? c.input : expected),
                          visible(directory.read("a.tex")));
                const std::string tail = as_printed(format.done(note));
                if (expected.empty()) {
                    EXPECT_FALSE(ends_with(fixed.output, tail)) << visible(fixed.output);
                } else {
                    EXPECT_TRUE(ends_with(fixed.output, tail)) << visible(fixed.output);
                }
                run_result judged =
                    run_texeol(directory.path(), {std::string("--require=") + target, "a.tex"});
                EXPECT_EQ(0, judged.status) << visible(judged.output);
            }
        }
    }
}

// What a fix prints whole, in each format, for a file with findings of its
// check: its diagnostics or findings as a check prints them (warnings: the
// fix mends them), then the fix's own report.
TEST(fix_run, a_fixed_file_reports_its_check_then_its_fix) {
    const file_set files = {{"a.tex", "a\r\nb\rc\n"}};
    const file_set fixed = {{"a.tex", "a\nb\nc\n"}};
    const e2e_case cases[] = {
        {"text",
         files,
         {"--fix=unix", "a.tex"},
         "a.tex(2)\tsolo CR(^M) detected \na.tex:\tmixed format or binary file\n\na.tex\tdone.\n",
         0,
         fixed},
        {"gnu",
         files,
         {"--format=gnu", "--fix=unix", "a.tex"},
         "a.tex:2:2: warning: solo CR (^M)\n"
         "a.tex:2:4: warning: mixed line ends: LF here, CR LF on line 1\n"
         "a.tex: note: fixed to Unix text: 1 CR LF, 1 lone CR\n",
         0,
         fixed},
        {"github",
         files,
         {"--format=github", "--fix=unix", "a.tex"},
         "::warning file=a.tex,line=2,col=2::solo CR (^M)\n"
         "::warning file=a.tex,line=2,col=4::mixed line ends: LF here, CR LF on line 1\n"
         "::notice file=a.tex::fixed to Unix text: 1 CR LF, 1 lone CR\n",
         0,
         fixed},
        {"-p shows every diagnostic of the check",
         {{"a.tex", repeated(10, "x\r")}},
         {"-p", "--fix=unix", "a.tex"},
         repeated(10, diagnostic_lines("a.tex", 1, 1, "solo CR(^M) detected ")) + "a.tex\tdone.\n",
         0,
         {{"a.tex", repeated(10, "x\n")}}},
        {"-z and -Z do not apply: no ^Z is added or kept by them",
         {{"a.tex", "a\n"}, {"b.tex", "b\r\n\x1a"}},
         {"-Z", "--fix=dos", "a.tex", "-z", "b.tex"},
         "a.tex:\tunix text \na.tex\tdone.\nb.tex:\tDOS text \n",
         0,
         {{"a.tex", "a\r\n"}, {"b.tex", "b\r\n\x1a"}}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// A file the fix would leave as it is keeps its inode and its time stamp:
// it is not rewritten at all.
TEST(fix_run, a_file_already_clean_is_not_rewritten) {
    struct {
        const char* target;
        std::string text;
    } const cases[] = {
        {"--fix=unix", "a\nb\n"},
        {"--fix=unix", "no line end"},
        {"--fix=unix", "^^Z is TeX's, not a ^Z\n"},
        {"--fix=dos", "a\r\nb\r\n"},
        {"--fix=dos", "a\r\nb\r\n\x1a"},
        {"--fix=dos", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + visible(c.text));
        scratch_directory directory;
        directory.write("a.tex", c.text);
        const std::string path = directory.at("a.tex");
        struct utimbuf old_times = {1000000000, 1000000000};
        ASSERT_EQ(0, utime(path.c_str(), &old_times));
        struct stat before = status_of(path);
        run_result run = run_texeol(directory.path(), {c.target, "a.tex"});
        EXPECT_EQ(0, run.status);
        EXPECT_EQ(std::string::npos, run.output.find("done.")) << visible(run.output);
        struct stat after = status_of(path);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        EXPECT_EQ(visible(c.text), visible(directory.read("a.tex")));
    }
}

// A NUL makes a file binary: it is left as it was, it is an error in the
// formats that tell one, and the run's status is 2 once every other file
// is fixed; a fatal error still ends the run with 1.
TEST(fix_run, a_binary_file_is_left_alone_and_fails_the_run) {
    const std::string binary("a\r\n\0b\r\n", 7);
    const file_set files = {{"a.tex", "a\r\n"}, {"bin.tex", binary}, {"c.tex", "c\r\n"}};
    const file_set fixed = {{"a.tex", "a\n"}, {"bin.tex", binary}, {"c.tex", "c\n"}};
    const e2e_case cases[] = {
        {"text",
         files,
         {"--fix=unix", "a.tex", "bin.tex", "c.tex"},
         "a.tex:\tDOS text \na.tex\tdone.\nbin.tex:\tbinary file\n\nc.tex:\tDOS text \n"
         "c.tex\tdone.\n",
         2,
         fixed},
        {"gnu",
         files,
         {"--format=gnu", "--fix=unix", "a.tex", "bin.tex", "c.tex"},
         "a.tex: note: fixed to Unix text: 1 CR LF\nbin.tex:2:1: error: NUL byte: binary file\n"
         "c.tex: note: fixed to Unix text: 1 CR LF\n",
         2,
         fixed},
        {"github",
         files,
         {"--format=github", "--fix=dos", "bin.tex"},
         "::error file=bin.tex,line=2,col=1::NUL byte: binary file\n",
         2,
         {}},
        {"all clean after the run",
         files,
         {"--fix=unix", "a.tex", "c.tex"},
         "a.tex:\tDOS text \na.tex\tdone.\nc.tex:\tDOS text \nc.tex\tdone.\n",
         0,
         {{"a.tex", "a\n"}, {"bin.tex", binary}, {"c.tex", "c\n"}}},
        {"a fatal error after a binary file",
         files,
         {"--fix=unix", "bin.tex", "missing.tex", "a.tex"},
         "bin.tex:\tbinary file\n\nmissing.tex\tfile open error \n",
         1,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// The letters that choose a direction or a mode, given anywhere among the
// options with --fix, end the run before any file is touched, naming both;
// -t, -T, -p and -P keep their meaning beside it.
TEST(fix_run, option_letters_that_contradict_a_fix_are_refused_before_any_file) {
    const file_set files = {{"a.tex", "a\r\n"}, {"b.tex", "b\r\n"}};
    const e2e_case cases[] = {
        {"-u",
         files,
         {"-u", "--fix=unix", "a.tex"},
         "option '-u' cannot be given with '--fix=unix'.\n",
         1,
         {}},
        {"-d after the files",
         files,
         {"--fix=unix", "a.tex", "b.tex", "-d"},
         "option '-d' cannot be given with '--fix=unix'.\n",
         1,
         {}},
        {"the first letter of several that do",
         files,
         {"-ptsf", "a.tex", "--fix=dos"},
         "option '-s' cannot be given with '--fix=dos'.\n",
         1,
         {}},
        {"-l",
         files,
         {"--fix=dos", "-l", "a.tex"},
         "option '-l' cannot be given with '--fix=dos'.\n",
         1,
         {}},
        {"-f",
         files,
         {"--fix=dos", "a.tex", "-f", "b.tex"},
         "option '-f' cannot be given with '--fix=dos'.\n",
         1,
         {}},
        {"-c",
         files,
         {"-c", "a.tex", "--fix=unix"},
         "option '-c' cannot be given with '--fix=unix'.\n",
         1,
         {}},
        {"gnu",
         files,
         {"--format=gnu", "-s", "--fix=unix", "a.tex"},
         "texeol: error: option '-s' cannot be given with '--fix=unix'\n",
         1,
         {}},
        {"github",
         files,
         {"--format=github", "-s", "--fix=unix", "a.tex"},
         "::error::option '-s' cannot be given with '--fix=unix'\n",
         1,
         {}},
        {"a name after -- is a file, not a letter",
         {{"-u", "u\r\n"}},
         {"--fix=unix", "--", "-u"},
         "-u:\tDOS text \n-u\tdone.\n",
         0,
         {{"-u", "u\n"}}},
        {"-t, -T, -p and -P are no contradiction",
         files,
         {"-tTpP", "--fix=unix", "a.tex"},
         "a.tex:\tDOS text \na.tex\tdone.\n",
         0,
         {{"a.tex", "a\n"}, {"b.tex", "b\r\n"}}},
        {"an unknown --fix", files, {"--fix=mac", "a.tex"}, "option '--fix=mac' illegal.\n", 1, {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// -t gives a fixed file its original's time stamp, as it does a converted
// one.
TEST(fix_run, t_keeps_the_time_stamp_of_a_fixed_file) {
    scratch_directory directory;
    directory.write("a.tex", "a\r\n");
    const std::string path = directory.at("a.tex");
    struct utimbuf old_times = {1000000000, 1000000000};
    ASSERT_EQ(0, utime(path.c_str(), &old_times));
    run_result run = run_texeol(directory.path(), {"-t", "--fix=unix", "a.tex"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("a\n", directory.read("a.tex"));
    EXPECT_EQ(1000000000, status_of(path).st_mtim.tv_sec);
}

}  // namespace
