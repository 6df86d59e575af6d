// The commit group on its own, over files prepared by the product's road
// as a worker prepares them (their reports recorded, their new texts left
// to the group's flush): each file's reports and "done." come after the
// renames, in the order the files were added, and a failure ends the group
// at the file it struck, the files after it untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "convert/commit_group.h"
#include "driver/file_job.h"
#include "platform/io/handles.h"
#include "report/formats.h"
#include "support/e2e_case.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

constexpr std::size_t UNBOUNDED = std::size_t{1} << 30;

// A text reporter that also notes, at each "done.", what the file's name
// holds: its rename must have come before.
class watching_reporter final : public texeol::reporter {
  public:
    explicit watching_reporter(texeol::text_sink& out) : text_(out) {}

    std::vector<std::string> held_at_done;

    bool places_columns() const override { return false; }
    void control_byte(const texeol::file_context& file,
                      const texeol::control_byte_report& report) override {
        text_.control_byte(file, report);
    }
    void pass_ended(const texeol::file_context& file, std::int64_t left_out) override {
        text_.pass_ended(file, left_out);
    }
    void checked(const texeol::file_context& file, const texeol::check_report& report) override {
        text_.checked(file, report);
    }
    void converted(const texeol::file_context& file) override {
        held_at_done.push_back(read_whole(file.name));
        text_.converted(file);
    }
    void fixed(const texeol::file_context& file, texeol::text_convention target,
               const texeol::fix_counts& counts) override {
        held_at_done.push_back(read_whole(file.name));
        text_.fixed(file, target, counts);
    }
    void fatal(const texeol::file_context& file, const texeol::step_failure& failure) override {
        text_.fatal(file, failure);
    }
    void illegal_option(std::string_view option) override { text_.illegal_option(option); }
    void options_contradict(std::string_view letter, std::string_view long_option) override {
        text_.options_contradict(letter, long_option);
    }
    void policy_unknown(const texeol::file_context& file, std::string_view reason) override {
        text_.policy_unknown(file, reason);
    }
    void run_note(std::string_view text) override { text_.run_note(text); }
    void force_without_direction() override { text_.force_without_direction(); }
    void run_out_of_memory() override { text_.run_out_of_memory(); }
    void run_summary(const texeol::run_summary_record& summary) override {
        text_.run_summary(summary);
    }

  private:
    static std::string read_whole(const char* name) {
        std::string text;
        int fd = ::open(name, O_RDONLY);
        char part[4096];
        for (ssize_t count; fd >= 0 && (count = ::read(fd, part, sizeof part)) > 0;) {
            text.append(part, static_cast<std::size_t>(count));
        }
        ::close(fd);
        return text;
    }

    texeol::text_reporter text_;
};

// Files prepared ahead of their turn, each with `-us` and its reports
// recorded for a reporter like `out`.
class prepared_files {
  public:
    prepared_files() {
        settings_.target = texeol::TARGET_UNIX;
        settings_.strict_mode = 1;
    }

    std::unique_ptr<texeol::file_work> prepare(const std::string& name,
                                               const texeol::reporter& out) {
        names_.push_back(std::make_unique<std::string>(name));
        planned_.push_back(std::make_unique<texeol::planned_file>(
            texeol::planned_file{names_.back()->data(), settings_, ""}));
        texeol::file_job job(*planned_.back(), planned_.size() - 1, run_);
        texeol::report_record& record = job.work->reports.emplace(
            names_.back()->c_str(), settings_, out.places_columns(), UNBOUNDED, job.cancel);
        texeol::file_context file{
            names_.back()->c_str(), settings_, {}, record, &job.cancel, nullptr};
        texeol::prepare_file(file, job);
        EXPECT_FALSE(job.work->failure.failed()) << name;
        return std::move(job.work);
    }

  private:
    texeol::run_settings settings_;
    texeol::cancel_token run_;
    std::vector<std::unique_ptr<std::string>> names_;
    std::vector<std::unique_ptr<texeol::planned_file>> planned_;
};

TEST(commit_group, reports_each_file_after_the_renames_in_the_order_added) {
    scratch_directory directory;
    directory.make_directory("one");
    directory.make_directory("two");
    directory.write("one/a.tex", "a\r\n");
    directory.write("one/b.tex", "b\n");
    directory.write("two/c.tex", "c\rd\r\n");
    texeol::string_sink out;
    watching_reporter watching(out);
    prepared_files files;
    texeol::commit_group group(watching);
    group.begin(4);
    for (const char* name : {"one/a.tex", "one/b.tex", "two/c.tex"}) {
        group.add(files.prepare(directory.at(name), watching));
    }
    EXPECT_EQ(2u, group.conversions());
    EXPECT_EQ("", out.text()) << "reports before the commit";
    EXPECT_EQ("a\r\n", directory.read("one/a.tex")) << "a rename before the commit";

    texeol::commit_outcome outcome = group.commit(false);
    EXPECT_EQ(nullptr, outcome.failed_name);
    const std::string a = directory.at("one/a.tex");
    const std::string b = directory.at("one/b.tex");
    const std::string c = directory.at("two/c.tex");
    EXPECT_EQ(visible(a + ":\tDOS text \n" + a + "\tdone.\n" + b + ":\tunix text \n" + c +
                      "(1)\tsolo CR(^M) detected \n" + c + ":\tDOS text \n" + c +
                      "(1)\tsolo  CR(^M) detected \n" + c + "\tdone.\n"),
              visible(out.text()));
    EXPECT_EQ((std::vector<std::string>{"a\n", "c\rd\n"}), watching.held_at_done);
    EXPECT_EQ((file_set{{"one/a.tex", "a\n"}, {"one/b.tex", "b\n"}, {"two/c.tex", "c\rd\n"}}),
              snapshot(directory));
    EXPECT_EQ(2u, group.replaced().size());
    EXPECT_TRUE(group.empty());
    EXPECT_EQ(0u, group.conversions());
}

// Keeps the old texts a commit hands over, noting how many renames had
// been made at each hand-over.
class keeping_sink final : public texeol::old_text_sink {
  public:
    explicit keeping_sink(scratch_directory& directory) : directory_(directory) {}
    std::vector<int> kept;
    std::vector<std::string> renamed_at_hand_over;
    void let_go(int old_text) override {
        kept.push_back(old_text);
        renamed_at_hand_over.push_back(directory_.read("a.tex") + directory_.read("c.tex"));
    }

  private:
    scratch_directory& directory_;
};

// Each renamed file's old text is handed over as soon as its rename is
// made, before the next rename: it no longer has a name and holds the old
// text, and its file's work keeps no descriptor of it. A file that was not
// renamed hands nothing over.
TEST(commit_group, each_old_text_is_handed_over_at_its_rename) {
    scratch_directory directory;
    directory.write("a.tex", "old\r\n");
    directory.write("b.tex", "b\n");
    directory.write("c.tex", "c\r\n");
    texeol::string_sink out;
    watching_reporter watching(out);
    prepared_files files;
    keeping_sink sink(directory);
    texeol::commit_group group(watching, &sink);
    group.begin(4);
    for (const char* name : {"a.tex", "b.tex", "c.tex"}) {
        group.add(files.prepare(directory.at(name), watching));
    }
    EXPECT_EQ(nullptr, group.commit(false).failed_name);
    EXPECT_EQ((std::vector<std::string>{"old\n", "c\n"}), watching.held_at_done);
    ASSERT_EQ(2u, sink.kept.size());
    EXPECT_EQ((std::vector<std::string>{"old\nc\r\n", "old\nc\n"}), sink.renamed_at_hand_over);
    for (std::size_t i = 0; i < sink.kept.size(); ++i) {
        const std::string old_text = i == 0 ? "old\r\n" : "c\r\n";
        struct stat facts {};
        ASSERT_EQ(0, ::fstat(sink.kept[i], &facts)) << i;
        EXPECT_EQ(0u, facts.st_nlink) << "the old text keeps a name";
        char bytes[8] = {};
        EXPECT_EQ(static_cast<ssize_t>(old_text.size()),
                  ::pread(sink.kept[i], bytes, sizeof bytes, 0));
        EXPECT_EQ(old_text, std::string(bytes, old_text.size()));
        texeol::let_go_of_old_text(sink.kept[i]);
        EXPECT_EQ(-1, ::fcntl(sink.kept[i], F_GETFD)) << "the old text is still open";
    }
    EXPECT_EQ((file_set{{"a.tex", "old\n"}, {"b.tex", "b\n"}, {"c.tex", "c\n"}}),
              snapshot(directory));
}

// A group flushed by its file system's flush leaves its renames waiting:
// they are made, but reported only after the next group's flush, which
// commits them too, and before the next group's own reports.
TEST(commit_group, renames_left_waiting_are_reported_after_the_next_flush) {
    scratch_directory directory;
    for (const char* name : {"a.tex", "b.tex", "d.tex", "e.tex"}) {
        directory.write(name, "x\r\n");
    }
    directory.write("c.tex", "c\n");
    texeol::string_sink out;
    watching_reporter watching(out);
    prepared_files files;
    texeol::commit_group group(watching);
    group.begin(4);
    for (const char* name : {"a.tex", "b.tex"}) {
        group.add(files.prepare(directory.at(name), watching));
    }
    struct statfs facts {};
    ASSERT_EQ(0, ::statfs(directory.path().c_str(), &facts));
    if (facts.f_type != 0xEF53 && facts.f_type != 0x58465342) {
        GTEST_SKIP() << "the file system of " << directory.path()
                     << " is neither ext2/3/4 nor XFS: its syncfs is not relied on";
    }
    EXPECT_EQ(nullptr, group.commit(true).failed_name);
    ASSERT_TRUE(group.renames_waiting());
    EXPECT_EQ("", out.text()) << "reports before the renames are on the disk";
    EXPECT_EQ("x\n", directory.read("a.tex")) << "the rename waits for the next commit";
    EXPECT_EQ(2u, group.replaced().size());

    for (const char* name : {"c.tex", "d.tex", "e.tex"}) {
        group.add(files.prepare(directory.at(name), watching));
    }
    EXPECT_EQ(nullptr, group.commit(false).failed_name);
    EXPECT_FALSE(group.renames_waiting());
    std::string expected;
    for (const char* name : {"a.tex", "b.tex", "c.tex", "d.tex", "e.tex"}) {
        const std::string path = directory.at(name);
        expected +=
            path + (name[0] == 'c' ? ":\tunix text \n" : ":\tDOS text \n" + path + "\tdone.\n");
    }
    EXPECT_EQ(visible(expected), visible(out.text()));
    EXPECT_EQ((std::vector<std::string>(4, "x\n")), watching.held_at_done);
}

// A file written after it was prepared: its exchange is refused, after the
// files before it are done; it keeps its text and the writer's, and the
// file after it is not renamed, its new text gone.
TEST(commit_group, a_refused_rename_ends_the_group_at_its_file) {
    scratch_directory directory;
    for (const char* name : {"a.tex", "b.tex", "c.tex"}) {
        directory.write(name, "x\r\n");
    }
    texeol::string_sink out;
    texeol::text_reporter text(out);
    prepared_files files;
    texeol::commit_group group(text);
    group.begin(4);
    for (const char* name : {"a.tex", "b.tex", "c.tex"}) {
        group.add(files.prepare(directory.at(name), text));
    }
    int writer = ::open(directory.at("b.tex").c_str(), O_WRONLY | O_APPEND);
    ASSERT_LE(0, writer);
    ASSERT_EQ(2, ::write(writer, "y\n", 2));
    ::close(writer);

    texeol::commit_outcome outcome = group.commit(false);
    const std::string a = directory.at("a.tex");
    const std::string b = directory.at("b.tex");
    ASSERT_NE(nullptr, outcome.failed_name);
    EXPECT_EQ(b, outcome.failed_name);
    EXPECT_EQ(texeol::file_failure::CANNOT_REPLACE, outcome.failure.failure);
    EXPECT_EQ(texeol::refusal_kind::CHANGED, outcome.failure.why.refusal);
    EXPECT_EQ(visible(a + ":\tDOS text \n" + a + "\tdone.\n" + b + ":\tDOS text \n"),
              visible(out.text()));
    EXPECT_EQ((file_set{{"a.tex", "x\n"}, {"b.tex", "x\r\ny\n"}, {"c.tex", "x\r\n"}}),
              snapshot(directory));
    EXPECT_EQ(1u, group.replaced().size());
    EXPECT_TRUE(group.empty());
}

// A new text that cannot be forced to the disk (its descriptor made a
// pipe's, whose fsync fails): nothing of its file system is renamed, and
// the group ends at it, after the reports of the checked file before it.
TEST(commit_group, a_failed_flush_renames_nothing_and_ends_the_group_at_its_file) {
    scratch_directory directory;
    directory.write("a.tex", "a\n");
    directory.write("b.tex", "b\r\n");
    texeol::string_sink out;
    texeol::text_reporter text(out);
    prepared_files files;
    texeol::commit_group group(text);
    group.begin(2);
    group.add(files.prepare(directory.at("a.tex"), text));
    std::unique_ptr<texeol::file_work> b = files.prepare(directory.at("b.tex"), text);
    ASSERT_TRUE(b->converted);
    int pipe_ends[2];
    ASSERT_EQ(0, ::pipe(pipe_ends));
    int text_descriptor = static_cast<int>(texeol::stream_access::handle(b->temporary.text));
    ASSERT_LE(0, ::dup2(pipe_ends[1], text_descriptor));
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    group.add(std::move(b));

    texeol::commit_outcome outcome = group.commit(false);
    ASSERT_NE(nullptr, outcome.failed_name);
    EXPECT_EQ(directory.at("b.tex"), outcome.failed_name);
    EXPECT_EQ(texeol::file_failure::CANNOT_REPLACE, outcome.failure.failure);
    EXPECT_STREQ("fsync", outcome.failure.why.call);
    EXPECT_EQ(EINVAL, outcome.failure.why.error_number);
    EXPECT_EQ(visible(directory.at("a.tex") + ":\tunix text \n" + directory.at("b.tex") +
                      ":\tDOS text \n"),
              visible(out.text()));
    EXPECT_EQ((file_set{{"a.tex", "a\n"}, {"b.tex", "b\r\n"}}), snapshot(directory));
    EXPECT_TRUE(group.replaced().empty());
}

}  // namespace
