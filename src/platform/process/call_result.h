// What a step of the platform came to: done, or the call that failed with
// the system's error number, or one of texeol's own refusals. It is taken
// at the failing call and travels with the file from there, so the message
// that reports a failure gives the reason of the call that had it, whatever
// calls came after (closing, removing the temporary file, printing).
#pragma once

namespace texeol {

// Why texeol itself would not replace a file, where no call failed.
enum class refusal_kind {
    NONE,  // a call failed: see call_result::error_number
    READ_ONLY,
    SYMBOLIC_LINK,
    NOT_REGULAR,     // a directory, FIFO or device
    CHANGED,         // the name no longer holds the file as it was read
    OWNER_NOT_KEPT,  // the new file could not be given the original's owner
    // No read lease could be had where the file system grants them: for
    // want of a resource, or for the system's reason in error_number.
    NO_LEASE,
    LEASES_SWITCHED_OFF,  // the system grants no lease anywhere (Linux's
                          // fs.leases-enable is 0)
};

struct call_result {
    const char* call = nullptr;  // the call that failed, by its system name
    int error_number = 0;        // its errno (on Windows, as the C library numbers it)
    refusal_kind refusal = refusal_kind::NONE;

    bool failed() const { return call != nullptr || refusal != refusal_kind::NONE; }
};

// The call `call` has just failed: its error number, read before anything
// else can change it.
call_result failed_call(const char* call);

inline call_result failed_call(const char* call, int error_number) {
    return {call, error_number, refusal_kind::NONE};
}

inline call_result refused(refusal_kind refusal) {
    return {nullptr, 0, refusal};
}

}  // namespace texeol
