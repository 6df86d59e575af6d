// Conversion: the byte-level transforms, and the in-place replacement with
// everything that must stay true when it fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "convert/convert.h"
#include "differential.h"
#include "platform/process/process.h"
#include "settings/run_settings.h"
#include "support/e2e_case.h"
#include "support/file_facts.h"
#include "support/other_users.h"
#include "support/run_texeol.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

class convert : public testing::Test {};

// ---- In-place replacement ---------------------------------------------------

TEST_F(convert, replacement_and_its_failures) {
    const e2e_case cases[] = {
        {"a file in a subdirectory",
         {{"sub/ch1.tex", "a\r\nb\r\n"}},
         {"-su", "sub/ch1.tex"},
         "sub/ch1.tex:\tDOS text \nsub/ch1.tex\tdone.\n",
         0,
         {{"sub/ch1.tex", "a\nb\n"}}},
        {"check pass and conversion pass each report",
         {{"a.tex",
           "a\rb\r\n\x1a"
           "c\r\n"}},
         {"-u", "a.tex"},
         "a.tex(1)\tsolo CR(^M) detected \na.tex(2)\tEOF(^Z) in the middle of file \n"
         "a.tex:\tDOS text \n"
         "a.tex(1)\tsolo  CR(^M) detected \na.tex(2)\tEOF(^Z) is at the middle of file \n"
         "a.tex\tdone.\n",
         0,
         {{"a.tex",
           "a\rb\n\x1a"
           "c\n"}}},
        {"a mixed file is never converted",
         {{"a.tex",
           "a\r\nb\n\x1a"
           "c"}},
         {"-d", "a.tex"},
         "a.tex(3)\tEOF(^Z) in the middle of file \n"
         "a.tex:\tmixed format or binary file\n\n",
         0,
         {}},
        {"a binary file is never converted",
         {{"a.tex", std::string("a\n\x1a\0", 4)}},
         {"-d", "a.tex"},
         "a.tex(2)\tEOF(^Z) in the middle of file \na.tex:\tbinary file\n\n",
         0,
         {}},
        {"a directory under -f",
         {{"sub/a.tex", "a\n"}},
         {"-fd", "sub"},
         "sub\tfile open error \n",
         1,
         {}},
        {"a device under -f is refused",
         {},
         {"-fu", "/dev/null"},
         "/dev/null\terror occurs in replacing to new file.\n",
         1,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

TEST_F(convert, read_only_original_is_refused_after_the_pass) {
    scratch_directory directory;
    directory.write("a.tex", "a\rb\r\n", 0444);
    directory.write("b.tex", "x\r\n");
    run_result result = run_texeol(directory.path(), {"-fu", "a.tex", "b.tex"});
    EXPECT_EQ(visible(as_printed("a.tex(1)\tsolo  CR(^M) detected \n"
                                 "a.tex\terror occurs in replacing to new file.\n")),
              visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ((file_set{{"a.tex", "a\rb\r\n"}, {"b.tex", "x\r\n"}}), snapshot(directory));
}

TEST_F(convert, a_fifo_is_refused_without_waiting_for_a_writer) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "FIFOs are POSIX's";
    }
    scratch_directory directory;
    ASSERT_EQ(0, ::mkfifo(directory.at("pipe.tex").c_str(), 0644));
    run_result result = run_texeol(directory.path(), {"-fd", "pipe.tex"});
    EXPECT_EQ("pipe.tex\terror occurs in replacing to new file.\n", result.output);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(std::vector<std::string>{"pipe.tex"}, directory.list());
}

mode_t mode_of(const std::string& path) {
    struct stat facts;
    EXPECT_EQ(0, ::lstat(path.c_str(), &facts));
    return facts.st_mode;
}

TEST_F(convert, permission_bits_are_kept) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "permission bits are POSIX's";
    }
    const mode_t modes[] = {0600, 0640, 0755, 0604, 0200};
    for (mode_t mode : modes) {
        SCOPED_TRACE(mode);
        if (mode == 0200 && ::geteuid() != 0) {
            continue;  // only root reads a file that has no read bit
        }
        scratch_directory directory;
        directory.write("a.tex", "a\n", mode);
        run_result result = run_texeol(directory.path(), {"-fd", "a.tex"});
        EXPECT_EQ("a.tex\tdone.\n", result.output);
        EXPECT_EQ(mode, mode_of(directory.at("a.tex")) & 07777);
    }
}

TEST_F(convert, owner_and_group_are_kept) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "owners are POSIX's";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another owner";
    }
    scratch_directory directory;
    directory.write("a.tex", "a\n", 0640);
    ASSERT_EQ(0, ::chown(directory.at("a.tex").c_str(), 4321, 8765));
    run_result result = run_texeol(directory.path(), {"-fd", "a.tex"});
    EXPECT_EQ("a.tex\tdone.\n", result.output);
    struct stat facts;
    ASSERT_EQ(0, ::stat(directory.at("a.tex").c_str(), &facts));
    EXPECT_EQ(4321u, facts.st_uid);
    EXPECT_EQ(8765u, facts.st_gid);
    EXPECT_EQ(0640u, facts.st_mode & 07777);
}

// A file with an access ACL granting nobody write, and a user attribute;
// false where the tools or the file system have none.
bool give_acl_and_attribute(const scratch_directory& directory, const std::string& name) {
    return run_command(directory.path(), {"/usr/bin/setfacl", "-m", "u:nobody:rw-", name}).status ==
               0 &&
           run_command(directory.path(),
                       {"/usr/bin/setfattr", "-n", "user.note", "-v", "kept", name})
                   .status == 0;
}

// An ACL's mask stands in the group bits, so dropping the ACL would give
// the owning group what the mask allowed. The ACL, the attribute and the
// mode come over whole.
TEST_F(convert, acls_and_extended_attributes_are_carried_over) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "ACLs and extended attributes are POSIX's";
    }
    scratch_directory directory;
    directory.write("a.tex", "a\r\n", 0640);
    if (!give_acl_and_attribute(directory, "a.tex")) {
        GTEST_SKIP() << "no setfacl or setfattr, or no ACLs on " << directory.path();
    }
    const std::string path = directory.at("a.tex");
    const std::string acl = attribute_of(path, "system.posix_acl_access");
    const mode_t mode = mode_of(path) & 07777;
    ASSERT_NE("", acl);
    run_result result = run_texeol(directory.path(), {"-fu", "a.tex"});
    EXPECT_EQ(visible("a.tex\tdone.\n"), visible(result.output));
    EXPECT_EQ("a\n", directory.read("a.tex"));
    EXPECT_EQ(visible(acl), visible(attribute_of(path, "system.posix_acl_access")));
    EXPECT_EQ("kept", attribute_of(path, "user.note"));
    EXPECT_EQ(mode, mode_of(path) & 07777);
}

// A user who may write another's file through its ACL cannot give the new
// file the original's group: carried over, the ACL would grant its group
// rights to the user's own group, and without it the group bits would say
// what the mask said. The replacement is refused, even where the owner's
// change is allowed.
TEST_F_AS_ANOTHER_USER(convert, an_acl_whose_group_cannot_be_kept_is_refused) {
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0777));
    directory.write("a.tex", "a\r\n", 0640);
    if (!give_acl_and_attribute(directory, "a.tex")) {
        GTEST_SKIP() << "no setfacl or setfattr, or no ACLs on " << directory.path();
    }
    run_options options;
    options.user = NOBODY;
    run_result result = run_texeol(directory.path(), {"--allow-chown", "-fu", "a.tex"}, options);
    EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"), visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ((file_set{{"a.tex", "a\r\n"}}), snapshot(directory));
}

// A member of a file's group, who may write another user's file, would
// make the new file its own: its owner could no longer reach it, and the
// member could open it to anyone. The replacement is refused before the
// file is touched, unless --allow-chown (wherever it stands) says to go on.
TEST_F_AS_ANOTHER_USER(convert, another_user_s_file_is_refused_unless_its_owner_may_change) {
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "no setpriv to run texeol as a member of another's group";
    }
    const std::vector<std::string> texeol = texeol_command_for(NOBODY);
    const uid_t OWNER = 4321;
    const gid_t GROUP = 4242;
    const uid_t MEMBER = NOBODY;
    const std::string DOS = "a\r\nb\r\n";
    const std::string REFUSED = "not replaced: the owner cannot be kept";
    const struct {
        std::vector<std::string> arguments;
        std::string output;
        bool converted;
    } cases[] = {
        {{"-fu", "a.tex"}, "a.tex\terror occurs in replacing to new file.\n", false},
        {{"--format=gnu", "-su", "a.tex"}, "a.tex: error: " + REFUSED + "\n", false},
        {{"--format=github", "-fu", "a.tex"}, "::error file=a.tex::" + REFUSED + "\n", false},
        // Prepared by a worker, refused in its turn.
        {{"--prepare-ahead=1", "-fu", "a.tex"},
         "a.tex\terror occurs in replacing to new file.\n",
         false},
        {{"--allow-chown", "-fu", "a.tex"}, "a.tex\tdone.\n", true},
        {{"-su", "a.tex", "--allow-chown"}, "a.tex:\tDOS text \na.tex\tdone.\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        scratch_directory directory;
        directory.write("a.tex", DOS, 0664);
        ASSERT_EQ(0, ::chown(directory.path().c_str(), OWNER, GROUP));
        ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0775));
        ASSERT_EQ(0, ::chown(directory.at("a.tex").c_str(), OWNER, GROUP));
        std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(MEMBER),
                                            "--regid=" + std::to_string(MEMBER),
                                            "--groups=" + std::to_string(GROUP)};
        command.insert(command.end(), texeol.begin(), texeol.end());
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        run_result result = run_command(directory.path(), command);
        EXPECT_EQ(visible(c.output), visible(result.output));
        EXPECT_EQ(c.converted ? 0 : 1, result.status);
        EXPECT_EQ((file_set{{"a.tex", c.converted ? "a\nb\n" : DOS}}), snapshot(directory));
        struct stat facts;
        ASSERT_EQ(0, ::stat(directory.at("a.tex").c_str(), &facts));
        EXPECT_EQ(c.converted ? MEMBER : OWNER, facts.st_uid);
        EXPECT_EQ(GROUP, facts.st_gid);
        EXPECT_EQ(0664u, facts.st_mode & 07777);
    }
}

// What an ordinary user may and may not replace in a file of root's, the
// owner's change allowed. The run is made as an unprivileged user, so this
// needs root.
TEST_F_AS_ANOTHER_USER(convert, access_rights_of_an_ordinary_user) {
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    struct {
        const char* title;
        mode_t directory_mode;
        mode_t file_mode;
        std::string output;
        int status;
        bool converted;
        mode_t mode_after;
    } const cases[] = {
        {"an unwritable directory: no temporary file can be made", 0755, 0666,
         "d/a.tex\terror occurs in replacing to new file.\n", 1, false, 0666},
        {"a file the user may not write is refused after the pass", 0777, 0644,
         "d/a.tex(1)\tsolo  CR(^M) detected \nd/a.tex\terror occurs in replacing to new file.\n", 1,
         false, 0644},
        {"another's group cannot be kept: its rights are dropped", 0777, 0666,
         "d/a.tex(1)\tsolo  CR(^M) detected \nd/a.tex\tdone.\n", 0, true, 0606},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory directory;
        ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
        directory.make_directory("d");
        directory.write("d/a.tex", "a\rb\r\n", c.file_mode);
        ASSERT_EQ(0, ::chmod(directory.at("d").c_str(), c.directory_mode));
        run_options options;
        options.user = NOBODY;
        run_result result =
            run_texeol(directory.path(), {"--allow-chown", "-fu", "d/a.tex"}, options);
        EXPECT_EQ(visible(c.output), visible(result.output));
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ((std::vector<std::string>{"d", "d/a.tex"}), directory.list());
        EXPECT_EQ(c.converted ? "a\rb\n" : "a\rb\r\n", directory.read("d/a.tex"));
        EXPECT_EQ(c.mode_after, mode_of(directory.at("d/a.tex")) & 07777);
        struct stat facts;
        ASSERT_EQ(0, ::stat(directory.at("d/a.tex").c_str(), &facts));
        EXPECT_EQ(c.converted ? static_cast<uid_t>(NOBODY) : 0u, facts.st_uid);
    }
}

// Both times are taken when the file is first opened, so that a check pass
// reading it first cannot change the access time that -t keeps.
TEST_F(convert, time_stamp_kept_with_t_and_renewed_with_T) {
    // Windows keeps only the last-write time, to 100 ns.
    const bool windows = runs_windows_build();
    const struct timespec old_times[2] = {{1000000000, 123456789},
                                          {1200000000, windows ? 987654300 : 987654321}};
    const struct {
        const char* option;
        std::string text;
        std::string output;
        bool kept;
    } cases[] = {
        {"-fdt", "a\n", "a.tex\tdone.\n", true},
        {"-fdtT", "a\n", "a.tex\tdone.\n", false},
        {"-ust", "a\r\n", "a.tex:\tDOS text \na.tex\tdone.\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        scratch_directory directory;
        directory.write("a.tex", c.text);
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, directory.at("a.tex").c_str(), old_times, 0));
        run_result result = run_texeol(directory.path(), {c.option, "a.tex"});
        EXPECT_EQ(visible(as_printed(c.output)), visible(result.output));
        struct stat facts;
        ASSERT_EQ(0, ::stat(directory.at("a.tex").c_str(), &facts));
        if (c.kept) {
            EXPECT_EQ(old_times[1].tv_sec, facts.st_mtim.tv_sec);
            EXPECT_EQ(old_times[1].tv_nsec, facts.st_mtim.tv_nsec);
            if (!windows) {
                EXPECT_EQ(old_times[0].tv_sec, facts.st_atim.tv_sec);
                EXPECT_EQ(old_times[0].tv_nsec, facts.st_atim.tv_nsec);
            }
        } else {
            EXPECT_GT(facts.st_mtim.tv_sec, old_times[1].tv_sec + 100000000);
        }
    }
}

// A link is never written through: a name whose last component is a
// symbolic link is checked as the file it names, but never converted, and
// the link and its target stay as they were. Links among the directories
// of a name are part of the name as typed and are followed.
TEST_F(convert, symbolic_links_are_never_written_through) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "wine shows a POSIX link as the file it names";
    }
    const file_set linked = {{"real/ch1.tex", "a\r\n"}, {"links/ch1.tex", "->../real/ch1.tex"}};
    const e2e_case cases[] = {
        {"a link is checked as the file it names",
         linked,
         {"links/ch1.tex"},
         "links/ch1.tex:\tDOS text \n",
         0,
         {}},
        {"a link due for conversion is refused after its check",
         linked,
         {"-su", "links/ch1.tex", "real/ch1.tex"},
         "links/ch1.tex:\tDOS text \nlinks/ch1.tex\terror occurs in replacing to new file.\n",
         1,
         {}},
        {"a link is refused in force mode",
         linked,
         {"-fu", "links/ch1.tex"},
         "links/ch1.tex\terror occurs in replacing to new file.\n",
         1,
         {}},
        {"a dangling link cannot be opened in force mode",
         {{"gone.tex", "->nowhere.tex"}},
         {"-fu", "gone.tex"},
         "gone.tex\tfile open error \n",
         1,
         {}},
        {"a dangling link cannot be checked",
         {{"gone.tex", "->nowhere.tex"}},
         {"-su", "gone.tex"},
         "gone.tex\tfile open error \n",
         1,
         {}},
        {"a link among the directories is followed",
         {{"real/ch1.tex", "a\r\n"}, {"here", "->real"}},
         {"-su", "here/ch1.tex"},
         "here/ch1.tex:\tDOS text \nhere/ch1.tex\tdone.\n",
         0,
         {{"real/ch1.tex", "a\n"}, {"here", "->real"}}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// A full disk: the limit strikes either a full 16384-byte buffer written
// during the pass, or the last buffer written at close.
TEST_F(convert, write_failures) {
    // A solo CR first, so that a diagnostic comes before the failing write;
    // in DOS text the long one is 60004 bytes, the short one 304.
    const std::string long_text = repeated(1, "\r") + repeated(20000, "x\n");
    const std::string short_text = repeated(1, "\r") + repeated(100, "x\n");
    const std::string diagnostic = "a.tex(1)\tsolo  CR(^M) detected \n";
    struct {
        const char* title;
        std::string text;
        long limit;
        std::string output;
    } const cases[] = {
        {"limit under one buffer, long output", long_text, 1000,
         diagnostic + "ERROR in file writing!\n"},
        {"limit between the first and second buffer", long_text, 20000,
         diagnostic + "ERROR in file writing!\n"},
        {"limit in the last buffer", long_text, 60000,
         diagnostic + "a.tex\terror occurs in replacing to new file.\n"},
        {"short output fails only at close", short_text, 10,
         diagnostic + "a.tex\terror occurs in replacing to new file.\n"},
        {"nothing may be written", short_text, 0,
         diagnostic + "a.tex\terror occurs in replacing to new file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory directory;
        directory.write("a.tex", c.text);
        directory.write("b.tex", "b\n");
        run_options options;
        options.file_size_limit = c.limit;
        run_result result = run_texeol(directory.path(), {"-fd", "a.tex", "b.tex"}, options);
        EXPECT_EQ(visible(as_printed(c.output)), visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ((file_set{{"a.tex", c.text}, {"b.tex", "b\n"}}), snapshot(directory));
    }
}

// After a run ended mid-conversion: a.tex as it was and nothing beside it.
// Compared as a whole, since a failure report of two megabyte-long texts
// line by line would not fit in memory.
void expect_original_alone(const scratch_directory& directory, const std::string& text) {
    EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
    EXPECT_TRUE(directory.read("a.tex") == text) << "a.tex was changed";
}

// Signals that end the run mid-conversion remove the temporary file. The
// run is caught waiting on a full output pipe, with its temporary file made.
// Windows has only Ctrl+C, which wine raises for SIGINT and which ends the
// run without a signal of its own.
TEST_F(convert, signals_remove_the_temporary_file) {
    const std::string text = repeated(200000, "x\ry\r\n");
    const bool windows = runs_windows_build();
    const std::vector<int> signals =
        windows ? std::vector<int>{SIGINT} : std::vector<int>{SIGTERM, SIGINT, SIGHUP};
    for (int signal_number : signals) {
        SCOPED_TRACE(signal_number);
        scratch_directory directory;
        directory.write("a.tex", text);
        // Under the usual umask a file made for everyone to read would be.
        mode_t umask_before = ::umask(022);
        running_texeol run = start_texeol(directory.path(), {"-pfu", "a.tex"});
        ::umask(umask_before);
        std::string temporary = wait_for_temporary_file(run, directory, 1);
        EXPECT_NE("", temporary) << "no temporary file made";
        struct stat facts;
        if (!windows && ::stat(temporary.c_str(), &facts) == 0) {
            EXPECT_EQ(0600u, facts.st_mode & 07777) << "others may read the text in flight";
        }
        ::kill(run.pid, signal_number);
        run_result result = run.finish();
        if (!windows) {
            EXPECT_EQ(signal_number, result.signal);
        }
        expect_original_alone(directory, text);
    }
}

// Another process changes the file while it is converted: texeol, caught
// waiting on a full output pipe with its temporary file made and its turn
// begun, must not put its text in place of what the other process did.
TEST_F(convert, a_file_changed_during_its_conversion_is_not_replaced) {
    const std::string text = repeated(200000, "x\ry\r\n");
    const struct {
        const char* title;
        void (*change)(const scratch_directory& directory);
        std::string left;
    } cases[] = {
        {"a line appended",
         [](const scratch_directory& directory) {
             int fd = ::open(directory.at("a.tex").c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(9, ::write(fd, "appended\n", 9));
             ::close(fd);
         },
         text + "appended\n"},
        {"another file renamed over it",
         [](const scratch_directory& directory) {
             directory.write("b.tex", "other\n");
             ASSERT_EQ(0, ::rename(directory.at("b.tex").c_str(), directory.at("a.tex").c_str()));
         },
         "other\n"},
    };
    const struct {
        const char* format;
        std::string refused;
    } formats[] = {
        {"--format=text", "a.tex\terror occurs in replacing to new file.\n"},
        {"--format=gnu", "a.tex: error: changed while it was converted: not replaced\n"},
    };
    for (const auto& c : cases) {
        for (const auto& format : formats) {
            SCOPED_TRACE(std::string(c.title) + ", " + format.format);
            scratch_directory directory;
            directory.write("a.tex", text);
            running_texeol run = start_texeol(directory.path(), {format.format, "-pfu", "a.tex"});
            ASSERT_NE("", wait_for_temporary_file(run, directory, 1)) << "no temporary file made";
            // Its turn has begun once its messages come out: a change from
            // then on is made while it is converted. (Before its turn, a
            // file renamed over one prepared ahead is prepared again.)
            char first[512];
            ssize_t count = ::read(run.output, first, sizeof first);
            ASSERT_GT(count, 0) << "no message came out";
            c.change(directory);
            run_result result = run.finish();
            result.output.insert(0, first, static_cast<std::size_t>(count));
            const std::string refused = as_printed(format.refused);
            EXPECT_TRUE(result.output.ends_with(refused))
                << visible(last_bytes(result.output, 100));
            EXPECT_EQ(1, result.status);
            EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
            EXPECT_TRUE(directory.read("a.tex") == c.left) << "the other process's text was lost";
        }
    }
}

// In the gnu and github formats a fatal error says why, in the system's
// words where the system refused.
TEST_F(convert, fatal_errors_give_their_reason) {
    const bool windows = runs_windows_build();
    struct {
        const char* title;
        std::vector<std::string> arguments;
        std::string output;
        bool posix_only;
    } const cases[] = {
        {"missing",
         {"--format=gnu", "none.tex", "b.tex"},
         "none.tex: error: cannot open: No such file or directory\n",
         false},
        {"missing, github",
         {"--format=github", "none.tex"},
         "::error file=none.tex::cannot open: No such file or directory\n",
         false},
        {"a directory",
         {"--format=gnu", "sub"},
         "sub: error: cannot open: Is a directory\n",
         false},
        {"a directory, force mode",
         {"--format=gnu", "-fu", "sub"},
         "sub: error: cannot open: Is a directory\n",
         false},
        {"read-only",
         {"--format=gnu", "-su", "ro.tex"},
         "ro.tex: error: read-only: not replaced\n",
         false},
        {"read-only, force mode",
         {"--format=gnu", "-fu", "ro.tex"},
         "ro.tex: error: read-only: not replaced\n",
         false},
        {"a symbolic link",
         {"--format=gnu", "-fu", "link.tex"},
         "link.tex: error: a symbolic link: not replaced\n",
         true},
        {"a symbolic link checked first",
         {"--format=gnu", "-su", "link.tex"},
         "link.tex: error: a symbolic link: not replaced\n",
         true},
        {"a link that leads nowhere",
         {"--format=gnu", "-fu", "dangling.tex"},
         "dangling.tex: error: cannot open: No such file or directory\n",
         true},
        {"a FIFO",
         {"--format=gnu", "-fu", "pipe.tex"},
         "pipe.tex: error: not a regular file: not replaced\n",
         true},
        {"unreadable",
         {"--format=gnu", "/proc/self/mem"},
         "/proc/self/mem: error: cannot read: Input/output error\n",
         true},
    };
    for (const auto& c : cases) {
        if (c.posix_only && windows) {
            continue;
        }
        SCOPED_TRACE(c.title);
        scratch_directory directory;
        directory.make_directory("sub");
        directory.write("ro.tex", "a\r\n", 0444);
        directory.write("b.tex", "a\r\n");
        if (!windows) {
            ASSERT_EQ(0, ::symlink("b.tex", directory.at("link.tex").c_str()));
            ASSERT_EQ(0, ::symlink("none", directory.at("dangling.tex").c_str()));
            ASSERT_EQ(0, ::mkfifo(directory.at("pipe.tex").c_str(), 0644));
        }
        run_result result = run_texeol(directory.path(), c.arguments);
        EXPECT_EQ(visible(as_printed(c.output)), visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("a\r\n", directory.read("b.tex"));
        EXPECT_EQ("a\r\n", directory.read("ro.tex"));
    }
}

TEST_F(convert, a_failed_write_gives_the_system_reason) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "no file size limit for a Windows program";
    }
    scratch_directory directory;
    const std::string text = "a\rb\n" + repeated(20000, "x\n");
    directory.write("a.tex", text);
    run_options options;
    options.file_size_limit = 1000;
    run_result result = run_texeol(directory.path(), {"--format=gnu", "-fd", "a.tex"}, options);
    EXPECT_EQ("a.tex:1:2: warning: solo CR (^M)\na.tex: error: write failed: File too large\n",
              result.output);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ((file_set{{"a.tex", text}}), snapshot(directory));
}

// A reader that goes away mid-conversion (texeol -pfu big.tex | head) ends
// the run by SIGPIPE, which removes the temporary file too.
TEST_F(convert, a_closed_output_pipe_removes_the_temporary_file) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "no SIGPIPE on Windows";
    }
    const std::string text = repeated(200000, "x\ry\r\n");
    scratch_directory directory;
    directory.write("a.tex", text);
    running_texeol run = start_texeol(directory.path(), {"-pfu", "a.tex"});
    EXPECT_NE("", wait_for_temporary_file(run, directory, 1)) << "no temporary file made";
    ::close(run.output);
    run.output = -1;
    run_result result = run.finish();
    EXPECT_EQ(SIGPIPE, result.signal);
    expect_original_alone(directory, text);
}

}  // namespace
