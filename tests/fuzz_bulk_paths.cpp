// libFuzzer target: every input through the check, both transforms and both
// fixes by each bulk path this machine can run, and through the check read in
// place by pages, compared with the byte-at-a-time reference. Any difference
// aborts with a description of it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "differential.h"

namespace {

const std::string& work_directory() {
    static const std::string directory = [] {
        char pattern[] = "/tmp/texeol-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) {
            std::abort();
        }
        return std::string(made);
    }();
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using texeol_test::pass_kind;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string difference =
        texeol_test::compare_bulk_paths(input, work_directory(),
                                        {pass_kind::CHECK, pass_kind::TO_DOS, pass_kind::TO_UNIX,
                                         pass_kind::FIX_TO_DOS, pass_kind::FIX_TO_UNIX});
    if (difference.empty()) {
        difference = texeol_test::compare_reading_in_place(input, work_directory());
    }
    if (!difference.empty()) {
        std::fprintf(stderr, "%s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
