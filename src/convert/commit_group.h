// The end of files' work, a group at a time, as a transaction: begin(),
// add() each file in its turn, commit(). The commit makes every new text of
// the group durable (each file system it touches flushed by its own rule,
// all before the group's first rename), then renames them in order, then
// forces each directory renamed in to the disk once, and only then reports
// each file, in the order they were added: its kept reports, then its
// "done.". A file handled in its turn is a group of one.
//
// A group may also leave its renames waiting: where every new text of it
// was made durable by a flush of its whole file system, the next group's
// flush of that file system commits these renames to the disk too (one
// journal commit for both), and their reports and "done." lines go out
// after that flush, before the next group's renames. A file system the
// next commit does not flush is flushed then for them; where that flush
// fails, or the next group's flush of it did, none of them counts as done.
//
// From the flush to the last "done." nothing takes memory: the room is
// taken by begin(), so that a renamed file's "done." is always printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "convert/file_work.h"
#include "report/reporter.h"

namespace texeol {

// A file's identity: its device and inode.
using file_identity = std::pair<std::uint64_t, std::uint64_t>;

struct commit_outcome {
    // The file the group ended at, where a step failed: the files before it
    // are done; it and the files after it were not renamed, unless (a
    // directory that could not be forced to the disk) their renames came
    // before the failure. Null when the whole group is done.
    const char* failed_name = nullptr;
    const run_settings* failed_settings = nullptr;
    step_failure failure;
    // Files whose run keeps going (--keep-going) that failed: each was
    // reported with its fatal error in its place, and the group went on.
    std::size_t files_given_up = 0;
};

// Where a commit hands the old text of each file it renames, as soon as
// the rename is made: it has no name any more, and the close that lets go
// of it frees its blocks, which may be done on another thread than the one
// that renames the next file.
class old_text_sink {
  public:
    virtual ~old_text_sink() = default;
    // Takes the descriptor (original_file::old_text), to be let go of by
    // let_go_of_old_text().
    virtual void let_go(int old_text) = 0;
};

class commit_group {
  public:
    // Without `old_texts`, each old text is let go of with its file's work.
    explicit commit_group(reporter& out, old_text_sink* old_texts = nullptr)
        : out_(out), old_texts_(old_texts) {}

    // Opens the group with room for `room` files; the group is empty.
    void begin(std::size_t room);
    // The file in its turn: its kept reports and, when it has one, its new
    // text. The group holds it until its commit.
    void add(std::unique_ptr<file_work> file);

    bool empty() const { return members_.empty(); }
    bool full() const { return members_.size() == members_.capacity(); }
    std::size_t conversions() const { return conversions_; }
    // The bytes of reports the group keeps.
    std::size_t reports_size() const { return reports_size_; }
    // Whether a new text of the group is to replace the file `identity`.
    bool replaces(file_identity identity) const;

    // Whether renames of the last group wait for a flush: until they are
    // reported, nothing may be printed but through the group.
    bool renames_waiting() const { return !waiting_.empty(); }

    // Commits the group, which is empty and open again afterwards, after
    // the renames of the group before, which this flush covers where it can.
    // With `leave_renames_waiting`, the group's renames may wait for the
    // next commit to be made durable and reported; without, every file
    // added is reported when it returns. On a failure the files from the
    // one it struck on are dropped, their new texts removed, after that
    // file's reports; its failure is the caller's to report. A file whose
    // settings keep going is the exception: its failure is reported here,
    // in its place, and the rest of the group is committed after it (a run
    // that keeps going leaves no renames waiting).
    commit_outcome commit(bool leave_renames_waiting);

    // The originals the last commit replaced.
    const std::vector<file_identity>& replaced() const { return replaced_; }

  private:
    struct member {
        std::unique_ptr<file_work> file;
        bool renamed = false;  // its new text is in place: "done." is due
        // Its flush of its whole file system covered the group's new texts
        // there.
        bool file_system_flushed = false;
        // Its rename is on the disk without its directory's fsync: a later
        // flush of its whole file system committed it.
        bool covered = false;
        step_failure failure;
    };

    std::size_t first_conversion() const;
    std::size_t first_on_file_system_of(std::size_t at) const;
    std::size_t texts_on_file_system_of(std::size_t at) const;
    std::size_t flush();
    bool flushed_whole(std::uint64_t device) const;
    bool may_leave_renames_waiting() const;
    std::size_t rename(std::size_t end);
    bool keeps_going() const;
    static bool directory_synced_before(const std::vector<member>& group, std::size_t from,
                                        std::size_t at);
    static std::size_t sync_directories(std::vector<member>& group, std::size_t from,
                                        std::size_t end);
    bool cover_waiting(std::size_t at);
    commit_outcome commit_waiting();
    commit_outcome end_at(std::vector<member>& group, std::size_t end);
    void report(const member& one, bool done);
    void drop_new_texts(std::size_t from);
    void clear();

    reporter& out_;
    old_text_sink* old_texts_;
    std::vector<member> members_;
    // The last group's members, renamed, their directories not yet forced
    // to the disk, their reports not yet given.
    std::vector<member> waiting_;
    // The devices the commit's flush made durable whole.
    std::vector<std::uint64_t> flushed_devices_;
    // The device whose flush failed in this commit, 0 for none, and how.
    std::uint64_t failed_device_ = 0;
    call_result failed_flush_;
    std::size_t conversions_ = 0;
    std::size_t reports_size_ = 0;
    std::vector<file_identity> replaced_;
};

// The identity of a file opened.
inline file_identity identity_of(const original_file& original) {
    return {original.facts.device, original.facts.inode};
}

}  // namespace texeol
