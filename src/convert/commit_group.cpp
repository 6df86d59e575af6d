#include "convert/commit_group.h"

#include <algorithm>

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
    members_.reserve(room);
    replaced_.reserve(room);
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
            case group_flush::FLUSHED: one.file_system_flushed = true; break;
            case group_flush::FAILED: {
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
    }
    return end;
}

// Whether a rename of this round before member `at` was made in the same
// known directory: that directory's fsync covers both.
bool commit_group::directory_synced_before(std::size_t from, std::size_t at) const {
    const original_file& original = original_of(members_[at].file);
    for (std::size_t i = from; i < at; ++i) {
        if (members_[i].renamed &&
            directory_of(original_of(members_[i].file)) == directory_of(original)) {
            return true;
        }
    }
    return false;
}

// One fsync of each directory covers every rename of members [from, end)
// made in it. Returns how many members are durable: those before the first
// in a directory whose fsync failed, which is the first renamed in it.
// Where a directory's identity is not known, a failure leaves none of the
// round durable.
std::size_t commit_group::sync_directories(std::size_t from, std::size_t end) {
    std::size_t first_renamed = end;
    std::size_t first_failed = end;
    bool unknown_failed = false;
    call_result first_failure;
    for (std::size_t i = from; i < end; ++i) {
        const original_file& original = original_of(members_[i].file);
        bool known = original.directory_inode != 0;
        if (!members_[i].renamed) {
            continue;
        }
        first_renamed = std::min(first_renamed, i);
        if (known && directory_synced_before(from, i)) {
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
        members_[first_failed].failure = {file_failure::CANNOT_REPLACE, first_failure};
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

void commit_group::clear() {
    members_.clear();
    conversions_ = 0;
    reports_size_ = 0;
}

// Members [from, end) through flush, renames and directory fsyncs, and
// the members done reported; returns how many are done. The members before
// `from` are out of it: each is done, or failed and holds no new text.
std::size_t commit_group::commit_round(std::size_t from) {
    std::size_t end = members_.size();
    if (conversions_ > 0) {
        end = flush();
        std::size_t renamed = rename(end);
        end = std::min(renamed, sync_directories(from, renamed));
    }
    for (std::size_t i = from; i < end; ++i) {
        report(members_[i], true);
    }
    return end;
}

void commit_group::drop_new_texts_from(std::size_t at) {
    for (std::size_t i = at; i < members_.size(); ++i) {
        if (members_[i].file->converted) {
            remove_temporary_file(members_[i].file->temporary);
            members_[i].file->converted = false;
        }
    }
}

// A failure ends the group at the file it struck, unless that file's run
// keeps going: then the file's fatal error is reported in its place and the
// files after it are committed as the rest of the group, their flushes,
// renames and fsyncs tried again, so that one file's failure costs no other
// file its new text or its messages.
commit_outcome commit_group::commit() {
    replaced_.clear();
    commit_outcome outcome;
    std::size_t from = 0;
    while (from < members_.size()) {
        std::size_t end = commit_round(from);
        if (end == members_.size()) {
            break;
        }
        member& struck = members_[end];
        report(struck, false);
        if (!struck.file->settings.keep_going) {
            outcome.failed_name = struck.file->name;
            outcome.failed_settings = &struck.file->settings;
            outcome.failure = struck.failure;
            drop_new_texts_from(end);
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
    }
    clear();
    return outcome;
}

}  // namespace texeol
