// Read leases on the originals of conversions (Linux). Internal to
// src/platform.
//
// A read lease (fcntl(F_SETLEASE, F_RDLCK)) makes the kernel tell us the
// instant another program opens the file for writing or truncates it: it
// breaks the lease, sends this process SIGIO and holds the other program's
// open() back until the lease is given up. texeol gives it up at once, from
// the SIGIO handler, so the other program goes on without delay, and stands
// down: a lease that is no longer held means someone may have written.
//
// Why this is safe with worker threads and standard output: the handler
// only calls fcntl() (async-signal-safe) on the descriptors in a register of
// plain atomics, saves errno and is installed with SA_RESTART, so the call
// it interrupts in whichever thread receives it is made again (reads and
// writes also retry EINTR themselves). It never prints and never ends the
// process, so SIGIO's default action (to end the process) never applies
// once a lease has been taken. The handler is not what decides: every
// decisive moment asks the kernel itself (F_GETLEASE), so a SIGIO blocked
// or merged with another loses nothing but the writer's wait, which the
// next such question (or the kernel's lease-break-time) ends.
//
// A lease belongs to the open file description: the check pass and the
// conversion read the file through the one descriptor it was opened with,
// and the lease is taken through a duplicate of it that lives until the
// replacement, so closing the reading stream does not give it up.
#pragma once

#include <cstddef>

#include "platform/replace/replacement.h"

namespace texeol {

// Leases held at once: one for each file prepared ahead, one for each whose
// rename waits in a group, one prepared again in its turn, one in the main
// thread's hands, and some to spare.
constexpr int LEASE_ENTRIES = static_cast<int>(FILES_AHEAD_CAPACITY + LARGEST_GROUP) + 8;
static_assert(LEASE_ENTRIES >= static_cast<int>(FILES_AHEAD_CAPACITY + LARGEST_GROUP) + 2,
              "every file prepared ahead or waiting in a group needs a place for its lease");

enum class lease_result {
    HELD,            // taken: a writer that arrives from now on is seen
    WRITER_AT_WORK,  // refused because the file is open for writing (EAGAIN)
    NOT_THE_OWNER,   // neither the owner nor CAP_LEASE (EACCES): the checks
                     // of old alone, as for another user
    NONE_HERE,       // the file system grants no lease, or none that sees
                     // every writer (NFS, FUSE, SMB...): the checks of old
    SWITCHED_OFF,    // leases are switched off on this system
                     // (fs.leases-enable is 0): no conversion
    NOT_HAD,         // none could be had now, for want of a descriptor,
                     // memory or a place in the register, or for a reason
                     // the system gave (errno says which): no conversion
};

// Takes a read lease on the file open at `fd`, through a duplicate kept in
// `lease_descriptor`, registered at `lease_entry`. Where it is NOT_HAD,
// errno says why (ENOLCK for a full register).
lease_result take_read_lease(int fd, int& lease_descriptor, int& lease_entry);

// True while the lease is held; a lease being broken is given up here.
bool lease_held(int lease_descriptor);

// Gives the lease up and closes its descriptor; both become -1.
void give_up_lease(int& lease_descriptor, int& lease_entry);

// Gives the lease up but leaves its descriptor open: returned (-1 for
// none) for the caller to close; both become -1.
int give_up_lease_keeping_descriptor(int& lease_descriptor, int& lease_entry);

}  // namespace texeol
