// Each file's policy: what git's attributes and settings and EditorConfig's
// end_of_line mean, and the reader on scratch repositories, in the order
// git's attributes, EditorConfig, none; with what it cannot read told.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "differential.h"
#include "policy/file_policy.h"
#include "policy/rules.h"
#include "support/run_texeol.h"

using namespace texeol_test;
using texeol::declaration;

namespace {

class policy_rules : public testing::Test {};

const char* declaration_name(declaration declared) {
    switch (declared) {
        case declaration::UNIX: return "unix";
        case declaration::DOS: return "dos";
        case declaration::NOT_JUDGED: return "not judged";
        case declaration::AS_CHECKED_OUT: return "as checked out";
        case declaration::NONE: return "none";
    }
    return "?";
}

TEST_F(policy_rules, git_attributes) {
    struct attributes_case {
        const char* eol;
        const char* text;
        declaration declared;
    };
    const attributes_case cases[] = {
        {"lf", "unspecified", declaration::UNIX},
        {"crlf", "unspecified", declaration::DOS},
        {"crlf", "set", declaration::DOS},
        {"lf", "auto", declaration::UNIX},
        // -text (binary unsets it too) leaves the file alone, eol or not.
        {"unspecified", "unset", declaration::NOT_JUDGED},
        {"crlf", "unset", declaration::NOT_JUDGED},
        {"unspecified", "set", declaration::AS_CHECKED_OUT},
        {"unspecified", "auto", declaration::AS_CHECKED_OUT},
        {"unset", "auto", declaration::AS_CHECKED_OUT},
        {"unspecified", "unspecified", declaration::NONE},
        // Values git does not know, and git's own case.
        {"CRLF", "unspecified", declaration::NONE},
        {"set", "unspecified", declaration::NONE},
        {"unspecified", "other", declaration::NONE},
        {"unspecified", "AUTO", declaration::NONE},
    };
    for (const attributes_case& c : cases) {
        EXPECT_STREQ(declaration_name(c.declared),
                     declaration_name(texeol::by_git_attributes(c.eol, c.text)))
            << "eol " << c.eol << ", text " << c.text;
    }
}

TEST_F(policy_rules, the_convention_git_checks_text_out_in) {
    struct checkout_case {
        const char* autocrlf;
        const char* eol;
        bool native_is_dos;
        texeol::text_convention convention;
    };
    const auto DOS = texeol::CONVENTION_DOS;
    const auto UNIX = texeol::CONVENTION_UNIX;
    const checkout_case cases[] = {
        {"", "", false, UNIX},
        {"", "", true, DOS},
        {"", "native", true, DOS},
        {"", "native", false, UNIX},
        {"", "crlf", false, DOS},
        {"", "CRLF", false, DOS},
        {"", "lf", true, UNIX},
        {"", "other", true, DOS},
        {"false", "crlf", false, DOS},
        {"false", "", true, DOS},
        // core.autocrlf true or input wins over core.eol.
        {"true", "lf", false, DOS},
        {"true", "", false, DOS},
        {"input", "crlf", true, UNIX},
        {"Input", "", true, UNIX},
    };
    for (const checkout_case& c : cases) {
        EXPECT_EQ(c.convention, texeol::checkout_convention({c.autocrlf, c.eol}, c.native_is_dos))
            << "autocrlf " << c.autocrlf << ", eol " << c.eol << ", native DOS " << c.native_is_dos;
    }
    EXPECT_TRUE(texeol::means_input("INPUT"));
    EXPECT_FALSE(texeol::means_input("true"));
}

TEST_F(policy_rules, editorconfig_end_of_line) {
    const std::pair<const char*, declaration> cases[] = {
        {"lf", declaration::UNIX},    {"LF", declaration::UNIX},       {"crlf", declaration::DOS},
        {"CrLf", declaration::DOS},   {"cr", declaration::NOT_JUDGED}, {"", declaration::NONE},
        {"unset", declaration::NONE}, {"lf crlf", declaration::NONE},
    };
    for (auto [value, declared] : cases) {
        EXPECT_STREQ(declaration_name(declared), declaration_name(texeol::by_editorconfig(value)))
            << "end_of_line " << value;
    }
}

// ---- The reader on scratch repositories --------------------------------------

const std::string GIT = GIT_PROGRAM;

class policy_git : public testing::Test {
  protected:
    void SetUp() override {
        testing::Test::SetUp();
        if (reruns_the_tables()) {
            GTEST_SKIP() << "the policy reader of this process";
        }
    }

    // git, and the reader's git, kept from this machine's own settings and
    // from any repository above the scratch directory; with settings of a
    // user's own that the reader must keep from its git: messages in
    // German (where git has them), and answers kept back until git's
    // output buffer fills.
    run_options isolated() const {
        run_options options;
        options.environment = {"GIT_CONFIG_GLOBAL=/dev/null",
                               "GIT_CONFIG_NOSYSTEM=1",
                               "HOME=" + scratch.path(),
                               "GIT_CEILING_DIRECTORIES=" + scratch.path(),
                               "LANG=C.UTF-8",
                               "LANGUAGE=de",
                               "GIT_FLUSH=0"};
        return options;
    }

    void git(const std::string& directory, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), GIT);
        run_result result = run_command(scratch.at(directory), arguments, isolated());
        ASSERT_EQ(0, result.status) << result.output;
    }

    void make_repository(const std::string& directory, const std::string& attributes) {
        scratch.make_directory(directory);
        git(directory, {"init", "-q"});
        scratch.write(directory + "/.gitattributes", attributes);
    }

    // The policy of each name, one line each, then the reader's notes, as a
    // reader started in `directory` gives them for all the names at once,
    // or asked one name at a time.
    std::string policies(const std::string& directory, const std::vector<std::string>& names,
                         run_options options, bool one_at_a_time = false) {
        run_result result = run_in_child(
            scratch.at(directory),
            [&names, one_at_a_time] {
                ::alarm(30);
                texeol::policy_reader reader;
                std::vector<texeol::file_policy> all;
                if (one_at_a_time) {
                    for (const std::string& name : names) {
                        all.push_back(reader.policy_for(name));
                    }
                } else {
                    all = reader.policies_for(names);
                }
                for (std::size_t at = 0; at < names.size(); ++at) {
                    std::printf("%s: %s\n", names[at].c_str(), policy_text(all[at]).c_str());
                }
                for (const std::string& note : reader.take_notes()) {
                    std::printf("note: %s\n", note.c_str());
                }
                // Each note is handed out once.
                std::printf("notes again: %zu\n", reader.take_notes().size());
            },
            options);
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(0, result.signal);
        return result.output;
    }
    std::string policies(const std::string& directory, const std::vector<std::string>& names) {
        return policies(directory, names, isolated());
    }

    static std::string policy_text(const texeol::file_policy& policy) {
        const char* const conventions[] = {"dos", "unix", "not judged", "no policy", "cannot tell"};
        const char* const sources[] = {"", " (git)", " (editorconfig)"};
        std::string text = conventions[static_cast<int>(policy.convention)];
        text += sources[static_cast<int>(policy.source)];
        return policy.reason.empty() ? text : text + ": " + policy.reason;
    }

    // A git in front of the real one, for the cases where git fails: it
    // logs the command it was given to `log` and runs `instead` in place of
    // `command` (the real git is "$GIT").
    run_options with_git_in_front(const std::string& command = "",
                                  const std::string& instead = ":") {
        const std::string front = "front" + std::to_string(++fronts_);
        scratch.make_directory(front);
        scratch.write(front + "/git",
                      "#!/bin/sh\n"
                      "GIT=" +
                          GIT +
                          "\n"
                          "echo \"$1\" >> " +
                          scratch.at("log") +
                          "\n"
                          "if [ \"$1\" = \"" +
                          command + "\" ]; then\n" + instead +
                          "\nfi\n"
                          "exec \"$GIT\" \"$@\"\n",
                      0755);
        run_options options = isolated();
        options.environment.push_back("PATH=" + scratch.at(front) + ":/usr/bin:/bin");
        return options;
    }

    scratch_directory scratch;
    int fronts_ = 0;
};

const char* const ATTRIBUTES =
    "*.bat text eol=crlf\n"
    "*.sty eol=lf\n"
    "*.bin binary\n"
    "*.raw -text\n"
    "*.both -text eol=crlf\n"
    "*.auto text=auto\n"
    "*.txt text\n";

const char* const EDITORCONFIG =
    "root = true\n"
    "[*]\n"
    "end_of_line = lf\n"
    "[*.{sty,cls}]\n"
    "end_of_line = crlf\n"
    "[*.mac]\n"
    "end_of_line = cr\n"
    "[*.free]\n"
    "end_of_line = unset\n";

TEST_F(policy_git, attributes_then_editorconfig_then_none) {
    if (!texeol::reads_editorconfig()) {
        GTEST_SKIP() << "this build reads no .editorconfig";
    }
    make_repository("r", ATTRIBUTES);
    scratch.write("r/.editorconfig", EDITORCONFIG);
    scratch.make_directory("r/sub");
    scratch.write("r/sub/.editorconfig", "[*.tex]\nend_of_line = crlf\n");
    const std::vector<std::string> names = {
        "a.bat",        "b.sty",        "c.cls",       "d.tex",
        "e.bin",        "f.raw",        "g.both",      "h.mac",
        "i.free",       "j.auto",       "k.txt",       "sub/x.tex",
        "sub/../d.tex", "sub/../a.bat", "./sub/y.cls", "a b \xc3\xa9.bat",
        "-lead.bat"};
    // The same for the names one at a time.
    EXPECT_EQ(policies("r", names), policies("r", names, isolated(), true));
    EXPECT_EQ(
        // git's attribute wins where both name a file (.bat: EditorConfig
        // says lf, .sty: crlf).
        "a.bat: dos (git)\n"
        "b.sty: unix (git)\n"
        "c.cls: dos (editorconfig)\n"
        "d.tex: unix (editorconfig)\n"
        "e.bin: not judged (git)\n"
        "f.raw: not judged (git)\n"
        "g.both: not judged (git)\n"
        "h.mac: not judged (editorconfig)\n"
        "i.free: no policy\n"
        // text and text=auto: as git checks them out here, in LF.
        "j.auto: unix (git)\n"
        "k.txt: unix (git)\n"
        "sub/x.tex: dos (editorconfig)\n"
        "sub/../d.tex: unix (editorconfig)\n"
        "sub/../a.bat: dos (git)\n"
        "./sub/y.cls: dos (editorconfig)\n"
        "a b \xc3\xa9.bat: dos (git)\n"
        "-lead.bat: dos (git)\n"
        "notes again: 0\n",
        policies("r", names));
}

TEST_F(policy_git, text_is_judged_as_git_checks_it_out) {
    make_repository("r", "*.auto text=auto\n*.txt text\n*.lf text eol=lf\n");
    struct settings_case {
        std::vector<std::pair<std::string, std::string>> settings;
        std::string policies;
    };
    const settings_case cases[] = {
        {{}, "unix unix unix"},
        {{{"core.autocrlf", "true"}}, "dos dos unix"},
        {{{"core.autocrlf", "false"}}, "unix unix unix"},
        {{{"core.autocrlf", "input"}}, "unix unix unix"},
        {{{"core.autocrlf", "yes"}}, "dos dos unix"},
        {{{"core.eol", "crlf"}}, "dos dos unix"},
        {{{"core.autocrlf", "false"}, {"core.eol", "CRLF"}}, "dos dos unix"},
        {{{"core.autocrlf", "true"}, {"core.eol", "lf"}}, "dos dos unix"},
        {{{"core.autocrlf", "Input"}, {"core.eol", "crlf"}}, "unix unix unix"},
        {{{"core.eol", "native"}}, "unix unix unix"},
    };
    for (const settings_case& c : cases) {
        std::string described;
        for (const auto& [name, value] : c.settings) {
            git("r", {"config", name, value});
            described += name + "=" + value + " ";
        }
        std::string expected;
        std::string policies_line = c.policies + " ";
        for (const char* name : {"a.auto", "b.txt", "c.lf"}) {
            std::string policy = policies_line.substr(0, policies_line.find(' '));
            policies_line.erase(0, policy.size() + 1);
            expected += std::string(name) + ": " + policy + " (git)\n";
        }
        EXPECT_EQ(expected + "notes again: 0\n", policies("r", {"a.auto", "b.txt", "c.lf"}))
            << described;
        for (const auto& [name, value] : c.settings) {
            git("r", {"config", "--unset", name});
        }
    }
    // Settings that cannot be read leave the files that need them untold.
    EXPECT_EQ(
        "a.auto: cannot tell (git): git config ended with status 128: fatal: planted\n"
        "c.lf: unix (git)\n"
        "notes again: 0\n",
        policies("r", {"a.auto", "c.lf"},
                 with_git_in_front("config",
                                   "echo warning: first >&2; echo fatal: planted >&2; exit 128")));
    // git refuses a value of core.autocrlf that is none, whatever it is
    // asked.
    git("r", {"config", "core.autocrlf", "maybe"});
    const std::string refused =
        "cannot tell (git): git rev-parse ended with status 128: fatal: "
        "bad boolean config value 'maybe' for 'core.autocrlf'\n";
    EXPECT_EQ("a.auto: " + refused + "c.lf: " + refused + "notes again: 0\n",
              policies("r", {"a.auto", "c.lf"}));
}

TEST_F(policy_git, names_from_a_subdirectory_and_outside_the_work_tree) {
    if (!texeol::reads_editorconfig()) {
        GTEST_SKIP() << "this build reads no .editorconfig";
    }
    make_repository("r", ATTRIBUTES);
    scratch.write("r/.editorconfig", EDITORCONFIG);
    scratch.make_directory("r/sub");
    scratch.write(".editorconfig", "root = true\n[*]\nend_of_line = crlf\n");
    auto outside = [this](const std::string& name) {
        return "note: " + name + ": outside the git work tree " + scratch.at("r") +
               ", so git's attributes are not read\n";
    };
    // git would end at a name outside its work tree, answering no more:
    // the names after it are still answered. r2 begins as r does, yet lies
    // outside it.
    const std::string absolute = scratch.at("z.bat");
    EXPECT_EQ(
        "../a.bat: dos (git)\n"
        "x.bat: dos (git)\n"
        "../../outside.tex: dos (editorconfig)\n"
        "../sub/../b.sty: unix (git)\n" +
            absolute + ": dos (editorconfig)\n" + "../../r2/y.bat: dos (editorconfig)\n" +
            outside("../../outside.tex") + outside(absolute) + outside("../../r2/y.bat") +
            "notes again: 0\n",
        policies("r/sub", {"../a.bat", "x.bat", "../../outside.tex", "../sub/../b.sty", absolute,
                           "../../r2/y.bat"}));
}

TEST_F(policy_git, outside_a_work_tree_or_without_git_it_is_said_once) {
    if (!texeol::reads_editorconfig()) {
        GTEST_SKIP() << "this build reads no .editorconfig";
    }
    scratch.make_directory("plain");
    scratch.write("plain/.editorconfig", EDITORCONFIG);
    const std::string told = "a.bat: unix (editorconfig)\nb.sty: dos (editorconfig)\n";
    EXPECT_EQ(told +
                  "note: git's attributes are not read: not in a git work tree\n"
                  "notes again: 0\n",
              policies("plain", {"a.bat", "b.sty"}));
    make_repository("r", ATTRIBUTES);
    scratch.write("r/.editorconfig", EDITORCONFIG);
    // Within the repository, but not its work tree.
    EXPECT_EQ(
        "../b.sty: dos (editorconfig)\n"
        "note: git's attributes are not read: not in a git work tree\n"
        "notes again: 0\n",
        policies("r/.git", {"../b.sty"}));
    run_options no_git = isolated();
    no_git.environment.push_back("PATH=/nonexistent");
    EXPECT_EQ(told + "note: git's attributes are not read: no git in PATH\nnotes again: 0\n",
              policies("r", {"a.bat", "b.sty"}, no_git));
}

// One check-attr for the whole run, and git's settings read only once a
// file needs them, and once.
TEST_F(policy_git, one_git_check_attr_a_run) {
    make_repository("r", ATTRIBUTES);
    run_options options = with_git_in_front();
    EXPECT_EQ(
        "a.bat: dos (git)\nj.auto: unix (git)\nk.txt: unix (git)\nb.sty: unix (git)\n"
        "notes again: 0\n",
        policies("r", {"a.bat", "j.auto", "k.txt", "b.sty"}, options, true));
    EXPECT_EQ("rev-parse\ncheck-attr\nconfig\nconfig\n", scratch.read("log"));
    ::unlink(scratch.at("log").c_str());
    policies("r", {"a.bat", "b.sty"}, options);
    EXPECT_EQ("rev-parse\ncheck-attr\n", scratch.read("log"));
}

TEST_F(policy_git, what_git_cannot_answer_is_told) {
    make_repository("r", ATTRIBUTES);
    const std::vector<std::string> names = {"a1.bat", "a2.bat", "a3.bat"};
    for (bool one_at_a_time : {false, true}) {
        SCOPED_TRACE(one_at_a_time ? "one at a time" : "all at once");
        // check-attr that answers one name and ends: that file is
        // answered, the next is told why not, the one after it has a
        // check-attr of its own.
        EXPECT_EQ(
            "a1.bat: dos (git)\n"
            "a2.bat: cannot tell (git): git check-attr ended with status 7: fatal: planted\n"
            "a3.bat: dos (git)\n"
            "notes again: 0\n",
            policies("r", names,
                     with_git_in_front("check-attr",
                                       "head -c 7 | \"$GIT\" \"$@\"; "
                                       "echo warning: first >&2; echo fatal: planted >&2; "
                                       "exit 7"),
                     one_at_a_time));
        // One that answers for another name, and then would write for ever.
        const std::string another = "cannot tell (git): git check-attr answered for another file\n";
        EXPECT_EQ(
            "a1.bat: " + another + "a2.bat: " + another + "a3.bat: " + another + "notes again: 0\n",
            policies("r", names,
                     with_git_in_front("check-attr",
                                       "printf 'zz\\0eol\\0lf\\0zz\\0text\\0set\\0'; "
                                       "cat >/dev/null & exec yes"),
                     one_at_a_time));
    }
    scratch.write("r/.git/config", "[core\n");
    EXPECT_EQ(
        "a.bat: cannot tell (git): git rev-parse ended with status 128: fatal: bad config "
        "line 1 in file .git/config\n"
        "notes again: 0\n",
        policies("r", {"a.bat"}));
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> tree_of_names(const std::string& first, int count) {
    std::vector<std::string> names = {first};
    for (int n = 1; n < count; ++n) {
        std::string name = "d";
        name.append(std::to_string(n % 100)).append("/f").append(std::to_string(n));
        name.append(n % 2 == 0 ? ".bat" : ".tex");
        names.push_back(name);
    }
    return names;
}

// Far more names than a pipe holds, and answers: neither side may wait for
// the other to read.
TEST_F(policy_git, a_tree_of_names_at_once) {
    make_repository("r", "*.bat text eol=crlf\n");
    std::string told = policies("r", tree_of_names("a.bat", 20000));
    EXPECT_EQ(10000u, count_of(told, ": dos (git)\n"));
    EXPECT_EQ(10000u, count_of(told, ": no policy\n"));
}

// A check-attr that answers one name, then writes on without ending an
// answer and would neither read nor end: it is ended, and a new one
// answers the rest. A check-attr that fails before it answers anything is
// not started again for every name left.
TEST_F(policy_git, a_check_attr_out_of_step_is_ended) {
    make_repository("r", "*.bat text eol=crlf\n");
    std::string told =
        policies("r", tree_of_names("a1.bat", 20000),
                 with_git_in_front("check-attr", "if [ ! -e " + scratch.at("once") +
                                                     " ]; then\n"
                                                     ": > " +
                                                     scratch.at("once") +
                                                     "\n"
                                                     "head -c 7 | \"$GIT\" \"$@\"\n"
                                                     "head -c 3000000 /dev/zero | tr '\\0' y\n"
                                                     "exec sleep 100\n"
                                                     "fi"));
    EXPECT_EQ(0u, told.find("a1.bat: dos (git)\n"
                            "d1/f1.tex: cannot tell (git): git check-attr answered out of step\n"
                            "d2/f2.bat: dos (git)\n"))
        << told.substr(0, 300);
    EXPECT_EQ(10000u, count_of(told, ": dos (git)\n"));
    EXPECT_EQ(9999u, count_of(told, ": no policy\n"));
    EXPECT_EQ("rev-parse\ncheck-attr\ncheck-attr\n", scratch.read("log"));

    ::unlink(scratch.at("log").c_str());
    const std::string failed =
        "cannot tell (git): git check-attr ended with status 3: fatal: at once\n";
    EXPECT_EQ("a.bat: " + failed + "b.bat: " + failed + "c.tex: " + failed + "notes again: 0\n",
              policies("r", {"a.bat", "b.bat", "c.tex"},
                       with_git_in_front("check-attr", "echo fatal: at once >&2; exit 3")));
    EXPECT_EQ("rev-parse\ncheck-attr\n", scratch.read("log"));
}

// A repository someone else owns, which git refuses to work in.
TEST_F(policy_git, a_repository_git_refuses_is_told) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give the repository to another user";
    }
    make_repository("r", ATTRIBUTES);
    run_result chown = run_command(scratch.path(), {"/bin/chown", "-R", "65534", scratch.at("r")});
    ASSERT_EQ(0, chown.status);
    std::string told = policies("r", {"a.bat"});
    EXPECT_EQ(0u, told.find("a.bat: cannot tell (git): git rev-parse ended with status 128: "
                            "fatal: detected dubious ownership in repository at"))
        << told;
}

TEST_F(policy_git, an_editorconfig_that_cannot_be_read_is_told) {
    if (!texeol::reads_editorconfig()) {
        GTEST_SKIP() << "this build reads no .editorconfig";
    }
    make_repository("r", ATTRIBUTES);
    scratch.write("r/.editorconfig", "root = true\n[*]\nend_of_line = lf\nnot a line\n");
    // git's attribute decides before any .editorconfig is read.
    EXPECT_EQ(
        "a.bat: dos (git)\n"
        "d.tex: cannot tell (editorconfig): " +
            scratch.at("r/.editorconfig") +
            ": line 4 cannot be read as EditorConfig\n"
            "notes again: 0\n",
        policies("r", {"a.bat", "d.tex"}));
    // libeditorconfig would wait for ever on a FIFO.
    scratch.make_directory("r/sub");
    ASSERT_EQ(0, ::mkfifo(scratch.at("r/sub/.editorconfig").c_str(), 0644));
    EXPECT_EQ("sub/d.tex: cannot tell (editorconfig): " + scratch.at("r/sub/.editorconfig") +
                  " is not a regular file\nnotes again: 0\n",
              policies("r", {"sub/d.tex"}));
}

// libeditorconfig passes over a .editorconfig it cannot open, or one in a
// directory it cannot look into, as though there were none. As root the
// reader runs as another user, for whom both are shut.
TEST_F(policy_git, an_editorconfig_out_of_reach_is_told) {
    if (!texeol::reads_editorconfig()) {
        GTEST_SKIP() << "this build reads no .editorconfig";
    }
    run_options options = isolated();
    if (::geteuid() == 0) {
        options.user = 65534;
        // The scratch directory may lie where others cannot go (TMPDIR in
        // root's home, mode 0700): tried by entering it as the user.
        if (::chmod(scratch.path().c_str(), 0755) != 0 || run_in_child(
                                                              scratch.path(), [] {}, options)
                                                                  .status != 0) {
            GTEST_SKIP() << "user 65534 cannot enter the scratch directory " << scratch.path();
        }
    }
    scratch.make_directory("shut");
    scratch.write("shut/.editorconfig", EDITORCONFIG, 0);
    scratch.make_directory("locked");
    ASSERT_EQ(0, ::chmod(scratch.at("locked").c_str(), 0));
    EXPECT_EQ("shut/a.tex: cannot tell (editorconfig): " + scratch.at("shut/.editorconfig") +
                  " cannot be read: Permission denied\n"
                  "locked/b.tex: cannot tell (editorconfig): " +
                  scratch.at("locked/.editorconfig") +
                  " cannot be read: Permission denied\n"
                  "note: git's attributes are not read: not in a git work tree\n"
                  "notes again: 0\n",
              policies("", {"shut/a.tex", "locked/b.tex"}, options));
    ::chmod(scratch.at("locked").c_str(), 0755);
}

TEST_F(policy_git, a_build_without_editorconfig_says_so_once) {
    if (texeol::reads_editorconfig()) {
        GTEST_SKIP() << "this build reads .editorconfig";
    }
    make_repository("r", ATTRIBUTES);
    scratch.write("r/.editorconfig", EDITORCONFIG);
    EXPECT_EQ(
        "a.bat: dos (git)\nc.cls: no policy\nd.tex: no policy\n"
        "note: EditorConfig files are not read: this build has no libeditorconfig\n"
        "notes again: 0\n",
        policies("r", {"a.bat", "c.cls", "d.tex"}));
}

}  // namespace
