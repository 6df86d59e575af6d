// The workers: threads that prepare files up to a window ahead of their
// turn, each file's reports kept in its record for the turn.
#include <new>
#include <system_error>
#include <thread>

#include "driver/file_job.h"
#include "driver/pipeline.h"
#include "driver/pipeline_state.h"
#include "platform/lookahead/lookahead.h"
#include "platform/process/process.h"
#include "platform/signals/interrupts.h"
#include "report/record.h"

namespace texeol {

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

}  // namespace texeol
