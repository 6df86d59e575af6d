#include "convert/commit_group.h"

#include <algorithm>
#include <utility>

#include "convert/convert.h"
#include "platform/durability/durability.h"

namespace texeol {

namespace {

// From this many new texts on one file system, one flush of the file system
// is cheaper than a flush of each. Measured with files of 20 KB (medians of
// 31): on a journaled ext4 image one fdatasync took 2.4 ms and one syncfs
// 3.3 ms, two fdatasyncs 5.6 ms and a syncfs after two 4.0 ms; on XFS 2.5
// against 2.8, then 3.7 against 2.9. A lone file keeps its own flush, which
// waits for nobody else's data.
constexpr std::size_t GROUP_FLUSH_THRESHOLD = 2;

file_identity directory_of(const original_file& original) {
    return {original.directory_device, original.directory_inode};
}

const original_file& original_of(const std::unique_ptr<file_work>& file) {
    return file->held.original;
}

}  // namespace

void commit_group::begin(std::size_t room) {
    clear();
    waiting_.clear();
    members_.reserve(room);
    waiting_.reserve(room);
    replaced_.reserve(room);
    // A device for each file system of the group and of the group before.
    flushed_devices_.reserve(2 * room);
}

void commit_group::add(std::unique_ptr<file_work> file) {
    conversions_ += file->converted ? 1 : 0;
    reports_size_ += file->reports ? file->reports->size() : 0;
    member added;
    added.file = std::move(file);
    members_.push_back(std::move(added));
}

bool commit_group::replaces(file_identity identity) const {
    return std::any_of(members_.begin(), members_.end(), [identity](const member& waiting) {
        return waiting.file->converted && identity_of(original_of(waiting.file)) == identity;
    });
}

std::size_t commit_group::first_conversion() const {
    std::size_t i = 0;
    while (i < members_.size() && !members_[i].file->converted) {
        ++i;
    }
    return i;
}

// The first conversion of the group on the file system of member `at`'s
// directory (`at` itself when it is the first): that member's flush covers
// them all. A directory whose device is not known shares no flush.
std::size_t commit_group::first_on_file_system_of(std::size_t at) const {
    std::uint64_t device = original_of(members_[at].file).directory_device;
    if (device == 0) {
        return at;
    }
    for (std::size_t i = 0; i < at; ++i) {
        if (members_[i].file->converted &&
            original_of(members_[i].file).directory_device == device) {
            return i;
        }
    }
    return at;
}

// How many of the group's new texts lie on the file system of member `at`.
std::size_t commit_group::texts_on_file_system_of(std::size_t at) const {
    std::uint64_t device = original_of(members_[at].file).directory_device;
    if (device == 0) {
        return 1;
    }
    return static_cast<std::size_t>(
        std::count_if(members_.begin(), members_.end(), [device](const member& other) {
            return other.file->converted && original_of(other.file).directory_device == device;
        }));
}

// Makes the group's new texts durable, each file system they are on by its
// own rule: one flush of the whole file system where it holds several of
// them and that flush is known to reach the disk for every file, a flush of
// each file elsewhere. Every flush comes before the first rename. Returns
// how many members are durable: all, or those before the first whose flush
// failed. When a file system's flush fails, no file of the group counts as
// durable.
std::size_t commit_group::flush() {
    for (std::size_t i = 0; i < members_.size(); ++i) {
        member& one = members_[i];
        one.file_system_flushed = false;
        if (!one.file->converted || first_on_file_system_of(i) != i ||
            texts_on_file_system_of(i) < GROUP_FLUSH_THRESHOLD) {
            continue;
        }
        file_system_flush flushed = flush_file_system(original_of(one.file).directory);
        switch (flushed.state) {
            case group_flush::FLUSHED:
                one.file_system_flushed = true;
                if (flushed.commits_renames) {
                    flushed_devices_.push_back(original_of(one.file).directory_device);
                }
                break;
            case group_flush::FAILED: {
                failed_device_ = original_of(one.file).directory_device;
                failed_flush_ = flushed.failure;
                std::size_t first = first_conversion();
                members_[first].failure = {file_failure::CANNOT_REPLACE, flushed.failure};
                return first;
            }
            case group_flush::UNAVAILABLE: break;
        }
    }
    for (std::size_t i = 0; i < members_.size(); ++i) {
        file_work& file = *members_[i].file;
        if (!file.converted) {
            continue;
        }
        if (members_[first_on_file_system_of(i)].file_system_flushed) {
            file.temporary.text.count_as_flushed();
        } else if (!file.temporary.text.finish()) {
            members_[i].failure = {file_failure::CANNOT_REPLACE, file.temporary.text.failure()};
            return i;
        }
    }
    return members_.size();
}

// Whether this commit flushed `device` whole, committing the renames made
// there before it too.
bool commit_group::flushed_whole(std::uint64_t device) const {
    return device != 0 && std::find(flushed_devices_.begin(), flushed_devices_.end(), device) !=
                              flushed_devices_.end();
}

// Whether every new text of the group was made durable by a flush of its
// whole file system: the next flush of that file system then commits
// their renames too. A text flushed on its own lies where that is not
// known to hold, and its rename needs its directory's fsync.
bool commit_group::may_leave_renames_waiting() const {
    return std::all_of(members_.begin(), members_.end(), [this](const member& one) {
        return !one.file->converted || flushed_whole(original_of(one.file).directory_device);
    });
}

// Renames the durable new texts of the first `end` members in order;
// returns how many members are done, stopping at the first that fails.
std::size_t commit_group::rename(std::size_t end) {
    for (std::size_t i = 0; i < end; ++i) {
        file_work& file = *members_[i].file;
        if (!file.converted) {
            continue;
        }
        file.converted = false;
        step_failure renamed =
            put_in_place(file.held.original, file.temporary, file.settings.allow_chown);
        if (renamed.failed()) {
            members_[i].failure = renamed;
            return i;
        }
        members_[i].renamed = true;
        replaced_.push_back(identity_of(file.held.original));
        if (old_texts_ != nullptr && file.held.original.old_text >= 0) {
            old_texts_->let_go(std::exchange(file.held.original.old_text, -1));
        }
    }
    return end;
}

// Whether a rename of this round before member `at` was made in the same
// known directory: that directory's fsync covers both.
bool commit_group::directory_synced_before(const std::vector<member>& group, std::size_t from,
                                           std::size_t at) {
    const original_file& original = original_of(group[at].file);
    for (std::size_t i = from; i < at; ++i) {
        if (group[i].renamed && !group[i].covered &&
            directory_of(original_of(group[i].file)) == directory_of(original)) {
            return true;
        }
    }
    return false;
}

// One fsync of each directory covers every rename of members [from, end)
// made in it; a rename a flush of its whole file system covered needs
// none. Returns how many members of `group` are durable: those before the
// first in a directory whose fsync failed, which is the first renamed in
// it. Where a directory's identity is not known, a failure leaves none of
// the round durable that needed a directory's fsync.
std::size_t commit_group::sync_directories(std::vector<member>& group, std::size_t from,
                                           std::size_t end) {
    std::size_t first_renamed = end;
    std::size_t first_failed = end;
    bool unknown_failed = false;
    call_result first_failure;
    for (std::size_t i = from; i < end; ++i) {
        const original_file& original = original_of(group[i].file);
        bool known = original.directory_inode != 0;
        if (!group[i].renamed || group[i].covered) {
            continue;
        }
        first_renamed = std::min(first_renamed, i);
        if (known && directory_synced_before(group, from, i)) {
            continue;
        }
        call_result synced = sync_directory(original);
        if (!synced.failed()) {
            continue;
        }
        if (!first_failure.failed()) {
            first_failure = synced;
        }
        first_failed = std::min(first_failed, i);
        unknown_failed = unknown_failed || !known;
    }
    if (unknown_failed) {
        first_failed = first_renamed;
    }
    if (first_failed < end) {
        group[first_failed].failure = {file_failure::CANNOT_REPLACE, first_failure};
    }
    return first_failed;
}

// A member's reports, then, when it is `done`, its "done." (or its fix's
// report).
void commit_group::report(const member& one, bool done) {
    const file_work& file = *one.file;
    if (file.reports) {
        file.reports->replay(out_);
    }
    if (done && one.renamed) {
        file_context context{file.name, file.settings, {}, out_};
        if (file.settings.fixes) {
            out_.fixed(context, file.fixed.target, file.fixed.counts);
        } else {
            out_.converted(context);
        }
    }
}

void commit_group::drop_new_texts(std::size_t from) {
    for (std::size_t i = from; i < members_.size(); ++i) {
        if (members_[i].file->converted) {
            remove_temporary_file(members_[i].file->temporary);
            members_[i].file->converted = false;
        }
    }
}

// Whether the group's files keep going past a fatal error (--keep-going,
// the run's for every file).
bool commit_group::keeps_going() const {
    return std::any_of(members_.begin(), members_.end(),
                       [](const member& one) { return one.file->settings.keep_going; });
}

void commit_group::clear() {
    members_.clear();
    conversions_ = 0;
    reports_size_ = 0;
}

// Reports the first `end` members of `group` as done; from a failure there,
// the struck member's reports and its failure for the caller.
commit_outcome commit_group::end_at(std::vector<member>& group, std::size_t end) {
    for (std::size_t i = 0; i < end; ++i) {
        report(group[i], true);
    }
    if (end == group.size()) {
        return {};
    }
    member& struck = group[end];
    report(struck, false);
    return {struck.file->name, &struck.file->settings, struck.failure};
}

// Makes the waiting member `at`'s rename durable by a flush of its whole
// file system where this commit made none there: as cheap as its
// directory's fsync, and a file system that has failed (or been shut down)
// says so to a flush of it, where a directory's fsync may find nothing
// left to force and succeed. False when the file system's flush failed,
// this commit's or this one: the member's rename is not known to be on the
// disk.
bool commit_group::cover_waiting(std::size_t at) {
    member& one = waiting_[at];
    const original_file& original = original_of(one.file);
    std::uint64_t device = original.directory_device;
    if (device != 0 && device == failed_device_) {
        one.failure = {file_failure::CANNOT_REPLACE, failed_flush_};
        return false;
    }
    if (!flushed_whole(device)) {
        file_system_flush flushed = flush_file_system(original.directory);
        if (flushed.state == group_flush::FAILED) {
            failed_device_ = device;
            failed_flush_ = flushed.failure;
            one.failure = {file_failure::CANNOT_REPLACE, flushed.failure};
            return false;
        }
        if (flushed.state == group_flush::FLUSHED && flushed.commits_renames && device != 0) {
            flushed_devices_.push_back(device);
        }
    }
    // Where no flush of the whole file system could be had after all, its
    // directory's fsync commits it.
    one.covered = flushed_whole(device);
    return true;
}

// The renames the last group left waiting, made durable (by this commit's
// flush where it covered their file system, by one now elsewhere) and
// reported; up to the first whose file system's flush failed.
commit_outcome commit_group::commit_waiting() {
    if (waiting_.empty()) {
        return {};
    }
    std::size_t end = 0;
    while (end < waiting_.size() && cover_waiting(end)) {
        ++end;
    }
    commit_outcome outcome = end_at(waiting_, std::min(end, sync_directories(waiting_, 0, end)));
    waiting_.clear();
    return outcome;
}

// A failure ends the group at the file it struck, unless that file's run
// keeps going: then the file's fatal error is reported in its place and the
// files after it are committed as the rest of the group, their flushes,
// renames and fsyncs tried again, so that one file's failure costs no other
// file its new text or its messages. Renames wait for the next group only
// where no file keeps going, whose failure would have to be reported in
// its place.
commit_outcome commit_group::commit(bool leave_renames_waiting) {
    replaced_.clear();
    flushed_devices_.clear();
    failed_device_ = 0;
    std::size_t end = members_.size();
    if (conversions_ > 0) {
        end = flush();
    }
    commit_outcome earlier = commit_waiting();
    if (earlier.failed_name != nullptr) {
        // None of this group is renamed yet: it goes as it is.
        drop_new_texts(0);
        clear();
        return earlier;
    }
    commit_outcome outcome;
    std::size_t from = 0;
    for (;;) {
        if (conversions_ > 0) {
            bool waits = leave_renames_waiting && !keeps_going() && end == members_.size() &&
                         may_leave_renames_waiting();
            std::size_t renamed = rename(end);
            if (waits && renamed == members_.size()) {
                std::swap(members_, waiting_);
                clear();
                return {};
            }
            end = std::min(renamed, sync_directories(members_, from, renamed));
        }
        for (std::size_t i = from; i < end; ++i) {
            report(members_[i], true);
        }
        if (end == members_.size()) {
            break;
        }
        member& struck = members_[end];
        report(struck, false);
        if (!struck.file->settings.keep_going) {
            outcome.failed_name = struck.file->name;
            outcome.failed_settings = &struck.file->settings;
            outcome.failure = struck.failure;
            drop_new_texts(end);
            break;
        }
        out_.fatal(file_context{struck.file->name, struck.file->settings, {}, out_},
                   struck.failure);
        ++outcome.files_given_up;
        if (struck.file->converted) {
            remove_temporary_file(struck.file->temporary);
            struck.file->converted = false;
        }
        from = end + 1;
        end = conversions_ > 0 ? flush() : members_.size();
    }
    clear();
    return outcome;
}

}  // namespace texeol
