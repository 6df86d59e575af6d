// Putting the new text in the original's place (POSIX): the exchange of the
// two names where the file system has one, the look at what came out and
// the swap back, or a plain rename; then the directory made durable.
#include <fcntl.h>
#include <stdio.h>  // renameat2, with _GNU_SOURCE
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/io/handles.h"
#include "platform/replace/read_lease.h"
#include "platform/replace/replace_posix.h"
#include "platform/replace/replacement.h"
#include "platform/replace/temporary_register.h"
#include "platform/signals/signals.h"

namespace texeol {

namespace {

enum class exchange_result { EXCHANGED, NOT_SUPPORTED, FAILED };

// Swaps the two names in one step, where the file system can.
exchange_result exchange_names(int directory, const char* one, const char* other) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (::renameat2(directory, one, directory, other, RENAME_EXCHANGE) == 0) {
        return exchange_result::EXCHANGED;
    }
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
               ? exchange_result::NOT_SUPPORTED
               : exchange_result::FAILED;
#else
    (void)directory;
    (void)one;
    (void)other;
    errno = ENOSYS;
    return exchange_result::NOT_SUPPORTED;
#endif
}

// The original still holds the ACL and attributes that were carried over
// to its new text: a change of them moves only the change time, which the
// exchange moves too. Read through the original's own descriptor, which is
// the file that came out of the name once that is seen to be the same.
bool holds_what_was_carried_over(const original_file& original) {
#if defined(__linux__)
    int fd = original.lease >= 0 ? original.lease : original.kept_descriptor;
    std::vector<carried_attribute> now;
    return fd >= 0 && !read_carried_attributes(fd, now).failed() && now == original.attributes;
#else
    (void)original;
    return true;
#endif
}

// After the exchange the temporary name holds what came out of the
// original's: it must be the very file that was opened, unchanged, its
// lease unbroken.
bool came_out_as_opened(const original_file& original, const temporary_file& temporary) {
    struct stat status;
    return ::fstatat(static_cast<int>(original.directory), temporary.name.c_str(), &status,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           holds_as_opened(status, original.facts, true) && no_writer_came(original) &&
           holds_what_was_carried_over(original);
}

// True when `name` in the directory is the very file `status` describes.
bool name_holds(int directory, const char* name, const struct stat& status) {
    struct stat now;
    return ::fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
           now.st_dev == status.st_dev && now.st_ino == status.st_ino;
}

// After an exchange, puts what came out of the name back under it, but
// only while the name still holds the new text (`new_text`): a newer save
// by rename since the exchange stays at the name. The temporary name is
// left to be removed only when it is seen to hold the new text; whatever
// else it holds stays beside the name: what came out at the exchange, when
// nothing was swapped or the swap back failed, or a save by rename made
// between the look at the name and the swap back.
void swap_back(const original_file& original, temporary_file& temporary,
               const struct stat& new_text) {
    int directory = static_cast<int>(original.directory);
    if (name_holds(directory, original.entry.c_str(), new_text)) {
        exchange_names(directory, temporary.name.c_str(), original.entry.c_str());
    }
    if (!name_holds(directory, temporary.name.c_str(), new_text)) {
        keep_beside(temporary);
    }
}

// The exchange, the inspection of what came out and, when it is not the
// file as opened, the swap back. True when the new text (`new_text`)
// stands under the name and the old text under the temporary one.
// `result` says why not: NOT_SUPPORTED where the file system has no
// exchange (nothing was done), FAILED when the exchange failed or a change
// was seen, which `failure` names.
bool exchange_and_inspect(const original_file& original, temporary_file& temporary,
                          const struct stat& new_text, exchange_result& result,
                          call_result& failure) {
    int directory = static_cast<int>(original.directory);
    result = exchange_names(directory, temporary.name.c_str(), original.entry.c_str());
    if (result == exchange_result::FAILED) {
        failure = failed_call("renameat2");
    }
    if (result != exchange_result::EXCHANGED) {
        return false;
    }
    if (came_out_as_opened(original, temporary)) {
        return true;
    }
    failure = refused(refusal_kind::CHANGED);
    swap_back(original, temporary, new_text);
    result = exchange_result::FAILED;
    return false;
}

// The new text is in place and the old one has no name: the lease is
// given up now, but the old text's last descriptor is kept for later. The
// close that lets go of it frees its blocks, and on a journaled ext4 image
// that cost about what the exchange did (a fifth of the committing
// thread's time over 2,000 files of 20 KB); it may be made on another
// thread.
void keep_old_text_for_later(original_file& original) {
    int kept = give_up_lease_keeping_descriptor(original.lease, original.lease_entry);
    if (kept < 0) {
        kept = original.kept_descriptor;
        original.kept_descriptor = -1;
    }
    close_kept_descriptor(original);
    original.old_text = kept;
}

}  // namespace

call_result replace_original(original_file& original, temporary_file& temporary) {
    call_result failure;
    {
        cleanup_signals_blocked blocked;
        int directory = static_cast<int>(original.directory);
        // The last look before the exchange: no writer came, and the name
        // holds the file as it was opened.
        failure = unchanged_since_opened(original);
#if defined(O_TMPFILE)
        // An unnamed file is named only now, the instant before it takes
        // the original's place.
        if (!failure.failed() && temporary.name.empty()) {
            failure = give_name(temporary);
        }
#endif
        // The new text's own file, which a swap back must find at the name.
        struct stat new_text = {};
        if (!failure.failed() && ::fstat(descriptor_of(temporary.text), &new_text) != 0) {
            failure = failed_call("fstat");
        }
        if (!temporary.text.close() && !failure.failed()) {
            failure = temporary.text.failure();
        }
        bool replaced = false;
        exchange_result exchanged = exchange_result::FAILED;
        if (!failure.failed() &&
            exchange_and_inspect(original, temporary, new_text, exchanged, failure)) {
            // The old text, now under the temporary name, goes. Should that
            // fail, the old text goes back under its name and the new text
            // is removed, as on any refusal.
            replaced = ::unlinkat(directory, temporary.name.c_str(), 0) == 0;
            if (replaced) {
                forget_name(temporary.registration);
            } else {
                failure = failed_call("unlinkat");
                swap_back(original, temporary, new_text);
            }
        } else if (!failure.failed() && exchanged == exchange_result::NOT_SUPPORTED) {
            // No exchange on this file system: the name was inspected just
            // before, and a plain rename puts the new text in place.
            failure = unchanged_since_opened(original);
            if (!failure.failed() && ::renameat(directory, temporary.name.c_str(), directory,
                                                original.entry.c_str()) != 0) {
                failure = failed_call("renameat");
            }
            replaced = !failure.failed();
            if (replaced) {
                forget_name(temporary.registration);
            }
        }
        if (!replaced) {
            remove_named(temporary);
        }
        release_entry(temporary.registration);
        if (replaced) {
            keep_old_text_for_later(original);
        }
    }
    give_up_lease(original.lease, original.lease_entry);
    close_kept_descriptor(original);
    temporary.text.discard();
    temporary.name.clear();
    return failure;
}

void let_go_of_old_text(int old_text) {
    if (old_text >= 0) {
        ::close(old_text);
    }
}

call_result sync_directory(const original_file& original) {
    if (original.directory < 0 || sync_handle(original.directory)) {
        return {};
    }
    return failed_call("fsync");
}

}  // namespace texeol
