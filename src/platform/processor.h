// Which bulk path the check and the transforms take over buffered bytes.
// Each path is a kernel built for one instruction set; BYTES is the plain
// byte-at-a-time logic that every kernel must match exactly.
#pragma once

namespace texeol {

enum class bulk_path {
    BYTES,  // byte at a time: the reference, and no kernel at all
    WORDS,  // eight bytes at a time in a general register, on any processor
    SSE2,   // x86-64, whose every processor has SSE2
    AVX2,   // x86-64 processors that have it, chosen at run time
    NEON,   // arm64
};

// The fastest path that this build and processor can run, found on first
// use and kept for the rest of the run.
bulk_path chosen_bulk_path();

// Whether this build and processor can run `path`.
bool can_run(bulk_path path);

// Makes chosen_bulk_path() answer `path` from now on (a path this machine
// cannot run is ignored). For tests and the fuzz target, which run every
// path over the same input; the texeol binary never calls it.
void choose_bulk_path(bulk_path path);

}  // namespace texeol
