#include "driver/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "convert/commit_group.h"
#include "driver/file_job.h"
#include "driver/pipeline_state.h"
#include "platform/lookahead/lookahead.h"
#include "platform/process/process.h"
#include "platform/replace/replacement.h"
#include "report/record.h"

namespace texeol {

namespace {

// Another program wrote the file, or touched its rights, after it was
// prepared and before its turn came: it is stale, not refused, and is
// prepared again in its turn as the run one file at a time would read it.
bool written_before_turn(const file_job& job) {
    return job.work->converted && changed_since_opened(job.work->held.original);
}

// Whether the name, looked up again in the file's turn as its preparation
// looked it up, still leads to the file that was read, and a conversion's
// held directory is still the one the path leads to. Otherwise what was
// prepared describes another file, and the file the name leads to now is
// prepared in its turn, as the run one file at a time would find it.
bool leads_to_what_was_prepared(const file_job& job) {
    return name_leads_to_original(job.work->held.original, job.file->settings.force_mode == 0);
}

// A worker's reports passed what a record keeps: the file is prepared again
// in its turn.
bool said_more_than_is_kept(const file_job& job) {
    return job.work->reports && job.work->reports->overflowed();
}

file_context context_in_turn(const planned_file& file, reporter& out, buffer_pool& buffers) {
    return {file.name, file.settings, {}, out, nullptr, &buffers};
}

const call_result NO_MEMORY = failed_call("operator new", ENOMEM);

}  // namespace

void report_illegal_letters(const std::string& letters, reporter& out) {
    for (const char& letter : letters) {
        out.illegal_option(std::string_view(&letter, 1));
    }
}

// Whether the file whose turn begins has been prepared by its worker: one
// still at work is in its turn, where a change from now on is met as the
// run one file at a time meets it.
bool pipeline_state::next_job_ready() {
    std::lock_guard<std::mutex> guard(lock);
    return !workers.empty() && next < queued && slots[next % window]->ready;
}

// Waits until the file whose turn it is has been prepared and takes it out
// of its slot, which is then free for a later file. Null when no worker
// prepares files.
std::unique_ptr<file_job> pipeline_state::take_next_job() {
    if (workers.empty()) {
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(lock);
    std::unique_ptr<file_job>& slot = slots[next % window];
    job_changed.wait(guard, [&slot] { return slot->ready; });
    return std::move(slot);
}

// Whether an earlier turn has replaced the file the job read: one that is
// done, or one whose rename waits in the group, which is then committed.
bool pipeline_state::is_stale(const file_job& job) {
    const original_file& original = job.work->held.original;
    if (!original.facts.known) {
        return false;
    }
    if (group.replaces(identity_of(original))) {
        commit();
    }
    return was_replaced(job);
}

bool pipeline_state::was_replaced(const file_job& job) {
    auto affected = std::find_if(replaced.begin(), replaced.end(),
                                 [&job](const auto& entry) { return entry.first > job.index; });
    replaced.erase(replaced.begin(), affected);
    return std::any_of(replaced.begin(), replaced.end(), [&job](const auto& entry) {
        return entry.second == identity_of(job.work->held.original);
    });
}

// Whether what a worker prepared holds in the file's turn: nothing an
// earlier turn replaced, and for a file prepared before its turn no writer
// since and its name still leading to what was read. A checked file's
// worker read it without moving its access time; now that its turn has
// come, it moves as for any reader, or, where that cannot be had, the file
// is read again in its turn.
bool pipeline_state::usable_in_turn(const file_job& job, bool prepared_before_turn) {
    if (job.left_for_turn || is_stale(job) ||
        (prepared_before_turn && (written_before_turn(job) || !leads_to_what_was_prepared(job)))) {
        return false;
    }
    return move_access_time(job.work->held.original);
}

// The room the group's renames take among the originals replaced, made
// while a failure still leaves every file as it was.
void pipeline_state::make_room_to_record_renames() {
    std::size_t needed = replaced.size() + group.conversions() + 1;
    if (!workers.empty() && replaced.capacity() < needed) {
        replaced.reserve(std::max(needed, 2 * replaced.capacity()));
    }
}

// The file whose turn it is: taken as a worker prepared it, or prepared
// here, in its turn.
void pipeline_state::finish_turn(checked_file_judge& judge) {
    const planned_file& file = (*files)[next];
    // Its turn begins now: a file still being prepared is prepared in its
    // turn, and a writer from now on stands it down.
    bool prepared_before_turn = next_job_ready();
    std::unique_ptr<file_job> job = take_next_job();
    ++next;
    queue_jobs();
    if (job != nullptr && !said_more_than_is_kept(*job) && job->work->failure.failed()) {
        // Whatever failed ahead (no descriptor, no room on the disk, no
        // memory) may have failed for want of what the files ahead hold:
        // from here on every file is prepared in its turn, and only a
        // failure there counts.
        drop_new_text(*job);
        job.reset();
        prepare_the_rest_in_turn();
    }
    if (job == nullptr || said_more_than_is_kept(*job) ||
        !usable_in_turn(*job, prepared_before_turn)) {
        if (job != nullptr) {
            drop_new_text(*job);
        }
        std::unique_ptr<file_job> fresh;
        try {
            fresh = std::make_unique<file_job>(file, next - 1, cancelled);
        } catch (const std::bad_alloc&) {
            commit();
            report_illegal_letters(file.illegal_letters, out);
            fail_or_go_on({file_failure::CANNOT_OPEN, NO_MEMORY}, file);
            return;
        }
        finish_in_turn(std::move(fresh), judge);
        return;
    }
    if (job->work->converted) {
        try {
            make_room_to_record_renames();
        } catch (const std::bad_alloc&) {
            commit();
            job->work->reports->replay(out);
            drop_new_text(*job);
            fail_or_go_on({file_failure::CANNOT_REPLACE, NO_MEMORY}, file);
            return;
        }
    }
    if (job->checked) {
        judge.judge(job->findings, job->file->settings);
    }
    group.add(std::move(job->work));
    // Reported at once while no rename waits; otherwise once the group has
    // its conversions, a window's worth of reports has gathered or the
    // group has no more room. Unless it is the last, its renames may then
    // wait for the next group's flush, which commits them too; the last
    // group's are committed by their directories' fsyncs.
    if (group.conversions() == 0 && !group.renames_waiting()) {
        commit();
    } else if (group.conversions() >= group_conversions ||
               group.reports_size() >= KEPT_REPORTS_LIMIT || group.full()) {
        commit(next < files->size());
    }
}

// Prepared here and now, printing as it goes, as the run one file at a time
// does it: everything before it is committed first, and its new text, which
// it has flushed itself, is committed at once as a group of its own.
void pipeline_state::finish_in_turn(std::unique_ptr<file_job> job, checked_file_judge& judge) {
    commit();
    // The room on the disk that the old texts replaced so far took is free
    // again, as it is for the run one file at a time.
    releaser.wait_until_all_let_go();
    const planned_file& planned = *job->file;
    report_illegal_letters(planned.illegal_letters, out);
    file_context file = context_in_turn(planned, out, main_buffers);
    try {
        prepare_file(file, *job);
    } catch (const std::bad_alloc&) {
        give_up_for_want_of_memory(*job);
    }
    if (job->work->failure.failed()) {
        drop_new_text(*job);
        fail_or_go_on(job->work->failure, planned);
        return;
    }
    if (job->checked) {
        judge.judge(job->findings, job->file->settings);
    }
    if (job->work->converted) {
        group.add(std::move(job->work));
        commit();
    }
}

// Commits the group: its flush, its renames, its directories' fsyncs, then
// its reports and "done." lines; up to a failure, which ends the run after
// the reports of the file it struck. With `leave_renames_waiting`, the
// group's renames may wait for the next commit's flush and be reported
// then; without, every file added is reported when it returns.
void pipeline_state::commit(bool leave_renames_waiting) {
    commit_outcome outcome = group.commit(leave_renames_waiting);
    files_given_up += outcome.files_given_up;
    if (!workers.empty()) {
        for (const file_identity& identity : group.replaced()) {
            replaced.emplace_back(queued + window, identity);
        }
    }
    if (outcome.failed_name != nullptr) {
        fail(outcome.failure, outcome.failed_name, *outcome.failed_settings);
    }
}

// With --keep-going a file's fatal error is reported in its turn and the
// run goes on with the next file; without, it ends the run.
void pipeline_state::fail_or_go_on(const step_failure& failure, const planned_file& file) {
    if (!file.settings.keep_going) {
        fail(failure, file);
    }
    out.fatal(file_context{file.name, file.settings, {}, out}, failure);
    ++files_given_up;
}

void pipeline_state::fail(const step_failure& failure, const planned_file& file) {
    fail(failure, file.name, file.settings);
}

void pipeline_state::fail(const step_failure& failure, const char* name,
                          const run_settings& settings) {
    // The workers stop at their next read or write, not at the end of
    // their files.
    cancelled.cancel();
    commit();
    out.fatal(file_context{name, settings, {}, out}, failure);
    stop_workers();
    releaser.finish();
    end_run(out, 1);
}

file_pipeline::file_pipeline(const std::vector<planned_file>& files, std::size_t window,
                             std::size_t group_room, unsigned workers, std::size_t release_room,
                             reporter& out)
    : state_(std::make_unique<pipeline_state>(files, window, group_room, out)) {
    pipeline_state& run = *state_;
    run.slots.resize(run.window);
    // A group holds at most its conversions, and so many checked files
    // among them.
    run.group.begin(2 * run.group_conversions);
    if (window > 0) {
        run.start_workers(workers);
    }
    if (!run.workers.empty()) {
        run.releaser.start(release_room);
    }
    run.queue_jobs();
}

file_pipeline::~file_pipeline() {
    state_->commit();
    state_->stop_workers();
}

std::size_t file_pipeline::files_given_up() const {
    return state_->files_given_up;
}

unsigned file_pipeline::workers() const {
    return static_cast<unsigned>(state_->workers.size());
}

void file_pipeline::run(checked_file_judge& judge) {
    pipeline_state& run = *state_;
    while (run.next < run.files->size()) {
        run.finish_turn(judge);
    }
    run.commit();
    run.stop_workers();
    run.releaser.finish();
}

}  // namespace texeol
