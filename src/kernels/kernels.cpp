// The one table of bulk paths: for each instruction set this build holds,
// its scan kernel and its two copy kernels. A new instruction set adds its
// blocks to byte_blocks.h and one line here.
#include "kernels/kernels.h"

#include "kernels/copy_blocks.h"
#include "kernels/kernels_avx2.h"
#include "kernels/processor.h"
#include "kernels/scan_blocks.h"

namespace texeol {

namespace {

template <class blocks>
constexpr bulk_kernels kernels_over(bulk_path path, const char* name) {
    return {path, name, scan_in_blocks<blocks>, copy_dos_in_blocks<blocks>,
            copy_unix_in_blocks<blocks>};
}

// Slowest first: the fastest path the processor can run is the last one
// it can run.
const bulk_kernels KERNEL_TABLE[] = {
    {bulk_path::BYTES, "bytes", nullptr, nullptr, nullptr},
#if !defined(TEXEOL_BYTEWISE_ONLY)
    kernels_over<word_blocks>(bulk_path::WORDS, "words"),
#if defined(__x86_64__)
    kernels_over<sse2_blocks>(bulk_path::SSE2, "SSE2"),
#if defined(TEXEOL_HAVE_AVX2_KERNELS)
    {bulk_path::AVX2, "AVX2", scan_avx2, copy_dos_avx2, copy_unix_avx2},
#endif
#elif defined(__aarch64__)
    kernels_over<neon_blocks>(bulk_path::NEON, "NEON"),
#endif
#endif
};

const bulk_kernels* entry_for(bulk_path path) {
    for (const bulk_kernels& entry : KERNEL_TABLE) {
        if (entry.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

bool processor_runs(const bulk_kernels& entry) {
    return entry.path != bulk_path::AVX2 || processor_has_avx2();
}

const bulk_kernels* fastest_kernels() {
    const bulk_kernels* fastest = &KERNEL_TABLE[0];
    for (const bulk_kernels& entry : KERNEL_TABLE) {
        if (processor_runs(entry)) {
            fastest = &entry;
        }
    }
    return fastest;
}

const bulk_kernels*& current_kernels() {
    static const bulk_kernels* kernels = fastest_kernels();
    return kernels;
}

}  // namespace

const bulk_kernels& chosen_kernels() {
    return *current_kernels();
}

bulk_path chosen_bulk_path() {
    return current_kernels()->path;
}

bool can_run(bulk_path path) {
    const bulk_kernels* entry = entry_for(path);
    return entry != nullptr && processor_runs(*entry);
}

const char* path_name(bulk_path path) {
    const bulk_kernels* entry = entry_for(path);
    return entry != nullptr ? entry->name : "not in this build";
}

void choose_bulk_path(bulk_path path) {
    if (can_run(path)) {
        current_kernels() = entry_for(path);
    }
}

}  // namespace texeol
