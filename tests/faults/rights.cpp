// Rights: owners, groups, set-ID bits, ACLs and attributes that a
// conversion must carry over, drop or refuse for, as root and as another
// user.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/fault_suite.h"
#include "support/fault_plans.h"
#include "support/file_facts.h"
#include "support/other_users.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

// A default ACL on the directory must not reach the converted file: a 0640
// file without an ACL stays without one, and nobody, refused before, is
// refused after. Seen failing against the last release, which left
// user:nobody:rw- on it.
TEST(faults, a_default_acl_of_the_directory_grants_nothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "converts as root a file that nobody may not read";
    }
    for (const char* option : {"-fu", "-su"}) {
        SCOPED_TRACE(option);
        scratch_directory directory;
        directory.write("a.tex", "x\r\ny\r\n", 0640);
        ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0640));
        if (!shell("setfacl -d -m u:nobody:rw '" + directory.path() + "'")) {
            GTEST_SKIP() << "setfacl cannot give " << directory.path() << " a default ACL";
        }
        ASSERT_FALSE(has_access_acl(directory.at("a.tex")));
        run_result result = run_texeol(directory.path(), {option, "a.tex"});
        EXPECT_TRUE(result.output.ends_with("a.tex\tdone.\n")) << visible(result.output);
        EXPECT_EQ("x\ny\n", directory.read("a.tex"));
        EXPECT_FALSE(has_access_acl(directory.at("a.tex")))
            << "the directory's default ACL came in";
        EXPECT_EQ(0640u, status_of(directory.at("a.tex")).st_mode & 07777);
        ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
        run_options as_nobody;
        as_nobody.user = NOBODY;
        EXPECT_NE(0, run_command(directory.path(), {"/bin/cat", "a.tex"}, as_nobody).status)
            << "nobody reads the converted text";
    }
}

// In a setgid directory whose group the converting user cannot give away,
// the new file would take the directory's group: it gets no group rights
// and no set-group-ID bit. Seen failing with the rights not dropped.
TEST_AS_ANOTHER_USER(faults, a_setgid_directory_s_group_gets_no_rights) {
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    directory.make_directory("shared");
    const std::string shared = directory.at("shared");
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    // The directory's group is nobody's own (nogroup), the file's root's,
    // which nobody is no member of.
    ASSERT_EQ(0, ::chown(shared.c_str(), NOBODY, NOBODY));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 02775));
    directory.write("shared/a.tex", "x\r\ny\r\n", 0664);
    ASSERT_EQ(0, ::chown(directory.at("shared/a.tex").c_str(), NOBODY, 0));
    ASSERT_EQ(0, ::chmod(directory.at("shared/a.tex").c_str(), 02664));
    run_options as_nobody;
    as_nobody.user = NOBODY;
    run_result result = run_texeol(shared, {"-fu", "a.tex"}, as_nobody);
    EXPECT_TRUE(result.output.ends_with("a.tex\tdone.\n")) << visible(result.output);
    struct stat after = status_of(directory.at("shared/a.tex"));
    EXPECT_EQ("x\ny\n", directory.read("shared/a.tex"));
    if (after.st_gid != 0) {
        EXPECT_EQ(0u, after.st_mode & (S_ISGID | S_IRWXG)) << std::oct << after.st_mode;
    }
    EXPECT_FALSE(has_access_acl(directory.at("shared/a.tex")));
    EXPECT_EQ(std::vector<std::string>{}, temporary_names(shared));
}

// An append-only directory lets a file be made but never renamed or
// removed: the conversion is refused before any temporary file is named,
// and nothing is left. Seen failing against the last release, which left
// texeol-XXXXXX.tmp behind.
TEST(faults, an_append_only_directory_is_refused_and_left_clean) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "chattr +a needs root";
    }
    scratch_directory directory;
    directory.make_directory("log");
    const std::string log = directory.at("log");
    directory.write("log/a.tex", "x\r\ny\r\n");
    if (!shell("chattr +a '" + log + "' 2>/dev/null")) {
        GTEST_SKIP() << "the file system of " << log
                     << " has no append-only attribute (chattr +a needs ext4, XFS or btrfs)";
    }
    run_result result = run_texeol(log, {"-fu", "a.tex"});
    std::vector<std::string> left = temporary_names(log);
    std::string text = directory.read("log/a.tex");
    shell("chattr -a '" + log + "'");
    for (const std::string& name : left) {
        ::unlink((log + "/" + name).c_str());
    }
    EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"), visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("x\r\ny\r\n", text);
    EXPECT_EQ(std::vector<std::string>{}, left) << "a temporary file was left";
}

// A set-user-ID file of root's that nobody may write: nobody's conversion,
// allowed to change the owner, makes the file nobody's, so it must not stay
// set-user-ID. Seen failing with the bit kept.
TEST_AS_ANOTHER_USER(faults, a_set_user_id_file_converted_by_another_loses_the_bit) {
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0777));
    directory.write("a.tex", "x\r\n");
    ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 04666));
    run_options as_nobody;
    as_nobody.user = NOBODY;
    run_result result = run_texeol(directory.path(), {"--allow-chown", "-fu", "a.tex"}, as_nobody);
    EXPECT_EQ(visible("a.tex\tdone.\n"), visible(result.output));
    struct stat after = status_of(directory.at("a.tex"));
    EXPECT_EQ(static_cast<uid_t>(NOBODY), after.st_uid);
    EXPECT_EQ(0u, after.st_mode & S_ISUID) << std::oct << after.st_mode;
}

// Where the file cannot be given away (the first fchown refused), the new
// file keeps the owner only if it is already the owner's, and that must be
// seen: when its owner cannot be read, the replacement is refused for an
// owner that cannot be kept, whatever the file's owner.
TEST(faults, an_owner_that_cannot_be_read_is_not_kept) {
    scratch_directory logs;
    const struct {
        const char* plan;
        unsigned failed_fstat;
        std::string output;
        int status;
        std::string text_after;
    } cases[] = {
        {"once extra/fchown 1", 0, "a.tex: note: converted to Unix text\n", 0, "x\n"},
        // The original, then the new file's owner (its directory's fstat is a
        // point of its own).
        {"once extra/fchown 1;once extra/fstat 2", 2,
         "a.tex: error: not replaced: the owner cannot be kept\n", 1, "x\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        scratch_directory directory;
        directory.write("a.tex", "x\r\n");
        run_result result = run_texeol(directory.path(), {"--format=gnu", "-fu", "a.tex"},
                                       with_faults(c.plan, logs.at("log")));
        fault_log log = read_fault_log(logs.at("log"));
        EXPECT_EQ(1u, log["extra/fchown"].failed_call);
        EXPECT_EQ(c.failed_fstat, log["extra/fstat"].failed_call);
        EXPECT_EQ(visible(c.output), visible(result.output));
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(visible(c.text_after), visible(directory.read("a.tex")));
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
    }
}

// An ACL or user attribute that cannot be carried over refuses the
// conversion: the new file must not be put in place without it. Seen
// failing with the failure ignored and done. printed.
TEST(faults, a_failed_copy_of_an_acl_or_attribute_refuses) {
    scratch_directory logs;
    for (const char* setting : {"setfacl -m u:nobody:r", "setfattr -n user.note -v kept"}) {
        SCOPED_TRACE(setting);
        scratch_directory directory;
        directory.write("a.tex", "x\r\n");
        if (!shell(std::string(setting) + " '" + directory.at("a.tex") + "'")) {
            GTEST_SKIP() << setting << " is not supported here";
        }
        run_result result = run_texeol(directory.path(), {"-fu", "a.tex"},
                                       with_faults("once extra/fsetxattr 1", logs.at("log")));
        EXPECT_EQ(1u, read_fault_log(logs.at("log"))["extra/fsetxattr"].failed_call);
        EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"),
                  visible(result.output));
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("x\r\n", directory.read("a.tex"));
        EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
    }
}

// An ACL names the owning group's rights: when the converting user cannot
// keep a file's group, its ACL would grant them to the new file's group, so
// the conversion is refused, the file left as it was, even where the
// owner's change is allowed.
TEST_AS_ANOTHER_USER(faults, an_acl_is_not_carried_to_another_group) {
    if (std::string reason = why_texeol_cannot_run_as(NOBODY); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    scratch_directory directory;
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0777));
    directory.write("a.tex", "x\r\n");
    ASSERT_EQ(0, ::chmod(directory.at("a.tex").c_str(), 0666));
    if (!shell("setfacl -m g::rw,u:nobody:rw '" + directory.at("a.tex") + "'")) {
        GTEST_SKIP() << "setfacl is not supported here";
    }
    run_options as_nobody;
    as_nobody.user = NOBODY;
    run_result result = run_texeol(directory.path(), {"--allow-chown", "-fu", "a.tex"}, as_nobody);
    EXPECT_EQ(visible("a.tex\terror occurs in replacing to new file.\n"), visible(result.output));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("x\r\n", directory.read("a.tex"));
    EXPECT_EQ(0u, status_of(directory.at("a.tex")).st_uid);
    EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
}

}  // namespace
