/*
 * Keeps one bulk path for the whole run, detected on first use and replaced only by a path that
 * can_run() accepts.
 */
#include "platform/processor.h"

namespace texeol {

namespace {

// Also false when the AVX2 kernels are not built in, so x86-64 then falls back to SSE2.
bool processor_has_avx2() {
#if defined(__x86_64__) && defined(TEXEOL_HAVE_AVX2_KERNELS)
    // Also tells whether the system saves the wide registers on a switch.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bulk_path fastest_path() {
#if defined(__x86_64__)
    return processor_has_avx2() ? bulk_path::AVX2 : bulk_path::SSE2;
#elif defined(__aarch64__)
    return bulk_path::NEON;
#else
    return bulk_path::WORDS;
#endif
}

// Returns a reference so that choose_bulk_path() can overwrite the detected value.
bulk_path& current_path() {
    static bulk_path path = fastest_path();
    return path;
}

}  // namespace

bulk_path chosen_bulk_path() {
    return current_path();
}

bool can_run(bulk_path path) {
    switch (path) {
        case bulk_path::BYTES:
        case bulk_path::WORDS: return true;
#if defined(__x86_64__)
        case bulk_path::SSE2: return true;
#endif
        case bulk_path::AVX2: return processor_has_avx2();
#if defined(__aarch64__)
        case bulk_path::NEON: return true;
#endif
        // Paths whose case is compiled out land here, such as NEON on x86-64.
        default: return false;
    }
}

void choose_bulk_path(bulk_path path) {
    if (can_run(path)) {
        current_path() = path;
    }
}

}  // namespace texeol
