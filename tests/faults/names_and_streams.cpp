// Hostile file names, and names that are no regular file: FIFOs, devices,
// symbolic links given to force mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "faults/fault_suite.h"
#include "support/e2e_case.h"
#include "support/fault_plans.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

std::string deep_path() {
    std::string path;
    for (int level = 0; level < 60; ++level) {
        path += std::string(50, static_cast<char>('a' + level % 26)) + "/";
    }
    return path + "deep.tex";
}

// Each name is checked and converted in a directory that also holds
// other.tex; every message names the file exactly as given.
TEST(faults, hostile_file_names) {
    const std::string names[] = {
        "with  blanks .tex",
        "%s%n%x.tex",
        "%s%s%s%s%s%s%s%s%s%s%s%s%n",
        "new\nline.tex",
        "tab\there.tex",
        "./-x",
        "\xff\xfe\x80.tex",
        // A Shift-JIS character whose second byte is a backslash.
        "\x83\x5c.tex",
        "back\\slash.tex",
        "texeol-abcdef.tmp",
        std::string(255, 'n'),
        std::string(250, 'n') + ".tex",
        deep_path(),
    };
    const std::string text = "a\rb\r\n";
    for (const std::string& name : names) {
        SCOPED_TRACE(visible(name));
        scratch_directory directory;
        std::string stored = name.rfind("./", 0) == 0 ? name.substr(2) : name;
        lay_out(directory, {{stored, text}, {"other.tex", "x\r\n"}});
        run_result result = run_texeol(directory.path(), {"-su", name});
        EXPECT_EQ(visible(name + "(1)\tsolo CR(^M) detected \n" + name + ":\tDOS text \n" + name +
                          "(1)\tsolo  CR(^M) detected \n" + name + "\tdone.\n"),
                  visible(result.output));
        EXPECT_EQ(0, result.status);
        EXPECT_EQ((file_set{{stored, "a\rb\n"}, {"other.tex", "x\r\n"}}), snapshot(directory));
    }
}

TEST(faults, a_fifo_and_a_device_are_checked_as_streams_and_never_replaced) {
    const std::string text = unix_lines(5000) + "\x1a" + "end\n";
    const std::string checked =
        "pipe.tex(5001)\tEOF(^Z) in the middle of file \npipe.tex:\tunix text \n";
    const struct {
        std::vector<std::string> arguments;
        std::string output;
        int status;
    } fifo_cases[] = {
        {{"pipe.tex"}, checked, 0},
        // Due for conversion, but there is no file to put back.
        {{"-d", "pipe.tex"}, checked + "pipe.tex\terror occurs in replacing to new file.\n", 1},
    };
    for (const auto& c : fifo_cases) {
        SCOPED_TRACE(c.arguments[0]);
        scratch_directory directory;
        ASSERT_EQ(0, ::mkfifo(directory.at("pipe.tex").c_str(), 0644));
        std::thread writer([&] {
            int fd = ::open(directory.at("pipe.tex").c_str(), O_WRONLY);
            ssize_t written = ::write(fd, text.data(), text.size());
            (void)written;
            ::close(fd);
        });
        run_result piped = run_texeol(directory.path(), c.arguments);
        writer.join();
        EXPECT_EQ(visible(c.output), visible(piped.output));
        EXPECT_EQ(c.status, piped.status);
        struct stat facts;
        ASSERT_EQ(0, ::lstat(directory.at("pipe.tex").c_str(), &facts));
        EXPECT_TRUE(S_ISFIFO(facts.st_mode));
        EXPECT_EQ(std::vector<std::string>{"pipe.tex"}, directory.list());
    }

    const e2e_case cases[] = {
        {"/dev/zero is checked", {}, {"/dev/zero"}, "/dev/zero:\tbinary file\n\n", 0, {}},
        {"/dev/zero is refused under -fu",
         {},
         {"-fu", "/dev/zero"},
         "/dev/zero\terror occurs in replacing to new file.\n",
         1,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
    struct stat facts;
    ASSERT_EQ(0, ::lstat("/dev/zero", &facts));
    EXPECT_TRUE(S_ISCHR(facts.st_mode));
}

// A symbolic link given to -f is refused without a byte of its target
// read; one to a directory cannot be opened, as the check says of it. Seen
// failing with the link followed and then refused.
TEST(faults, a_link_given_to_force_mode_is_refused_unread) {
    scratch_directory logs;
    const struct {
        file_set files;
        std::string output;
    } cases[] = {
        {{{"a.tex", "x\r\n"}, {"link.tex", "->a.tex"}},
         "link.tex\terror occurs in replacing to new file.\n"},
        {{{"sub/a.tex", "x\r\n"}, {"link.tex", "->sub"}}, "link.tex\tfile open error \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        scratch_directory directory;
        lay_out(directory, c.files);
        for (const char* option : {"-fd", "-fu"}) {
            run_result result = run_texeol(directory.path(), {option, "link.tex"},
                                           with_faults("trace", logs.at("log")));
            EXPECT_EQ(visible(c.output), visible(result.output));
            EXPECT_EQ(1, result.status);
            EXPECT_EQ(0u, read_fault_log(logs.at("log"))[READ].calls) << "the link was read";
            EXPECT_EQ(c.files, snapshot(directory));
        }
        // The check says the same of a link to a directory.
        if (c.files.count("sub/a.tex") != 0) {
            EXPECT_EQ(visible(c.output),
                      visible(run_texeol(directory.path(), {"-u", "link.tex"}).output));
        }
    }
}

}  // namespace
