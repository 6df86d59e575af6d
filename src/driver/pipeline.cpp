#include "driver/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "convert/commit_group.h"
#include "driver/file_job.h"
#include "platform/lookahead/lookahead.h"
#include "platform/process/process.h"
#include "platform/replace/replacement.h"
#include "report/record.h"

namespace texeol {

namespace {

// A file's reports are kept up to this size. One that draws more (a large
// file full of solo CRs, with -p) stops its worker and is prepared again in
// its turn, printing as it goes, as the run one file at a time would, so
// that memory stays bounded by the window.
constexpr std::size_t KEPT_REPORTS_LIMIT = std::size_t{64} * 1024;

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

struct pipeline_state {
    pipeline_state(const std::vector<planned_file>& planned, std::size_t ahead, reporter& report)
        : files(&planned), window(ahead == 0 ? 1 : ahead), out(report), group(report) {}

    const std::vector<planned_file>* files;
    std::size_t window;
    reporter& out;
    // The run's: a fatal error stops every file prepared ahead.
    cancel_token cancelled;
    // The spare stream buffers of the main thread and of each worker. They
    // outlive every file's work, which may give a buffer back from another
    // thread.
    buffer_pool main_buffers;
    std::unique_ptr<buffer_pool[]> worker_buffers;

    std::mutex lock;
    std::condition_variable work_changed;  // the workers wait on it
    std::condition_variable job_changed;   // the main thread waits on it
    // Job n waits in slot n % window. Guarded by `lock`:
    std::vector<std::unique_ptr<file_job>> slots;
    std::size_t queued = 0;  // jobs handed to the workers so far
    std::size_t taken = 0;   // jobs a worker has taken up
    bool stopping = false;
    std::vector<std::thread> workers;

    // The main thread's alone:
    std::size_t next = 0;  // the file whose turn comes next
    // Files finished in their turn whose reports, and renames, wait for the
    // group's commit.
    commit_group group;
    // Originals replaced, each with the first job index that cannot have
    // read it: a job queued before its rename may hold its old text. Room
    // for the group's renames is made before they begin.
    std::vector<std::pair<std::size_t, file_identity>> replaced;

    void start_workers(unsigned count);
    void prepare_the_rest_in_turn();
    void work(buffer_pool& buffers);
    void prepare_ahead(file_job& job, buffer_pool& buffers);
    void queue_jobs();
    bool next_job_ready();
    std::unique_ptr<file_job> take_next_job();
    bool is_stale(const file_job& job);
    bool usable_in_turn(const file_job& job, bool prepared_before_turn);
    bool was_replaced(const file_job& job);
    void finish_turn(checked_file_judge& judge);
    void finish_in_turn(std::unique_ptr<file_job> job, checked_file_judge& judge);
    void make_room_to_record_renames();
    void commit();
    [[noreturn]] void fail(const step_failure& failure, const planned_file& file);
    [[noreturn]] void fail(const step_failure& failure, const char* name,
                           const run_settings& settings);
    void stop_workers();
};

void pipeline_state::start_workers(unsigned count) {
    try {
        worker_buffers = std::make_unique<buffer_pool[]>(count);
        workers.reserve(count);
    } catch (const std::bad_alloc&) {
        // No room for a pool: every file is prepared in its turn.
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        try {
            workers.emplace_back([this, i] { work(worker_buffers[i]); });
        } catch (const std::system_error&) {
            // No more threads to be had: the ones made are the pool, and
            // with none every file is prepared in its turn.
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

// Preparing ahead has met a failure that the files ahead may have caused,
// by what they hold: every file from here on is prepared in its turn, and
// only a failure there counts.
void pipeline_state::prepare_the_rest_in_turn() {
    cancelled.cancel();
    stop_workers();
}

void pipeline_state::work(buffer_pool& buffers) {
    leave_interrupts_to_the_main_thread();
    for (;;) {
        file_job* job = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock);
            work_changed.wait(guard, [this] { return stopping || taken < queued; });
            if (stopping) {
                break;
            }
            job = slots[taken % window].get();
            ++taken;
        }
        prepare_ahead(*job, buffers);
        {
            std::lock_guard<std::mutex> guard(lock);
            job->ready = true;
        }
        job_changed.notify_one();
    }
}

// Only regular files are read ahead: a FIFO's data would be gone for its
// next reader, and a device may answer a read once only. The file's reports
// go into its record, the letters of its options first.
void pipeline_state::prepare_ahead(file_job& job, buffer_pool& buffers) {
    bool force = job.file->settings.force_mode != 0;
    if (cancelled.cancelled() || !names_regular_file(job.file->name, !force)) {
        job.left_for_turn = true;
        return;
    }
    file_work& work = *job.work;
    report_record& reports = work.reports.emplace(
        job.file->name, job.file->settings, out.places_columns(), KEPT_REPORTS_LIMIT, job.cancel);
    file_context file{job.file->name, job.file->settings, {}, reports, &job.cancel, &buffers};
    try {
        report_illegal_letters(job.file->illegal_letters, reports);
        prepare_file(file, job);
    } catch (const std::bad_alloc&) {
        // Memory the files ahead hold may be what was missing: the file is
        // prepared again in its turn.
        give_up_for_want_of_memory(job);
    }
}

// Hands the workers every file up to `window` beyond the one whose turn
// comes next: a slot is free once its earlier job has had its turn.
void pipeline_state::queue_jobs() {
    if (workers.empty()) {
        return;
    }
    bool queued_more = false;
    while (queued < files->size() && queued < next + window) {
        std::unique_ptr<file_job> job;
        try {
            job = std::make_unique<file_job>((*files)[queued], queued, cancelled);
        } catch (const std::bad_alloc&) {
            prepare_the_rest_in_turn();
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        slots[queued % window] = std::move(job);
        ++queued;
        queued_more = true;
    }
    if (queued_more) {
        work_changed.notify_all();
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
            fail({file_failure::CANNOT_OPEN, NO_MEMORY}, file);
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
            fail({file_failure::CANNOT_REPLACE, NO_MEMORY}, file);
        }
    }
    if (job->checked) {
        judge.judge(job->findings);
    }
    group.add(std::move(job->work));
    // Reported at once while no rename waits; otherwise once the window is
    // full, a window's worth of reports has gathered or the group has no
    // more room.
    if (group.conversions() == 0 || group.conversions() >= window ||
        group.reports_size() >= KEPT_REPORTS_LIMIT || group.full()) {
        commit();
    }
}

// Prepared here and now, printing as it goes, as the run one file at a time
// does it: everything before it is committed first, and its new text, which
// it has flushed itself, is committed at once as a group of its own.
void pipeline_state::finish_in_turn(std::unique_ptr<file_job> job, checked_file_judge& judge) {
    commit();
    const planned_file& planned = *job->file;
    report_illegal_letters(planned.illegal_letters, out);
    file_context file = context_in_turn(planned, out, main_buffers);
    try {
        prepare_file(file, *job);
    } catch (const std::bad_alloc&) {
        give_up_for_want_of_memory(*job);
    }
    if (job->work->failure.failed()) {
        fail(job->work->failure, planned);
    }
    if (job->checked) {
        judge.judge(job->findings);
    }
    if (job->work->converted) {
        group.add(std::move(job->work));
        commit();
    }
}

// Commits the group: its flush, its renames, its directories' fsyncs, then
// its reports and "done." lines; up to a failure, which ends the run after
// the reports of the file it struck.
void pipeline_state::commit() {
    commit_outcome outcome = group.commit();
    if (!workers.empty()) {
        for (const file_identity& identity : group.replaced()) {
            replaced.emplace_back(queued + window, identity);
        }
    }
    if (outcome.failed_name != nullptr) {
        fail(outcome.failure, outcome.failed_name, *outcome.failed_settings);
    }
}

void pipeline_state::stop_workers() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    work_changed.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    workers.clear();
    // Files prepared for turns that never came. Each goes whole: what it
    // holds open of an original (its lease among them) would keep that
    // original's old text on the disk once its turn has replaced it.
    for (std::unique_ptr<file_job>& job : slots) {
        if (job != nullptr) {
            drop_new_text(*job);
            job.reset();
        }
    }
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
    end_process(1);
}

file_pipeline::file_pipeline(const std::vector<planned_file>& files, std::size_t window,
                             unsigned workers, reporter& out)
    : state_(std::make_unique<pipeline_state>(files, window, out)) {
    pipeline_state& run = *state_;
    run.slots.resize(run.window);
    // A group holds at most a window of conversions, and so many checked
    // files among them.
    run.group.begin(2 * run.window);
    if (window > 0) {
        run.start_workers(workers);
    }
    run.queue_jobs();
}

file_pipeline::~file_pipeline() {
    state_->commit();
    state_->stop_workers();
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
}

}  // namespace texeol
