// The record a worker reports into: replayed, it gives what the reporter
// would have printed at once; past its bound it stops its file; and what it
// keeps is enough for a structured format, which a reporter over
// json_lines_writer shows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "check/check.h"
#include "convert/commit_group.h"
#include "driver/file_job.h"
#include "report/finding_texts.h"
#include "report/formats.h"
#include "report/json_lines.h"
#include "report/record.h"
#include "support/e2e_case.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

using texeol::control_byte_kind;
using texeol::pass_kind;

// A bound rather than a true absence of one: 2^30 is far more than the few events recorded here
// take, so a record given it does not overflow.
constexpr std::size_t UNBOUNDED = std::size_t{1} << 30;

// One of every event a file's work and a run make, as they would make them.
void every_event(texeol::reporter& out, texeol::file_context& file) {
    out.illegal_option("q");
    // The pass is started by hand, as no text is read here. It takes the columns choice from
    // `out`, so a reporter and the record standing in for it are sent passes begun alike.
    file.pass = texeol::start_pass(pass_kind::CHECK, true, out.places_columns());
    texeol::report_control_byte(file, control_byte_kind::SOLO_CR, 3);
    // Nothing counts line ends here, so the line is moved on by hand: the two control bytes then
    // fall on different lines, and a record that kept one line for both would replay differently.
    ++file.pass.line_number;
    texeol::report_control_byte(file, control_byte_kind::INNER_EOF_MARK, 9);
    // The finding and the left-out count are both filled in, so the replay has to bring back the
    // optional part of the report as well as its plain fields.
    texeol::check_report checked;
    checked.convention = texeol::file_convention::MIXED;
    texeol::file_finding mixed;
    mixed.rule = texeol::finding_rule::MIXED_LINE_ENDS;
    mixed.place = {2, 4};
    mixed.first_line = 1;
    checked.finding = mixed;
    checked.findings_left_out = 2;
    out.checked(file, checked);
    // A new pass replaces the state of the check's pass, so the solo CR below is reported as the
    // conversion meets it, not as a later byte of the check.
    file.pass = texeol::start_pass(pass_kind::TO_UNIX, true, out.places_columns());
    texeol::report_control_byte(file, control_byte_kind::SOLO_CR, 1);
    out.pass_ended(file, 4);
    out.converted(file);
    // Five different counts, so that two of them exchanged on the way through the record could be
    // told apart.
    out.fixed(file, texeol::CONVENTION_DOS, {1, 2, 3, 4, 5});
    out.options_contradict("-d", "--fix=unix");
    out.policy_unknown(file, "git check-attr failed");
    out.run_note("git's attributes are not read: not in a git work tree");
    out.fatal(file, {texeol::file_failure::CANNOT_READ, texeol::failed_call("read", EIO)});
    out.force_without_direction();
    out.run_out_of_memory();
    out.run_summary({1, 2, texeol::CONVENTION_UNIX});
}

// The same events go twice through each format: straight into its reporter, then into a record
// replayed into a fresh reporter of that format. The two texts must match.
TEST(record, replayed_it_prints_what_its_reporter_prints_at_once) {
    texeol::run_settings settings;
    settings.target = texeol::TARGET_DOS;
    settings.requires_convention = true;
    for (texeol::output_format format :
         {texeol::FORMAT_TEXT, texeol::FORMAT_GNU, texeol::FORMAT_GITHUB}) {
        SCOPED_TRACE(format);
        texeol::string_sink at_once;
        texeol::format_reporter direct(format, at_once);
        // The context must hold the same reporter that every_event gets as `out`:
        // report_control_byte is given only the context and reaches its reporter through it, while
        // the other events are called on `out` itself.
        texeol::file_context printing{"f.tex", settings, {}, direct.chosen()};
        every_event(direct.chosen(), printing);

        texeol::cancel_token stop;
        // The record is built with the columns choice of the reporter it stands for, because the
        // passes are started before any replay.
        texeol::report_record record("f.tex", settings, direct.chosen().places_columns(), UNBOUNDED,
                                     stop);
        texeol::file_context recording{"f.tex", settings, {}, record};
        every_event(record, recording);
        texeol::string_sink replayed;
        texeol::format_reporter later(format, replayed);
        record.replay(later.chosen());

        // Guards the comparison below, which two empty texts would also satisfy.
        EXPECT_NE("", at_once.text());
        EXPECT_EQ(visible(at_once.text()), visible(replayed.text()));
        EXPECT_FALSE(record.overflowed());
        EXPECT_FALSE(stop.cancelled());
    }
}

// An event that would pass the bound is not kept: the record has
// overflowed and has cancelled its file's token, and the file's own token
// stops nothing above it.
TEST(record, past_its_bound_it_stops_its_file) {
    texeol::run_settings settings;
    texeol::cancel_token run;
    // `stop` and `sibling` are both made under `run`, which lets the test see that a cancel
    // reaches neither the token above nor the one beside it.
    texeol::cancel_token stop(&run);
    texeol::cancel_token sibling(&run);
    // Measures what one event takes, so the bound below does not depend on how a record stores it.
    // It shares `stop`, but its own bound is too large for it to cancel that token.
    texeol::report_record probe("f.tex", settings, false, UNBOUNDED, stop);
    probe.illegal_option("a");
    const std::size_t one_event = probe.size();
    ASSERT_GT(one_event, 0u);

    // Room for exactly three events, each with a one-letter option like the probe's. Filling the
    // bound is allowed, so the third is kept; the fourth would make it 4 * one_event and is
    // refused.
    texeol::report_record record("f.tex", settings, false, 3 * one_event, stop);
    for (const char* letter : {"a", "b", "c"}) {
        record.illegal_option(letter);
    }
    EXPECT_FALSE(record.overflowed());
    EXPECT_FALSE(stop.cancelled());
    record.illegal_option("d");
    // An event after the overflow is dropped too: the size stays at three events, and the replay
    // ends with 'c'.
    record.illegal_option("e");
    EXPECT_TRUE(record.overflowed());
    EXPECT_TRUE(stop.cancelled());
    EXPECT_FALSE(run.cancelled());
    EXPECT_FALSE(sibling.cancelled());
    EXPECT_EQ(3 * one_event, record.size());
    texeol::string_sink out;
    texeol::text_reporter text(out);
    record.replay(text);
    EXPECT_EQ("option 'a' illegal.\noption 'b' illegal.\noption 'c' illegal.\n", out.text());
}

TEST(record, a_token_is_cancelled_by_the_one_it_was_made_under) {
    texeol::cancel_token run;
    texeol::cancel_token file(&run);
    EXPECT_FALSE(file.cancelled());
    run.cancel();
    EXPECT_TRUE(file.cancelled());
}

// JSON Lines over the reporter's events: what a json reporter
// makes of them, here as the test's own adapter, to show that a file's
// events as a record keeps them say all the format needs.
class json_reporter final : public texeol::reporter {
  public:
    explicit json_reporter(texeol::text_sink& out) : writer_(out) {}
    // To be called after the last event and before the sink's text is read.
    void finish() { writer_.finish(); }

    bool places_columns() const override { return true; }
    void control_byte(const texeol::file_context& file,
                      const texeol::control_byte_report& report) override {
        // Only a byte that counts as a finding and is within the limit is written. Those past the
        // limit arrive later as a number, through pass_ended or checked.
        if (report.finding && report.as_finding == texeol::limit_place::SHOWN) {
            writer_.finding({report.byte == control_byte_kind::SOLO_CR
                                 ? texeol::finding_rule::SOLO_CR
                                 : texeol::finding_rule::INNER_EOF_MARK,
                             report.is_error, file.name, report.place.line, report.place.column,
                             texeol::control_byte_finding(report.byte)});
        }
    }
    void pass_ended(const texeol::file_context& file, std::int64_t left_out) override {
        note_left_out(file, left_out);
    }
    // The order matters: the file's own finding is written before file_checked, since the findings
    // stand ahead of the convention and the tally in the file's line. The notes follow.
    void checked(const texeol::file_context& file, const texeol::check_report& report) override {
        if (report.finding) {
            texeol::string_sink words;
            texeol::write_file_finding(words, *report.finding);
            writer_.finding({report.finding->rule, report.finding->is_error, file.name,
                             report.finding->place.line, report.finding->place.column,
                             words.text()});
        }
        writer_.file_checked({file.name, report.convention, report.tally});
        note_left_out(file, report.findings_left_out);
        if (report.left_in_loose_mode) {
            writer_.note(file.name, texeol::LEFT_IN_LOOSE_MODE);
        }
    }
    // The event carries no convention, so it is taken from the settings: any target but TARGET_DOS
    // is written as Unix. In fixed the target comes with the event instead.
    void converted(const texeol::file_context& file) override {
        writer_.converted(file.name, file.settings.target == texeol::TARGET_DOS
                                         ? texeol::CONVENTION_DOS
                                         : texeol::CONVENTION_UNIX);
    }
    void fixed(const texeol::file_context& file, texeol::text_convention target,
               const texeol::fix_counts& counts) override {
        writer_.converted(file.name, target);
        texeol::string_sink note;
        texeol::write_fix_note(note, target, counts);
        writer_.note(file.name, note.text());
    }
    void fatal(const texeol::file_context& file, const texeol::step_failure& failure) override {
        // The system's text can be null, when the words stand alone; adding a null pointer to the
        // string would be undefined behaviour.
        texeol::failure_reason reason = texeol::reason_for(failure);
        writer_.fatal_error(
            file.name, std::string(reason.words) + (reason.system_text ? reason.system_text : ""));
    }
    void illegal_option(std::string_view option) override {
        writer_.run_error("option '" + std::string(option) + "' illegal.");
    }
    void policy_unknown(const texeol::file_context& file, std::string_view reason) override {
        writer_.fatal_error(file.name, std::string(texeol::POLICY_UNKNOWN) + std::string(reason));
    }
    // A note about the whole run has no file, so its name is empty.
    void run_note(std::string_view text) override { writer_.note("", text); }
    void options_contradict(std::string_view letter, std::string_view long_option) override {
        texeol::string_sink text;
        texeol::write_contradiction(text, letter, long_option);
        writer_.run_error(text.text());
    }
    void force_without_direction() override { writer_.run_error(texeol::FORCE_WITHOUT_DIRECTION); }
    void run_out_of_memory() override { writer_.run_error(std::strerror(ENOMEM)); }
    void run_summary(const texeol::run_summary_record& summary) override {
        writer_.run_summary(summary);
    }

  private:
    // Shared by pass_ended and checked; a count of zero writes no note.
    void note_left_out(const texeol::file_context& file, std::int64_t left_out) {
        if (left_out > 0) {
            texeol::string_sink note;
            texeol::write_left_out_note(note, left_out);
            writer_.note(file.name, note.text());
        }
    }

    texeol::json_lines_writer writer_;
};

// A file checked and converted ahead of its turn by the product's own
// road, its reports recorded, then committed in its turn: the group
// replays the record into the JSON reporter and adds its conversion.
TEST(record, a_file_prepared_ahead_says_in_json_lines_all_its_check_found) {
    scratch_directory directory;
    directory.write("a.tex", "a\r\nb\rc\r\n");
    const std::string name = directory.at("a.tex");
    texeol::run_settings settings;
    settings.target = texeol::TARGET_UNIX;
    settings.strict_mode = 1;
    settings.requires_convention = true;
    // The plan points into `name` without owning it, so `name` has to outlive the job and the
    // commit.
    texeol::planned_file planned{const_cast<char*>(name.c_str()), settings, ""};
    texeol::cancel_token run;
    texeol::file_job job(planned, 0, run);

    texeol::string_sink lines;
    json_reporter json(lines);
    // The record is made inside the job's work, so it goes along when the work is moved to the
    // group. It takes the JSON reporter's wish for columns now, as the check runs long before the
    // replay.
    texeol::report_record& record = job.work->reports.emplace(
        planned.name, settings, json.places_columns(), UNBOUNDED, job.cancel);
    texeol::file_context file{planned.name, settings, {}, record, &job.cancel, nullptr};
    texeol::prepare_file(file, job);
    ASSERT_FALSE(job.work->failure.failed());
    ASSERT_TRUE(job.work->converted);
    // Preparing leaves the file's name on the old text; the new one takes its place only at the
    // commit.
    EXPECT_EQ("a\r\nb\rc\r\n", directory.read("a.tex"));

    texeol::commit_group group(json);
    group.begin(2);
    // From here the group owns the work with its record, and `job.work` is null.
    group.add(std::move(job.work));
    EXPECT_EQ(nullptr, group.commit(false).failed_name);
    json.finish();
    // Each CR LF has become LF, while the solo CR is kept as it was.
    EXPECT_EQ("a\nb\rc\n", directory.read("a.tex"));
    const std::string file_name = "{\"file\":\"" + name + "\",";
    // One line for the check and one for the conversion. The solo CR comes first though its line
    // is later, because bytes are reported during the pass and the file's finding after it. The
    // raw strings need the delimiter `j`: the message "solo CR (^M)" holds a parenthesis followed
    // by a quote, which would end a plain raw string.
    EXPECT_EQ(
        std::string("{\"program\":\"texeol\",\"version\":\"") + TEXEOL_VERSION + "\"}\n" +
            file_name +
            R"j("findings":[{"rule":"solo-cr","line":2,"column":2,"severity":"error","message":"solo CR (^M)"},)j"
            R"j({"rule":"required-convention","line":1,"column":2,"severity":"error","message":"CR LF line end: DOS text, Unix text required"}],)j"
            R"j("convention":"dos","crlf":2,"lf":0,"cr":1,"inner_eof":0,"final_eof":false})j"
            "\n" +
            file_name + R"j("findings":[],"converted":"unix"})j" + "\n",
        lines.text());
}

}  // namespace
