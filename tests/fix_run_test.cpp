// --fix=unix and --fix=dos run end to end: each kind of file made clean
// text of each target in every format, what is left alone (a file already
// clean, a binary file), the status, and the option letters that
// contradict a fix, refused before any file is touched.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "policy/file_policy.h"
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
    const std::string json_start =
        std::string("{\"program\":\"texeol\",\"version\":\"") + TEXEOL_VERSION + "\"}\n";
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
        {"json: the fix is a note on the file, after its check",
         files,
         {"--format=json", "--fix=unix", "a.tex"},
         json_start +
             "{\"file\":\"a.tex\",\"findings\":["
             "{\"rule\":\"solo-cr\",\"line\":2,\"column\":2,\"severity\":\"warning\","
             "\"message\":\"solo CR (^M)\"},"
             "{\"rule\":\"mixed-line-ends\",\"line\":2,\"column\":4,\"severity\":\"warning\","
             "\"message\":\"mixed line ends: LF here, CR LF on line 1\"}],"
             "\"convention\":\"mixed\",\"crlf\":1,\"lf\":1,\"cr\":1,\"inner_eof\":0,"
             "\"final_eof\":false}\n"
             "{\"file\":\"a.tex\",\"note\":\"fixed to Unix text: 1 CR LF, 1 lone CR\"}\n",
         0,
         fixed},
        {"json: a letter against the fix is an error of the run",
         files,
         {"--format=json", "--fix=unix", "-u", "a.tex"},
         json_start + "{\"error\":\"option '-u' cannot be given with '--fix=unix'\"}\n",
         1,
         files},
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

// The fix's rules, written here a byte at a time on whole strings: the
// reference the tree below is held to.
std::string by_the_rules(const std::string& text, bool to_unix) {
    const char* line_end = to_unix ? "\n" : "\r\n";
    std::string fixed;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char byte = text[at];
        if (byte == '\r') {
            at += at + 1 < text.size() && text[at + 1] == '\n' ? 1 : 0;
            fixed += line_end;
        } else if (byte == '\n') {
            fixed += line_end;
        } else if (byte == '\x1a') {
            if (at + 1 < text.size()) {
                fixed += "^^Z";
            } else if (!to_unix) {
                fixed += byte;
            }
        } else {
            fixed += byte;
        }
    }
    return fixed;
}

// A tree of a few hundred TeX-like files in subdirectories, some suffixes
// in upper case, with every kind of fault planted (solo CRs, ^Z bytes
// inside and at the end, mixed and old-Mac line ends, faults at buffer
// boundaries) and a few binary files: one --fix over all of them, and a
// --require of the same convention then passes on every file without a NUL;
// each holds what the rules make of it, the binary ones are untouched, and
// a second fix rewrites nothing.
TEST(fix_run, a_fix_over_a_tree_leaves_every_text_file_passing_the_gate) {
    std::mt19937_64 random(20261221);
    const char* const suffixes[] = {"tex", "sty", "bib", "cls", "TEX", "Sty", "DTX"};
    const std::string planted[] = {"a\rb\rc\r", "a\r\r\nb\n", "a\r\n\x1a", "a\r\x1a",
                                   "a\n\r",     "\x1a",       "",          "a\x1a\x1a"};
    file_set files;
    std::vector<std::string> text_names;
    std::vector<std::string> all_names;
    for (int i = 0; i < 320; ++i) {
        std::string name = "d";
        name.append(std::to_string(i % 7)).append(i % 3 == 0 ? "/sub/f" : "/f");
        name.append(std::to_string(i)).append(".").append(suffixes[i % 7]);
        text_recipe recipe;
        recipe.length = i % 40 == 0 ? 140000 : static_cast<std::size_t>(random() % 9000);
        recipe.line_ends = static_cast<text_recipe::line_end_kind>(i % 3);
        recipe.trouble = 20 + static_cast<std::size_t>(random() % 400);
        recipe.nuls = i % 25 == 7;
        recipe.final_eof_mark = i % 5 == 1;
        recipe.boundary_plants = i % 11 == 3;
        std::string text = i < 8 ? planted[i] : random_text(random, recipe);
        files[name] = text;
        all_names.push_back(name);
        if (text.find('\0') == std::string::npos) {
            text_names.push_back(name);
        }
    }
    ASSERT_LT(text_names.size(), all_names.size()) << "no binary file among them";
    for (const char* target : {"unix", "dos"}) {
        SCOPED_TRACE(target);
        const bool to_unix = std::string(target) == "unix";
        scratch_directory directory;
        lay_out(directory, files);
        file_set before = snapshot(directory);
        std::vector<std::string> fix = {"--format=gnu", std::string("--fix=") + target, "--"};
        fix.insert(fix.end(), all_names.begin(), all_names.end());
        run_result fixed = run_texeol(directory.path(), fix);
        EXPECT_EQ(2, fixed.status) << "the binary files";
        std::vector<std::string> require = {std::string("--require=") + target, "--"};
        require.insert(require.end(), text_names.begin(), text_names.end());
        run_result judged = run_texeol(directory.path(), require);
        EXPECT_EQ(0, judged.status) << last_bytes(judged.output, 2000);
        file_set after = snapshot(directory);
        for (const std::string& name : all_names) {
            const std::string& old_text = before[name];
            bool binary = old_text.find('\0') != std::string::npos;
            EXPECT_TRUE(same_text(binary ? old_text : by_the_rules(old_text, to_unix), after[name]))
                << name;
        }
        EXPECT_EQ(before.size(), after.size()) << "files left beside the tree";
        std::vector<std::string> again = {std::string("--fix=") + target, "--"};
        again.insert(again.end(), text_names.begin(), text_names.end());
        run_result second = run_texeol(directory.path(), again);
        EXPECT_EQ(0, second.status);
        EXPECT_EQ(std::string::npos, second.output.find("done.")) << "a clean file was rewritten";
    }
}

}  // namespace

namespace {

// ---- --require=auto and --fix=auto on scratch repositories ----------------

const std::string GIT = GIT_PROGRAM;

class policy_run : public testing::Test {
  protected:
    void SetUp() override {
        testing::Test::SetUp();
        if (runs_windows_build()) {
            GTEST_SKIP() << "no git for the Windows build here";
        }
    }

    // texeol and git kept from this machine's settings and any repository
    // above the scratch directory.
    run_options isolated() const {
        run_options options;
        options.environment = {"GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1",
                               "HOME=" + scratch.path(),
                               "GIT_CEILING_DIRECTORIES=" + scratch.path()};
        return options;
    }

    void git(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), GIT);
        run_result result = run_command(scratch.at("repo"), arguments, isolated());
        ASSERT_EQ(0, result.status) << result.output;
    }

    void make_repository(const file_set& files) {
        scratch.make_directory("repo");
        git({"init", "-q"});
        for (const auto& [name, text] : files) {
            scratch.write("repo/" + name, text);
        }
    }

    run_result texeol(const std::vector<std::string>& arguments) {
        return run_texeol(scratch.at("repo"), arguments, isolated());
    }

    file_set files_in_repository() {
        file_set all = snapshot(scratch);
        file_set files;
        for (const auto& [name, text] : all) {
            if (name.starts_with("repo/") && !name.starts_with("repo/.git/")) {
                files[name.substr(5)] = text;
            }
        }
        return files;
    }

    scratch_directory scratch;
};

const char* const ATTRIBUTES =
    "*.bat text eol=crlf\n"
    "*.sty eol=lf\n"
    "*.bin binary\n"
    "*.raw -text\n"
    "*.auto text=auto\n";

// git's word first (a file both name takes git's), then EditorConfig's,
// then none: either convention passes a check, and a fix takes the one most
// of the file's line ends have, Unix on a tie. -text and binary files are
// read and neither judged nor fixed.
TEST_F(policy_run, each_file_by_its_own_convention) {
    const std::string mixed_mostly_dos = "a\r\nb\r\nc\n";
    const std::string tie = "a\r\nb\n";
    make_repository({{".gitattributes", ATTRIBUTES},
                     {".editorconfig", "root = true\n[*.{sty,cls}]\nend_of_line = crlf\n"},
                     {"a.bat", "a\n"},
                     {"s.sty", "s\r\n"},
                     {"c.cls", "c\n"},
                     {"x.bin", tie},
                     {"r.raw", tie},
                     {"p.tex", mixed_mostly_dos},
                     {"q.tex", "q\r\n"},
                     {"u.tex", "u\n"},
                     {"t.tex", tie},
                     {"n.auto", "n\r\n"}});
    const std::vector<std::string> names = {"a.bat", "s.sty", "c.cls", "x.bin", "r.raw",
                                            "p.tex", "q.tex", "u.tex", "t.tex", "n.auto"};
    // A build without libeditorconfig says so once, and c.cls has no policy.
    const bool editorconfig = texeol::reads_editorconfig();
    const std::string note =
        editorconfig ? ""
                     : "texeol: note: EditorConfig files are not read: this build has no "
                       "libeditorconfig\n";
    std::vector<std::string> require = {"--format=gnu", "--require=auto"};
    require.insert(require.end(), names.begin(), names.end());
    run_result checked = texeol(require);
    EXPECT_EQ(
        note +
            "a.bat:1:2: error: LF line end: Unix text, DOS text required\n"
            "s.sty:1:2: error: CR LF line end: DOS text, Unix text required\n" +
            (editorconfig ? "c.cls:1:2: error: LF line end: Unix text, DOS text required\n" : "") +
            "x.bin:2:2: warning: mixed line ends: LF here, CR LF on line 1\n"
            "r.raw:2:2: warning: mixed line ends: LF here, CR LF on line 1\n"
            "p.tex:3:2: error: mixed line ends: LF here, CR LF on line 1\n"
            "t.tex:2:2: error: mixed line ends: LF here, CR LF on line 1\n"
            "n.auto:1:2: error: CR LF line end: DOS text, Unix text required\n"
            "texeol: " +
            (editorconfig ? "6" : "5") +
            " of 8 checked files are not clean text of their own convention\n",
        checked.output);
    EXPECT_EQ(2, checked.status);

    std::vector<std::string> fix = {"--format=gnu", "--fix=auto"};
    fix.insert(fix.end(), names.begin(), names.end());
    run_result fixed = texeol(fix);
    EXPECT_EQ(note +
                  "a.bat: note: fixed to DOS text: 1 LF\n"
                  "s.sty: note: fixed to Unix text: 1 CR LF\n" +
                  (editorconfig ? "c.cls: note: fixed to DOS text: 1 LF\n" : "") +
                  "x.bin:2:2: warning: mixed line ends: LF here, CR LF on line 1\n"
                  "r.raw:2:2: warning: mixed line ends: LF here, CR LF on line 1\n"
                  "p.tex:3:2: warning: mixed line ends: LF here, CR LF on line 1\n"
                  "p.tex: note: fixed to DOS text: 1 LF\n"
                  "t.tex:2:2: warning: mixed line ends: LF here, CR LF on line 1\n"
                  "t.tex: note: fixed to Unix text: 1 CR LF\n"
                  "n.auto: note: fixed to Unix text: 1 CR LF\n",
              fixed.output);
    EXPECT_EQ(0, fixed.status);
    file_set after = files_in_repository();
    EXPECT_EQ("a\r\n", after["a.bat"]);
    EXPECT_EQ("s\n", after["s.sty"]);
    EXPECT_EQ(editorconfig ? "c\r\n" : "c\n", after["c.cls"]);
    EXPECT_EQ(tie, after["x.bin"]);
    EXPECT_EQ(tie, after["r.raw"]);
    EXPECT_EQ("a\r\nb\r\nc\r\n", after["p.tex"]);
    EXPECT_EQ("q\r\n", after["q.tex"]);
    EXPECT_EQ("u\n", after["u.tex"]);
    EXPECT_EQ("a\nb\n", after["t.tex"]);
    EXPECT_EQ("n\n", after["n.auto"]);
    EXPECT_EQ(0, texeol(require).status) << "not clean after --fix=auto";
}

// A Windows checkout: core.autocrlf true checks text=auto files out in CR
// LF, which --require=auto then takes, and an LF file is not clean.
TEST_F(policy_run, autocrlf_true_takes_crlf_for_text_auto) {
    make_repository(
        {{".gitattributes", "*.tex text=auto\n"}, {"d.tex", "d\r\ne\r\n"}, {"u.tex", "u\n"}});
    git({"config", "core.autocrlf", "true"});
    run_result dos = texeol({"--require=auto", "d.tex"});
    EXPECT_EQ("d.tex:\tDOS text \n", dos.output);
    EXPECT_EQ(0, dos.status);
    run_result unix = texeol({"--format=github", "--require=auto", "d.tex", "u.tex"});
    EXPECT_EQ(
        "::error file=u.tex,line=1,col=2::LF line end: Unix text, DOS text required\n"
        "::error::1 of 2 checked files are not clean text of their own convention\n",
        unix.output);
    EXPECT_EQ(2, unix.status);
}

// Outside a git work tree one note says git's attributes were not read;
// EditorConfig still decides.
TEST_F(policy_run, outside_a_work_tree_one_note_and_editorconfig_alone) {
    if (!texeol::reads_editorconfig()) {
        GTEST_SKIP() << "this build reads no .editorconfig";
    }
    scratch.make_directory("repo");
    scratch.write("repo/.editorconfig", "root = true\n[*.bat]\nend_of_line = crlf\n");
    scratch.write("repo/a.bat", "a\n");
    scratch.write("repo/b.tex", "b\r\n");
    run_result run = texeol({"--format=gnu", "--require=auto", "a.bat", "b.tex"});
    const std::string note = "texeol: note: git's attributes are not read: ";
    ASSERT_TRUE(run.output.starts_with(note)) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("note", note.size())) << "more than one note";
    EXPECT_TRUE(run.output.ends_with(
        "a.bat:1:2: error: LF line end: Unix text, DOS text required\n"
        "texeol: 1 of 2 checked files are not clean text of their own convention\n"))
        << run.output;
    EXPECT_EQ(2, run.status);
}

// A git that cannot answer: the file it leaves without a policy is neither
// judged clean nor fixed, the error says why, and the status is 2.
TEST_F(policy_run, a_policy_that_cannot_be_read_fails_the_file) {
    make_repository({{".gitattributes", "*.tex eol=lf\n"}, {"a.tex", "a\r\n"}});
    scratch.make_directory("front");
    scratch.write("front/git",
                  "#!/bin/sh\n"
                  "if [ \"$1\" = check-attr ]; then echo broken >&2; exit 3; fi\n"
                  "exec " +
                      GIT + " \"$@\"\n",
                  0755);
    run_options options = isolated();
    options.environment.push_back("PATH=" + scratch.at("front") + ":/usr/bin:/bin");
    for (const char* option : {"--require=auto", "--fix=auto"}) {
        SCOPED_TRACE(option);
        run_result run = run_texeol(scratch.at("repo"), {"--format=gnu", option, "a.tex"}, options);
        EXPECT_NE(std::string::npos, run.output.find("a.tex: error: line-end policy unknown: "))
            << run.output;
        EXPECT_EQ(2, run.status);
        EXPECT_EQ("a\r\n", scratch.read("repo/a.tex"));
    }
}

}  // namespace
