// The run over the files as the main thread and the workers share it: the
// window of jobs, the workers, the group the turns commit. Internal to
// src/driver: pipeline.cpp takes the turns, pipeline_workers.cpp prepares
// files ahead of them.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "convert/commit_group.h"
#include "driver/file_job.h"
#include "driver/old_text_releaser.h"
#include "driver/pipeline.h"
#include "platform/io/byte_stream.h"
#include "platform/replace/replacement.h"

namespace texeol {

// A file's reports are kept up to this size. One that draws more (a large
// file full of solo CRs, with -p) stops its worker and is prepared again in
// its turn, printing as it goes, as the run one file at a time would, so
// that memory stays bounded by the window.
constexpr std::size_t KEPT_REPORTS_LIMIT = std::size_t{64} * 1024;

struct pipeline_state {
    pipeline_state(const std::vector<planned_file>& planned, std::size_t ahead,
                   std::size_t group_room, reporter& report)
        : files(&planned),
          window(ahead == 0 ? 1 : ahead),
          group_conversions(std::max(window, group_room)),
          out(report),
          group(report, &releaser) {}

    const std::vector<planned_file>* files;
    std::size_t window;
    std::size_t group_conversions;  // a group is committed with so many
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

    // Lets go of renamed files' old texts off the main thread. Declared
    // before the group, which hands them over.
    old_text_releaser releaser;

    // The main thread's alone:
    std::size_t next = 0;  // the file whose turn comes next
    // Files finished in their turn whose reports, and renames, wait for the
    // group's commit.
    commit_group group;
    // Originals replaced, each with the first job index that cannot have
    // read it: a job queued before its rename may hold its old text. Room
    // for the group's renames is made before they begin.
    std::vector<std::pair<std::size_t, file_identity>> replaced;
    // Files whose run kept going past their fatal error.
    std::size_t files_given_up = 0;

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
    void commit(bool leave_renames_waiting = false);
    void fail_or_go_on(const step_failure& failure, const planned_file& file);
    [[noreturn]] void fail(const step_failure& failure, const planned_file& file);
    [[noreturn]] void fail(const step_failure& failure, const char* name,
                           const run_settings& settings);
    void stop_workers();
};

}  // namespace texeol
