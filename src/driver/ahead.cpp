#include "driver/ahead.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "convert/convert.h"
#include "platform/process.h"
#include "platform/replacement.h"
#include "report/report.h"

namespace texeol {

namespace {

// A file's messages are kept up to this size. One that draws more (a large
// file full of solo CRs, with -p) waits for its turn and then prints as it
// goes, as the run one file at a time would, so that memory stays bounded
// by the window.
constexpr std::size_t KEPT_MESSAGES_LIMIT = 64 * 1024;

struct file_job;

class job_messages : public message_buffer {
  public:
    void make_room() override;

    preparing_state* run = nullptr;
    file_job* job = nullptr;
};

struct file_job {
    planned_file file;
    job_messages messages;
    original_file original;
    temporary_file temporary;
    std::optional<check_findings> findings;  // when it was checked
    file_failure failure = file_failure::NONE;
    bool converted = false;   // its new text waits in `temporary`
    std::size_t done_at = 0;  // where its "done." line stands in the waiting output
    // Guarded by the run's lock:
    bool ready = false;       // prepared
    bool wants_turn = false;  // its worker waits to print as it goes
    bool turn_given = false;
};

// Prepares one file as its turn would handle it: the check pass and, when a
// conversion is due, all of the conversion up to the rename. Its messages go
// wherever this thread's messages go.
void prepare_file(file_job& job) {
    run_settings = job.file.settings;
    pass_context = pass_context_type{};
    pass_context.file_name = job.file.name;
    byte_stream input;
    if (run_settings.force_mode != 0) {
        job.failure = open_to_convert(job.file.name, job.original, input);
    } else {
        check_outcome outcome = check_pass(job.original, input);
        job.findings = outcome.findings;
        job.failure = outcome.failure;
        if (job.failure != file_failure::NONE || !outcome.conversion_due) {
            return;
        }
        job.failure = ready_checked_file(job.original, input);
    }
    if (job.failure == file_failure::NONE) {
        job.failure = prepare_conversion(job.original, input, job.temporary);
        job.converted = job.failure == file_failure::NONE;
    }
}

using file_identity = std::pair<std::uint64_t, std::uint64_t>;

file_identity identity_of(const original_file& original) {
    return {original.facts.device, original.facts.inode};
}

}  // namespace

struct preparing_state {
    std::vector<planned_file> files;
    std::size_t window = 1;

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
    std::size_t next = 0;  // the job finished next
    // Everything printed since the last renames were made durable.
    message_buffer waiting_output;
    // Files renamed whose directories are not yet forced to the disk.
    std::vector<std::unique_ptr<file_job>> unsynced;
    // Every original replaced in this run: a file prepared from one of them
    // was read before its earlier turn replaced it.
    std::set<file_identity> replaced;

    void work();
    void wait_for_turn(file_job& job);
    void queue_jobs();
    std::unique_ptr<file_job> take_next_job();
    bool next_job_ready();
    void prepare_again(std::unique_ptr<file_job>& job);
    void make_renames_durable();
    [[noreturn]] void fail(const file_job& job, file_failure failure);
    void stop_workers();
};

namespace {

void job_messages::make_room() {
    run->wait_for_turn(*job);
}

}  // namespace

void preparing_state::work() {
    leave_interrupts_to_the_main_thread();
    for (;;) {
        file_job* job = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock);
            work_changed.wait(guard, [this] { return stopping || taken < queued; });
            if (stopping) {
                return;
            }
            job = slots[taken % window].get();
            ++taken;
        }
        send_messages_to(&job->messages);
        prepare_file(*job);
        send_messages_to(nullptr);
        {
            std::lock_guard<std::mutex> guard(lock);
            job->ready = true;
        }
        job_changed.notify_one();
    }
}

// A worker whose file has more to say than is kept waits until the file's
// turn has come and all before it is printed, then prints what it kept and
// goes on printing as it goes. When the run ends first, it says nothing more.
void preparing_state::wait_for_turn(file_job& job) {
    {
        std::unique_lock<std::mutex> guard(lock);
        job.wants_turn = true;
        job_changed.notify_one();
        work_changed.wait(guard, [this, &job] { return job.turn_given || stopping; });
        if (!job.turn_given) {
            job.messages.dropping = true;
            return;
        }
    }
    write_standard_output(job.messages.text.data(), job.messages.text.size());
    job.messages.text.clear();
    job.messages.passing_on = true;
}

// Hands the workers every file up to `window` beyond the one finished next:
// a slot is free once its earlier job is finished.
void preparing_state::queue_jobs() {
    bool queued_more = false;
    while (queued < files.size() && queued < next + window) {
        auto job = std::make_unique<file_job>();
        job->file = files[queued];
        job->messages.limit = KEPT_MESSAGES_LIMIT;
        job->messages.run = this;
        job->messages.job = job.get();
        std::lock_guard<std::mutex> guard(lock);
        slots[queued % window] = std::move(job);
        ++queued;
        queued_more = true;
    }
    if (queued_more) {
        work_changed.notify_all();
    }
}

// Waits until the file finished next is prepared, giving it its turn to
// print if its worker asks, and takes it out of its slot, which is then free
// for a later file.
std::unique_ptr<file_job> preparing_state::take_next_job() {
    std::unique_lock<std::mutex> guard(lock);
    std::unique_ptr<file_job>& slot = slots[next % window];
    for (;;) {
        job_changed.wait(
            guard, [&slot] { return slot->ready || (slot->wants_turn && !slot->turn_given); });
        if (slot->ready) {
            break;
        }
        guard.unlock();
        make_renames_durable();
        guard.lock();
        slot->turn_given = true;
        work_changed.notify_all();
    }
    ++next;
    return std::move(slot);
}

bool preparing_state::next_job_ready() {
    std::lock_guard<std::mutex> guard(lock);
    return next < queued && slots[next % window]->ready;
}

// A file prepared from text that its earlier turn has since replaced (the
// same file named twice, or two links to one file) is prepared again in its
// turn, on the main thread, printing as it goes.
void preparing_state::prepare_again(std::unique_ptr<file_job>& job) {
    if (job->converted) {
        remove_temporary_file(job->temporary);
    }
    auto fresh = std::make_unique<file_job>();
    fresh->file = job->file;
    job = std::move(fresh);
    make_renames_durable();
    const run_settings_type settings = run_settings;
    const pass_context_type pass = pass_context;
    send_messages_to(nullptr);
    prepare_file(*job);
    send_messages_to(&waiting_output);
    run_settings = settings;
    pass_context = pass;
}

// One fsync of each directory covers every rename made in it before; only
// then do the "done." lines, and all that followed them, come out. A fsync
// that fails ends the run as a failed flush of the file itself does, at the
// first file it covers: what was printed before that file's "done." comes
// out, then the failure.
void preparing_state::make_renames_durable() {
    std::set<file_identity> synced;
    const file_job* unflushed = nullptr;
    file_problem flush_problem;
    for (const std::unique_ptr<file_job>& job : unsynced) {
        const original_file& original = job->original;
        if ((original.directory_inode == 0 ||
             synced.insert({original.directory_device, original.directory_inode}).second) &&
            !sync_directory(original) && unflushed == nullptr) {
            flush_problem.error_number = last_system_error();
            unflushed = job.get();
        }
    }
    if (unflushed != nullptr) {
        for (const std::unique_ptr<file_job>& job : unsynced) {
            const original_file& original = job->original;
            if (job->done_at < unflushed->done_at &&
                original.directory_device == unflushed->original.directory_device &&
                original.directory_inode == unflushed->original.directory_inode) {
                unflushed = job.get();
            }
        }
        const char* name = unflushed->file.name;
        write_standard_output(waiting_output.text.data(), unflushed->done_at);
        waiting_output.text.clear();
        unsynced.clear();
        send_messages_to(nullptr);
        print_failure(file_failure::CANNOT_REPLACE, name, flush_problem);
        stop_workers();
        end_process(1);
    }
    unsynced.clear();
    write_standard_output(waiting_output.text.data(), waiting_output.text.size());
    waiting_output.text.clear();
}

void preparing_state::stop_workers() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    work_changed.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    workers.clear();
    // Files prepared for turns that never came.
    for (std::unique_ptr<file_job>& job : slots) {
        if (job != nullptr && job->converted) {
            remove_temporary_file(job->temporary);
            job->converted = false;
        }
    }
}

void preparing_state::fail(const file_job& job, file_failure failure) {
    print_failure(failure, job.file.name, job.original.problem);
    make_renames_durable();
    stop_workers();
    send_messages_to(nullptr);
    end_process(1);
}

files_prepared_ahead::files_prepared_ahead(std::vector<planned_file> files, std::size_t window,
                                           unsigned workers)
    : state_(std::make_unique<preparing_state>()) {
    preparing_state& run = *state_;
    run.files = std::move(files);
    run.window = window;
    run.slots.resize(window);
    send_messages_to(&run.waiting_output);
    run.queue_jobs();
    for (unsigned i = 0; i < workers; ++i) {
        run.workers.emplace_back([&run] { run.work(); });
    }
}

files_prepared_ahead::~files_prepared_ahead() {
    end_of_run();
}

std::optional<check_findings> files_prepared_ahead::finish_next_file() {
    preparing_state& run = *state_;
    run.queue_jobs();
    // Its turn begins now: a file still being prepared is prepared in its
    // turn, and a writer from now on stands it down.
    bool prepared_before_turn = run.next_job_ready();
    std::unique_ptr<file_job> job = run.take_next_job();
    // Prepared from text that its earlier turn has since replaced, or that
    // another program wrote (or touched the rights of) before this turn
    // came: stale, not refused. Only a writer in its own turn stands it down.
    if (job->original.facts.known &&
        (run.replaced.count(identity_of(job->original)) != 0 ||
         (prepared_before_turn && job->converted && changed_since_opened(job->original)))) {
        run.prepare_again(job);
    } else {
        run.waiting_output.text += job->messages.text;
    }
    if (job->failure != file_failure::NONE) {
        run.fail(*job, job->failure);
    }
    if (job->converted) {
        file_failure failure = put_in_place(job->original, job->temporary);
        if (failure != file_failure::NONE) {
            run.fail(*job, failure);
        }
        run.replaced.insert(identity_of(job->original));
        job->done_at = run.waiting_output.text.size();
        report_converted(job->file.name, job->file.settings.target);
    }
    std::optional<check_findings> findings = job->findings;
    if (job->converted) {
        run.unsynced.push_back(std::move(job));
    }
    // Printed at once when no rename waits to be made durable; otherwise
    // once a window of renames, or of messages, has gathered.
    if (run.unsynced.empty() || run.unsynced.size() >= run.window ||
        run.waiting_output.text.size() >= KEPT_MESSAGES_LIMIT) {
        run.make_renames_durable();
    }
    return findings;
}

void files_prepared_ahead::end_of_run() {
    state_->make_renames_durable();
    state_->stop_workers();
    send_messages_to(nullptr);
}

}  // namespace texeol
