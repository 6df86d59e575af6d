#include "driver/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "convert/convert.h"
#include "platform/durability.h"
#include "platform/lookahead.h"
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

// From this many new texts on one file system, one flush of the file system
// is cheaper than a flush of each. Measured with files of 20 KB (medians of
// 31): on a journaled ext4 image one fdatasync took 2.4 ms and one syncfs
// 3.3 ms, two fdatasyncs 5.6 ms and a syncfs after two 4.0 ms; on XFS 2.5
// against 2.8, then 3.7 against 2.9. A lone file keeps its own flush, which
// waits for nobody else's data.
constexpr std::size_t GROUP_FLUSH_THRESHOLD = 2;

struct file_job;

// Where the preparation of the file whose turn begins stands.
enum class preparation_stage {
    AT_WORK,           // its turn overlaps it: a change from now on is met in its turn
    WAITING_TO_PRINT,  // halted with more to say than is kept
    READY,
};

class job_messages : public message_buffer {
  public:
    void make_room() override;

    pipeline_state* run = nullptr;
    file_job* job = nullptr;
};

struct file_job {
    const planned_file* file = nullptr;
    std::size_t index = 0;
    job_messages messages;
    prepared_file prepared;
    check_findings findings;
    bool checked = false;
    bool left_for_turn = false;  // not a regular file: prepared in its turn
    bool notes_printed = false;
    bool renamed = false;  // its new text is in place: "done." is due
    // Its flush of its whole file system covered the group's new texts
    // there (the main thread's, during a group's flush).
    bool file_system_flushed = false;
    // Guarded by the pipeline's lock:
    bool ready = false;       // prepared
    bool wants_turn = false;  // its worker waits to print as it goes
    bool turn_given = false;
    bool stale = false;  // read from text an earlier turn replaced: its messages go
};

// Another program wrote the file, or touched its rights, after it was
// prepared and before its turn came: it is stale, not refused, and is
// prepared again in its turn as the run one file at a time would read it.
bool written_before_turn(const file_job& job) {
    return job.prepared.converted && changed_since_opened(job.prepared.original);
}

// Whether the name, looked up again in the file's turn as its preparation
// looked it up, still leads to the file that was read, and a conversion's
// held directory is still the one the path leads to. Otherwise what was
// prepared describes another file, and the file the name leads to now is
// prepared in its turn, as the run one file at a time would find it.
bool leads_to_what_was_prepared(const file_job& job) {
    return name_leads_to_original(job.prepared.original, job.file->settings.force_mode == 0);
}

using file_identity = std::pair<std::uint64_t, std::uint64_t>;

file_identity identity_of(const original_file& original) {
    return {original.facts.device, original.facts.inode};
}

file_identity directory_of(const original_file& original) {
    return {original.directory_device, original.directory_inode};
}

// Prepares one file as its turn handles it, with the settings of its
// argument: the check pass and, when a conversion is due, the conversion up
// to the rename.
void prepare_file(file_job& job) {
    run_settings = job.file->settings;
    pass_context = pass_context_type{};
    pass_context.file_name = job.file->name;
    if (run_settings.force_mode != 0) {
        convert_file(job.prepared);
    } else {
        job.findings = check_file(job.prepared);
        job.checked = true;
    }
}

void drop_job(file_job& job) {
    if (job.prepared.converted) {
        remove_temporary_file(job.prepared.temporary);
        job.prepared.converted = false;
    }
}

const file_problem NO_MEMORY = {refusal_kind::NONE, ENOMEM};

// An allocation failed in the middle of a file's work: the failure of the
// step it struck (opening the file, checking it, or converting it), for
// want of memory, and nothing left of its new text.
void give_up_for_want_of_memory(file_job& job) {
    prepared_file& prepared = job.prepared;
    const original_file& original = prepared.original;
    prepared.failure = !original.facts.known       ? file_failure::CANNOT_OPEN
                       : prepared.conversion_begun ? file_failure::CANNOT_REPLACE
                                                   : file_failure::CANNOT_READ;
    original.problem = NO_MEMORY;
    remove_temporary_file(prepared.temporary);
    prepared.converted = false;
}

}  // namespace

struct pipeline_state {
    const std::vector<planned_file>* files = nullptr;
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
    std::size_t next = 0;  // the file whose turn comes next
    // Files finished in their turn whose messages, and renames, wait for
    // the group's flush. Its room is taken when the run starts, so that
    // nothing a group does once its renames begin can fail for want of
    // memory: a renamed file's "done." is always printed.
    std::vector<std::unique_ptr<file_job>> group;
    std::size_t group_conversions = 0;
    std::size_t group_text = 0;
    // Originals replaced, each with the first job index that cannot have
    // read it: a job queued before its rename may hold its old text. Room
    // for the group's renames is made before they begin.
    std::vector<std::pair<std::size_t, file_identity>> replaced;

    void start_workers(unsigned count);
    void prepare_the_rest_in_turn();
    void work();
    void prepare_ahead(file_job& job);
    void wait_for_turn(file_job& job);
    void queue_jobs();
    preparation_stage next_job_stage();
    std::unique_ptr<file_job> take_next_job(bool look_at_name);
    void give_turn(file_job& job, bool look_at_name);
    bool is_stale(const file_job& job);
    bool usable_in_turn(file_job& job, bool prepared_before_turn);
    bool was_replaced(const file_job& job);
    void record_replaced(const original_file& original);
    void finish_turn(void (*judge)(const check_findings&));
    void finish_in_turn(std::unique_ptr<file_job> job, void (*judge)(const check_findings&));
    void print_notes(file_job& job);
    void make_room_to_record_renames();
    void commit_group();
    void print_kept_messages(file_job& job);
    std::size_t first_conversion() const;
    std::size_t record_flush_failure(std::size_t at);
    std::size_t first_on_file_system_of(std::size_t at) const;
    std::size_t texts_on_file_system_of(std::size_t at) const;
    std::size_t flush_group();
    std::size_t rename_group(std::size_t end, file_failure& failure);
    bool directory_synced_before(std::size_t at) const;
    std::size_t sync_group_directories(std::size_t end);
    [[noreturn]] void fail(file_failure failure, const file_job& job);
    [[noreturn]] void fail(file_failure failure, const char* name, const file_problem& problem);
    void stop_workers();
};

namespace {

void job_messages::make_room() {
    run->wait_for_turn(*job);
}

}  // namespace

void pipeline_state::start_workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        try {
            workers.reserve(count);
            workers.emplace_back([this] { work(); });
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
    cancel_reading_ahead();
    stop_workers();
}

void pipeline_state::work() {
    leave_interrupts_to_the_main_thread();
    read_ahead_in_this_thread();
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
        prepare_ahead(*job);
        {
            std::lock_guard<std::mutex> guard(lock);
            job->ready = true;
        }
        job_changed.notify_one();
    }
    release_spare_buffers();
}

// Only regular files are read ahead: a FIFO's data would be gone for its
// next reader, and a device may answer a read once only.
void pipeline_state::prepare_ahead(file_job& job) {
    bool force = job.file->settings.force_mode != 0;
    if (reading_ahead_cancelled() || !names_regular_file(job.file->name, !force)) {
        job.left_for_turn = true;
        return;
    }
    job.prepared.flush_left_to_caller = true;
    send_messages_to(&job.messages);
    try {
        prepare_file(job);
    } catch (const std::bad_alloc&) {
        // Memory the files ahead hold may be what was missing: unless its
        // messages are out already, the file is prepared again in its turn.
        give_up_for_want_of_memory(job);
    }
    send_messages_to(nullptr);
}

// A worker whose file has more to say than is kept waits for its turn. When
// that comes the main thread has decided, from the facts taken when the
// file was opened, whether an earlier turn replaced it: then nothing it
// kept or says is printed. Otherwise it prints what it kept and goes on
// printing as it goes. When the run ends first, it says nothing more.
void pipeline_state::wait_for_turn(file_job& job) {
    {
        std::unique_lock<std::mutex> guard(lock);
        job.wants_turn = true;
        job_changed.notify_one();
        work_changed.wait(guard, [this, &job] { return job.turn_given || stopping; });
        if (!job.turn_given || job.stale) {
            job.messages.dropping = true;
            job.messages.text.clear();
            return;
        }
    }
    write_standard_output(job.messages.text.data(), job.messages.text.size());
    job.messages.text.clear();
    job.messages.passing_on = true;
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
            job = std::make_unique<file_job>();
        } catch (const std::bad_alloc&) {
            prepare_the_rest_in_turn();
            return;
        }
        job->file = &(*files)[queued];
        job->index = queued;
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

// Waits until the file whose turn it is has been prepared, giving it its
// turn to print if its worker asks (looking at its name first when its
// worker was waiting when the turn began), and takes it out of its slot,
// which is then free for a later file. Null when no worker prepares files.
std::unique_ptr<file_job> pipeline_state::take_next_job(bool look_at_name) {
    if (workers.empty()) {
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(lock);
    std::unique_ptr<file_job>& slot = slots[next % window];
    for (;;) {
        job_changed.wait(
            guard, [&slot] { return slot->ready || (slot->wants_turn && !slot->turn_given); });
        if (slot->ready) {
            break;
        }
        guard.unlock();
        give_turn(*slot, look_at_name);
        guard.lock();
        slot->turn_given = true;
        work_changed.notify_all();
    }
    return std::move(slot);
}

// The main thread's half of a worker's wait_for_turn(). The worker waits,
// so its job is not written meanwhile.
void pipeline_state::give_turn(file_job& job, bool look_at_name) {
    bool stale = is_stale(job) || (look_at_name && !leads_to_what_was_prepared(job));
    if (!stale) {
        commit_group();
        print_notes(job);
    }
    std::lock_guard<std::mutex> guard(lock);
    job.stale = stale;
}

// Whether an earlier turn has replaced the file the job read: one that is
// done, or one whose rename waits in the group, which is then committed.
bool pipeline_state::is_stale(const file_job& job) {
    const original_file& original = job.prepared.original;
    if (!original.facts.known) {
        return false;
    }
    for (const std::unique_ptr<file_job>& waiting : group) {
        if (waiting->prepared.converted &&
            identity_of(waiting->prepared.original) == identity_of(original)) {
            commit_group();
            break;
        }
    }
    return was_replaced(job);
}

preparation_stage pipeline_state::next_job_stage() {
    std::lock_guard<std::mutex> guard(lock);
    if (workers.empty() || next >= queued) {
        return preparation_stage::AT_WORK;
    }
    const file_job& job = *slots[next % window];
    return job.ready                           ? preparation_stage::READY
           : job.wants_turn && !job.turn_given ? preparation_stage::WAITING_TO_PRINT
                                               : preparation_stage::AT_WORK;
}

bool pipeline_state::was_replaced(const file_job& job) {
    auto affected = std::find_if(replaced.begin(), replaced.end(),
                                 [&job](const auto& entry) { return entry.first > job.index; });
    replaced.erase(replaced.begin(), affected);
    for (const auto& [first_unaffected, identity] : replaced) {
        if (identity == identity_of(job.prepared.original)) {
            return true;
        }
    }
    return false;
}

void pipeline_state::record_replaced(const original_file& original) {
    if (!workers.empty()) {
        replaced.emplace_back(queued + window, identity_of(original));
    }
}

void pipeline_state::print_notes(file_job& job) {
    if (!job.notes_printed && !job.file->notes.empty()) {
        print_message("%s", job.file->notes.c_str());
    }
    job.notes_printed = true;
}

// What a file prepared ahead has to say in its turn: the messages of the
// options before it, then its own.
void pipeline_state::print_kept_messages(file_job& job) {
    print_notes(job);
    write_standard_output(job.messages.text.data(), job.messages.text.size());
}

// The room the group's renames take among the originals replaced, made
// while a failure still leaves every file as it was.
void pipeline_state::make_room_to_record_renames() {
    std::size_t needed = replaced.size() + group_conversions + 1;
    if (!workers.empty() && replaced.capacity() < needed) {
        replaced.reserve(std::max(needed, 2 * replaced.capacity()));
    }
}

// Whether what a worker prepared holds in the file's turn: nothing an
// earlier turn replaced, and for a file prepared before its turn no writer
// since and its name still leading to what was read. (The name of a file
// whose worker waited to print is looked at when it is given its turn; one
// still at work when its turn began is in its turn, where a change is met
// as the run one file at a time meets it.) A checked file's worker read it
// without moving its access time; now that its turn has come, it moves as
// for any reader, or, where that cannot be had, the file is read again in
// its turn.
bool pipeline_state::usable_in_turn(file_job& job, bool prepared_before_turn) {
    if (job.left_for_turn || job.stale || is_stale(job) ||
        (prepared_before_turn && (written_before_turn(job) || !leads_to_what_was_prepared(job)))) {
        return false;
    }
    if (job.messages.passing_on) {
        // Its messages are out, so it cannot be read again: should its
        // access time not move, it stays as it was.
        move_access_time(job.prepared.original);
        return true;
    }
    return move_access_time(job.prepared.original);
}

// The file whose turn it is: taken as a worker prepared it, or prepared
// here, in its turn.
void pipeline_state::finish_turn(void (*judge)(const check_findings&)) {
    const planned_file& file = (*files)[next];
    // Its turn begins now: a file still being prepared is prepared in its
    // turn, and a writer from now on stands it down.
    preparation_stage stage = next_job_stage();
    bool prepared_before_turn = stage == preparation_stage::READY;
    std::unique_ptr<file_job> job = take_next_job(stage == preparation_stage::WAITING_TO_PRINT);
    ++next;
    queue_jobs();
    run_settings = file.settings;
    pass_context = pass_context_type{};
    pass_context.file_name = file.name;
    if (job != nullptr && job->prepared.failure != file_failure::NONE && job->messages.passing_on) {
        // Its messages are out already: preparing it again would print them
        // twice.
        fail(job->prepared.failure, *job);
    }
    if (job != nullptr && job->prepared.failure != file_failure::NONE) {
        // Whatever failed ahead (no descriptor, no room on the disk, no
        // memory) may have failed for want of what the files ahead hold:
        // from here on every file is prepared in its turn, and only a
        // failure there counts.
        drop_job(*job);
        job.reset();
        prepare_the_rest_in_turn();
    }
    if (job == nullptr || !usable_in_turn(*job, prepared_before_turn)) {
        bool notes_printed = job != nullptr && job->notes_printed;
        if (job != nullptr) {
            drop_job(*job);
        }
        std::unique_ptr<file_job> fresh;
        try {
            fresh = std::make_unique<file_job>();
        } catch (const std::bad_alloc&) {
            commit_group();
            if (!notes_printed) {
                print_message("%s", file.notes.c_str());
            }
            fail(file_failure::CANNOT_OPEN, file.name, NO_MEMORY);
        }
        fresh->file = &file;
        fresh->notes_printed = notes_printed;
        finish_in_turn(std::move(fresh), judge);
        return;
    }
    if (job->prepared.converted) {
        try {
            make_room_to_record_renames();
        } catch (const std::bad_alloc&) {
            commit_group();
            print_kept_messages(*job);
            drop_job(*job);
            fail(file_failure::CANNOT_REPLACE, file.name, NO_MEMORY);
        }
    }
    if (job->checked) {
        judge(job->findings);
    }
    group_text += job->messages.text.size() + (job->notes_printed ? 0 : file.notes.size());
    group_conversions += job->prepared.converted ? 1 : 0;
    group.push_back(std::move(job));
    // Printed at once while no rename waits; otherwise once the window is
    // full, a window's worth of messages has gathered or the group has no
    // more room.
    if (group_conversions == 0 || group_conversions >= window ||
        group_text >= KEPT_MESSAGES_LIMIT || group.size() == group.capacity()) {
        commit_group();
    }
}

// Prepared here and now, printing as it goes, as the run one file at a time
// does it: everything before it is committed first, and its new text, which
// it has flushed itself, is committed at once as a group of its own.
void pipeline_state::finish_in_turn(std::unique_ptr<file_job> job,
                                    void (*judge)(const check_findings&)) {
    commit_group();
    print_notes(*job);
    try {
        prepare_file(*job);
    } catch (const std::bad_alloc&) {
        give_up_for_want_of_memory(*job);
    }
    run_settings = job->file->settings;
    if (job->prepared.failure != file_failure::NONE) {
        fail(job->prepared.failure, *job);
    }
    if (job->checked) {
        judge(job->findings);
    }
    if (job->prepared.converted) {
        group.push_back(std::move(job));
        group_conversions = 1;
        commit_group();
    }
}

std::size_t pipeline_state::first_conversion() const {
    std::size_t i = 0;
    while (i < group.size() && !group[i]->prepared.converted) {
        ++i;
    }
    return i;
}

// The entry at which a flush failed, with the system's reason kept for its
// message.
std::size_t pipeline_state::record_flush_failure(std::size_t at) {
    if (at < group.size()) {
        group[at]->prepared.original.problem.error_number = last_system_error();
    }
    return at;
}

// The first conversion of the group on the file system of entry `at`'s
// directory (`at` itself when it is the first): that entry's flush covers
// them all. A directory whose device is not known shares no flush. A search
// of the group, which takes no memory: nothing from the group's flush to
// its last "done." may allocate.
std::size_t pipeline_state::first_on_file_system_of(std::size_t at) const {
    std::uint64_t device = group[at]->prepared.original.directory_device;
    if (device == 0) {
        return at;
    }
    for (std::size_t i = 0; i < at; ++i) {
        if (group[i]->prepared.converted &&
            group[i]->prepared.original.directory_device == device) {
            return i;
        }
    }
    return at;
}

// How many of the group's new texts lie on the file system of entry `at`.
std::size_t pipeline_state::texts_on_file_system_of(std::size_t at) const {
    std::uint64_t device = group[at]->prepared.original.directory_device;
    if (device == 0) {
        return 1;
    }
    std::size_t texts = 0;
    for (const std::unique_ptr<file_job>& job : group) {
        if (job->prepared.converted && job->prepared.original.directory_device == device) {
            ++texts;
        }
    }
    return texts;
}

// Makes the group's new texts durable, each file system they are on by its
// own rule: one flush of the whole file system where it holds several of
// them and that flush is known to reach the disk for every file, a flush of
// each file elsewhere. Every flush comes before the first rename. Returns
// how many entries are durable: all, or those before the first whose flush
// failed. When a file system's flush fails, no file of the group counts as
// durable.
std::size_t pipeline_state::flush_group() {
    for (std::size_t i = 0; i < group.size(); ++i) {
        file_job& job = *group[i];
        job.file_system_flushed = false;
        if (!job.prepared.converted || first_on_file_system_of(i) != i ||
            texts_on_file_system_of(i) < GROUP_FLUSH_THRESHOLD) {
            continue;
        }
        switch (flush_file_system(job.prepared.original.directory)) {
            case group_flush::FLUSHED: job.file_system_flushed = true; break;
            case group_flush::FAILED: return record_flush_failure(first_conversion());
            case group_flush::UNAVAILABLE: break;
        }
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        prepared_file& file = group[i]->prepared;
        if (!file.converted) {
            continue;
        }
        if (group[first_on_file_system_of(i)]->file_system_flushed) {
            file.temporary.text.count_as_flushed();
        } else if (!file.temporary.text.finish()) {
            return record_flush_failure(i);
        }
    }
    return group.size();
}

// Renames the durable new texts of the first `end` entries in order;
// returns how many entries are done, stopping at the first that fails.
std::size_t pipeline_state::rename_group(std::size_t end, file_failure& failure) {
    for (std::size_t i = 0; i < end; ++i) {
        prepared_file& file = group[i]->prepared;
        if (!file.converted) {
            continue;
        }
        // A failure met earlier (a flush that failed at `end`) stands: only
        // a failed rename replaces it.
        file_failure renamed = put_in_place(file);
        if (renamed != file_failure::NONE) {
            failure = renamed;
            return i;
        }
        group[i]->renamed = true;
        record_replaced(file.original);
    }
    return end;
}

// Whether a rename before entry `at` was made in the same known directory:
// that directory's fsync covers both.
bool pipeline_state::directory_synced_before(std::size_t at) const {
    const original_file& original = group[at]->prepared.original;
    for (std::size_t i = 0; i < at; ++i) {
        if (group[i]->renamed &&
            directory_of(group[i]->prepared.original) == directory_of(original)) {
            return true;
        }
    }
    return false;
}

// One fsync of each directory covers every rename made in it. Returns how
// many entries are durable: those before the first in a directory whose
// fsync failed, which is the first renamed in it. Where a directory's
// identity is not known, a failure leaves none durable. It takes no memory:
// the renames are made.
std::size_t pipeline_state::sync_group_directories(std::size_t end) {
    std::size_t first_renamed = end;
    std::size_t first_failed = end;
    bool unknown_failed = false;
    int flush_error = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const original_file& original = group[i]->prepared.original;
        bool known = original.directory_inode != 0;
        if (!group[i]->renamed) {
            continue;
        }
        first_renamed = std::min(first_renamed, i);
        if ((known && directory_synced_before(i)) || sync_directory(original)) {
            continue;
        }
        flush_error = last_system_error();
        first_failed = std::min(first_failed, i);
        unknown_failed = unknown_failed || !known;
    }
    if (unknown_failed) {
        first_failed = first_renamed;
    }
    if (first_failed < end) {
        group[first_failed]->prepared.original.problem.error_number = flush_error;
    }
    return first_failed;
}

// Ends the group: its flush, its renames, its directories' fsyncs, then its
// messages and "done." lines; up to a failure, which ends the run after the
// messages of the file it struck.
void pipeline_state::commit_group() {
    if (group.empty()) {
        return;
    }
    file_failure failure = file_failure::NONE;
    std::size_t end = group.size();
    if (group_conversions > 0) {
        end = flush_group();
        if (end < group.size()) {
            failure = file_failure::CANNOT_REPLACE;
        }
        std::size_t renamed = rename_group(end, failure);
        std::size_t durable = sync_group_directories(renamed);
        if (durable < renamed) {
            failure = file_failure::CANNOT_REPLACE;
        }
        end = std::min(renamed, durable);
    }
    for (std::size_t i = 0; i < end; ++i) {
        file_job& job = *group[i];
        print_kept_messages(job);
        if (job.renamed) {
            report_converted(job.file->name, job.file->settings.target);
        }
    }
    if (end == group.size()) {
        group.clear();
        group_conversions = 0;
        group_text = 0;
        return;
    }
    std::unique_ptr<file_job> struck = std::move(group[end]);
    print_kept_messages(*struck);
    drop_job(*struck);
    for (std::size_t i = end + 1; i < group.size(); ++i) {
        drop_job(*group[i]);
    }
    group.clear();
    group_conversions = 0;
    group_text = 0;
    fail(failure, *struck);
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
            drop_job(*job);
            job.reset();
        }
    }
}

void pipeline_state::fail(file_failure failure, const file_job& job) {
    fail(failure, job.file->name, job.prepared.original.problem);
}

void pipeline_state::fail(file_failure failure, const char* name, const file_problem& problem) {
    // The workers stop at their next read or write, not at the end of
    // their files.
    cancel_reading_ahead();
    commit_group();
    print_failure(failure, name, problem);
    stop_workers();
    end_process(1);
}

file_pipeline::file_pipeline(const std::vector<planned_file>& files, std::size_t window,
                             unsigned workers)
    : state_(std::make_unique<pipeline_state>()) {
    pipeline_state& run = *state_;
    run.files = &files;
    run.window = window == 0 ? 1 : window;
    run.slots.resize(run.window);
    // A group holds at most a window of conversions, and so many checked
    // files among them.
    run.group.reserve(2 * run.window);
    if (window > 0) {
        run.start_workers(workers);
    }
    run.queue_jobs();
}

file_pipeline::~file_pipeline() {
    state_->commit_group();
    state_->stop_workers();
}

unsigned file_pipeline::workers() const {
    return static_cast<unsigned>(state_->workers.size());
}

void file_pipeline::run(void (*judge)(const check_findings& findings)) {
    pipeline_state& run = *state_;
    while (run.next < run.files->size()) {
        run.finish_turn(judge);
    }
    run.commit_group();
    run.stop_workers();
}

}  // namespace texeol
