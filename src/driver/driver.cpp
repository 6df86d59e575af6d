#include "driver/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "driver/options.h"
#include "driver/pipeline.h"
#include "platform/lookahead/lookahead.h"
#include "platform/process/process.h"
#include "platform/replace/replacement.h"
#include "policy/file_policy.h"
#include "report/formats.h"
#include "report/output.h"
#include "report/reporter.h"
#include "settings/run_settings.h"

namespace texeol {

namespace {

// How many files may be prepared ahead of their turn: what --prepare-ahead
// asked for, or by default the largest window once two or more files are
// named. The window bounds a group of renames made durable by one flush,
// and on a journaled file system each flush costs a journal commit or two:
// on a loop-mounted ext4, -fu over 2,000 files of 20 KB took 5.7 s with a
// window of 16 and 2.8 s with one of 32 (a busy machine; the previous
// release, one fsync per file, 9.7 s).
constexpr std::size_t DEFAULT_WINDOW = 32;

// Preparing is mostly waiting for the disk, so two workers pay off even on
// one processor; more than four, or more than the processors, spend more
// time in the file system's locks than they save (measured on ext4 with
// 2,000 files of 20 KB: on 2 processors 2 workers beat 4 by 12%). Four
// keep the main thread about as busy as it can be: over the same files on
// 15 processors, -us then -ds took (medians of 5, seconds, 2/3/4/6
// workers) 0.82/0.74/0.71/0.81 on a journaled ext4 image and
// 1.18/1.07/1.04/1.05 on an XFS one; with 8 on ext4, 1.39. More workers
// than that slow the main thread's renames more than they save on its
// waits.
constexpr unsigned FEWEST_WORKERS = 2;

constexpr unsigned MOST_WORKERS = 4;

// Descriptors a place in the window may hold at once: the file prepared in
// it (its input, its read lease, its new text and its directory) and the
// file before it that left the place for the group (its lease, new text and
// directory while its rename waits), with one to spare. Besides the window,
// among the descriptors not yet open when the run starts: a file prepared
// in its turn, and a few for the system's own use.
constexpr std::size_t DESCRIPTORS_PER_FILE = 8;

constexpr std::size_t DESCRIPTORS_BESIDES = 16;
// A group of renames grows past the window (up to LARGEST_GROUP
// conversions) where descriptors allow: one flush of a journaled file
// system costs about what one file's own does, so the fewer groups the
// better, while the group's kept reports stay within their own bound.
// Descriptors a conversion in a group holds beyond the window's own: its
// lease, its new text (an unnamed one stays open until it is linked) and
// its directory until its rename, and its directory again while its rename
// waits for the next group's flush.
constexpr std::size_t DESCRIPTORS_PER_GROUP_MEMBER = 4;
// Old texts of renamed files that wait to be let go of off the main
// thread, one descriptor each, where descriptors allow: they are handed
// over as each rename is made, and let go of about as fast as the renames
// come, so a window's worth is room enough.
constexpr std::size_t MOST_RELEASED_AT_ONCE = 32;

// Counts the files checked, those not clean text of the convention
// --require asks for (or their own), and those --fix cannot make clean
// text of. A file its policy declares not to be judged counts for neither.
class require_judge final : public checked_file_judge {
  public:
    explicit require_judge(run_state& run) : run_(run) {}
    void judge(const check_findings& findings, const run_settings& settings) override {
        if (settings.not_judged) {
            return;
        }
        ++run_.files_checked;
        bool unknown = settings.policy_unknown != nullptr;
        if (run_.required_convention && !is_clean_text(findings, *run_.required_convention)) {
            ++run_.files_not_clean;
        } else if (run_.required_by_policy && (unknown || !is_clean_for(findings, settings))) {
            ++run_.files_not_clean;
        }
        if (run_.fix_option != nullptr &&
            (unknown ||
             decide_fix(findings, fix_target_of(findings, settings)) == fix_decision::BINARY)) {
            ++run_.files_not_fixed;
        }
    }

  private:
    run_state& run_;
};

bool force_without_direction(const run_settings& settings) {
    return settings.force_mode != 0 && settings.target == TARGET_CHECK_ONLY;
}

// The run as the arguments lay it out, read once, left to right: every file
// argument with the settings the options before it leave, up to the first
// that force mode without a direction stops the run at, or that the plan
// found no memory for.
struct run_plan {
    std::vector<planned_file> files;
    std::string closing_letters;  // illegal letters of options after the last file
    bool stops_without_direction = false;
    const char* stops_for_want_of_memory = nullptr;  // the file argument not planned
};

bool is_option_argument(int index, int options_end, const char* argument) {
    return index < options_end && argument[0] == '-';
}

// The first file argument from `index` on, or null.
char* next_file_argument(int index, int options_end, int argument_count, char** argument_vector) {
    for (; index < argument_count; ++index) {
        char* argument = argument_vector[index];
        if (index != options_end && !is_option_argument(index, options_end, argument)) {
            return argument;
        }
    }
    return nullptr;
}

run_plan plan_run(const run_state& run, int options_end, int argument_count,
                  char** argument_vector) {
    run_plan plan;
    run_settings settings = run.long_settings;
    int index = 1;
    try {
        std::string illegal;
        plan.files.reserve(static_cast<std::size_t>(argument_count));
        for (; index < argument_count; ++index) {
            char* argument = argument_vector[index];
            bool option = is_option_argument(index, options_end, argument);
            if (index == options_end || (option && is_long_option(argument))) {
                continue;
            }
            if (option) {
                apply_option_argument(argument, settings, illegal);
                continue;
            }
            if (force_without_direction(settings)) {
                plan.stops_without_direction = true;
                break;
            }
            normalise_file_name(argument);
            plan.files.push_back({argument, settings, std::move(illegal)});
            illegal.clear();
        }
        plan.closing_letters = std::move(illegal);
    } catch (const std::bad_alloc&) {
        // Nothing is touched yet: the files planned are handled, and the
        // run ends at the next as at a file that cannot be opened. With no
        // file left to name, the run itself fails.
        char* unplanned = next_file_argument(index, options_end, argument_count, argument_vector);
        if (unplanned == nullptr) {
            throw;
        }
        normalise_file_name(unplanned);
        plan.stops_for_want_of_memory = unplanned;
    }
    return plan;
}

// How many files are prepared ahead: what --prepare-ahead asked for, or by
// default a window once two or more files are named and one of them may be
// converted; never more than the descriptors still free leave room for, so
// that no file prepared ahead goes without its lease for want of one.
std::size_t window_for(const run_state& run, const run_plan& plan) {
    bool converting =
        std::any_of(plan.files.begin(), plan.files.end(),
                    [](const planned_file& file) { return may_rewrite(file.settings); });
    if (!converting) {
        return 0;
    }
    std::size_t window = run.prepare_ahead.value_or(plan.files.size() >= 2 ? DEFAULT_WINDOW : 0);
    if (window == 0) {
        return 0;
    }
    std::size_t descriptors = free_descriptors(DESCRIPTORS_BESIDES + window * DESCRIPTORS_PER_FILE);
    std::size_t room = descriptors > DESCRIPTORS_BESIDES
                           ? (descriptors - DESCRIPTORS_BESIDES) / DESCRIPTORS_PER_FILE
                           : 0;
    return std::min(window, room);
}

// How many old texts may wait to be let go of off the main thread: as many
// as the descriptors still free beside the window's leave room for, up to
// MOST_RELEASED_AT_ONCE. Their room comes before the group's growth: at
// the usual limit of 1,024 it takes a group of 219 down to 211, at most one
// more flush (a few milliseconds) in 2,000 files, where closing every old text
// on the main thread cost it about 30 microseconds a file.
std::size_t release_room_for(std::size_t window) {
    if (window == 0) {
        return 0;
    }
    std::size_t window_needs = DESCRIPTORS_BESIDES + window * DESCRIPTORS_PER_FILE;
    std::size_t descriptors = free_descriptors(window_needs + MOST_RELEASED_AT_ONCE);
    return descriptors > window_needs ? std::min(MOST_RELEASED_AT_ONCE, descriptors - window_needs)
                                      : 0;
}

// How many conversions a group may gather: the window, and past it as many
// as the descriptors still free beside the window's and the old texts'
// waiting to be let go of leave room for.
std::size_t group_room_for(std::size_t window, std::size_t release_room) {
    if (window == 0) {
        return 0;
    }
    std::size_t others_need = DESCRIPTORS_BESIDES + window * DESCRIPTORS_PER_FILE + release_room;
    if (window >= LARGEST_GROUP) {
        return window;
    }
    std::size_t descriptors =
        free_descriptors(others_need + (LARGEST_GROUP - window) * DESCRIPTORS_PER_GROUP_MEMBER);
    std::size_t more =
        descriptors > others_need ? (descriptors - others_need) / DESCRIPTORS_PER_GROUP_MEMBER : 0;
    return std::min(LARGEST_GROUP, window + more);
}

// None where the platform prepares no files ahead.
unsigned workers_for(const run_plan& plan, std::size_t window) {
    unsigned processors = processors_for_workers();
    if (processors == 0 || window == 0) {
        return 0;
    }
    unsigned usable = std::clamp(processors, FEWEST_WORKERS, MOST_WORKERS);
    return static_cast<unsigned>(std::min<std::size_t>({window, plan.files.size(), usable}));
}

[[noreturn]] void end_for_want_of_memory(run_state& run, const char* name,
                                         const run_settings& settings) {
    run.out.fatal(file_context{name, settings, {}, run.out},
                  {file_failure::CANNOT_OPEN, failed_call("operator new", ENOMEM)});
    end_run(run.out, 1);
}

void run_files(run_state& run, const run_plan& plan) {
    if (plan.files.empty()) {
        return;
    }
    std::size_t window = window_for(run, plan);
    std::unique_ptr<file_pipeline> pipeline;
    const planned_file& first = plan.files.front();
    try {
        std::size_t release_room = release_room_for(window);
        pipeline = std::make_unique<file_pipeline>(
            plan.files, window, group_room_for(window, release_room), workers_for(plan, window),
            release_room, run.out);
    } catch (const std::bad_alloc&) {
        // Before any file is touched: the run ends at its first.
        report_illegal_letters(first.illegal_letters, run.out);
        end_for_want_of_memory(run, first.name, first.settings);
    }
    require_judge judge(run);
    pipeline->run(judge);
    run.files_given_up = pipeline->files_given_up();
}

void run_plan_through_pipeline(run_state& run, const run_plan& plan) {
    run_files(run, plan);
    if (plan.stops_for_want_of_memory != nullptr) {
        end_for_want_of_memory(run, plan.stops_for_want_of_memory, run.long_settings);
    }
    report_illegal_letters(plan.closing_letters, run.out);
    if (plan.stops_without_direction) {
        run.out.force_without_direction();
        end_run(run.out, 1);
    }
    if (run.required_convention) {
        run.out.run_summary({run.files_not_clean, run.files_checked, *run.required_convention});
    } else if (run.required_by_policy) {
        run.out.run_summary({run.files_not_clean, run.files_checked, CONVENTION_UNIX, true});
    }
}

// A file's settings as its own policy makes them, for --require=auto and
// --fix=auto.
void settle_by_policy(run_state& run, const file_policy& policy, run_settings& settings) {
    bool by_policy_fix = run.fix_by_policy && settings.fixes;
    switch (policy.convention) {
        case required_convention::DOS:
        case required_convention::UNIX: {
            text_convention declared =
                policy.convention == required_convention::DOS ? CONVENTION_DOS : CONVENTION_UNIX;
            if (run.required_by_policy) {
                settings.requires_convention = true;
                settings.required = declared;
            }
            if (by_policy_fix) {
                settings.fix_target = declared;
            }
            return;
        }
        case required_convention::NO_POLICY:
            settings.requires_clean_text = run.required_by_policy;
            settings.fix_by_majority = by_policy_fix;
            return;
        case required_convention::NOT_JUDGED: settings.not_judged = true; break;
        case required_convention::CANNOT_TELL:
            run.policy_reasons.push_back(policy.reason);
            settings.policy_unknown = run.policy_reasons.back().c_str();
            break;
    }
    // Read, and neither judged nor fixed.
    settings.fixes = false;
}

// Asks each file's policy, once for all the files, before any is handled,
// and says what the reader had to leave out.
void apply_policies(run_state& run, run_plan& plan) {
    if (!run.required_by_policy && !run.fix_by_policy) {
        return;
    }
    std::vector<std::string> names;
    names.reserve(plan.files.size());
    for (const planned_file& file : plan.files) {
        names.emplace_back(file.name);
    }
    policy_reader reader;
    std::vector<file_policy> policies = reader.policies_for(names);
    run.policy_notes = reader.take_notes();
    for (const std::string& note : run.policy_notes) {
        run.out.run_note(note);
    }
    // The reasons are pointed at by the settings: their room is taken now.
    run.policy_reasons.reserve(plan.files.size());
    for (std::size_t at = 0; at < plan.files.size(); ++at) {
        settle_by_policy(run, policies[at], plan.files[at].settings);
    }
}

int exit_status(const run_state& run) {
    if (run.files_given_up > 0) {
        return 1;
    }
    return run.files_not_clean > 0 || run.files_not_fixed > 0 ? 2 : 0;
}

}  // namespace

void print_usage(char* program_path) {
    print_usage_screen(program_path);
    end_process(1);
}

void normalise_file_name(char* name) {
    if (DIRECTORY_SEPARATOR == '/') {
        return;
    }
    for (char* byte = name; *byte != '\0'; ++byte) {
        if (*byte == '/') {
            *byte = DIRECTORY_SEPARATOR;
        }
    }
}

int run_command_line(int argument_count, char** argument_vector) {
    if (argument_count <= 1 || std::strcmp(argument_vector[1], "-?") == 0) {
        // A caller may start us with no program name at all.
        static char fallback_path[] = "texeol";
        bool named = argument_count >= 1 && argument_vector[0] != nullptr;
        print_usage(named ? argument_vector[0] : fallback_path);
    }
    int options_end = find_end_of_options(argument_count, argument_vector);
    standard_output_sink output;
    format_reporter chosen(format_asked_for(options_end, argument_vector), output);
    reporter& out = chosen.chosen();
    try {
        run_state run(out);
        read_long_options(run, options_end, argument_vector);
        refuse_contradictions(run, options_end, argument_vector);
        run_plan plan = plan_run(run, options_end, argument_count, argument_vector);
        apply_policies(run, plan);
        run_plan_through_pipeline(run, plan);
        out.run_ended();
        return exit_status(run);
    } catch (const std::bad_alloc&) {
        // Every file's work has its own end for want of memory; what comes
        // here struck the run itself (options after the last file), with no
        // file to name.
        out.run_out_of_memory();
        end_run(out, 1);
    }
}

}  // namespace texeol
