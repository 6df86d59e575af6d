// The check in this process: every bulk path, and the check read in place
// a window at a time, against the byte-at-a-time check by copies.
#include <gtest/gtest.h>

#include "differential.h"
#include "support/e2e_case.h"
#include "support/run_texeol.h"
#include "support/scratch_directory.h"
#include "support/texts.h"
#include "kernels/kernels.h"

using namespace texeol_test;

namespace {

class check : public testing::Test {};

// The bulk paths over random text, every diagnostic, flag and line count
// compared with the byte-at-a-time check.
TEST_F(check, bulk_paths_agree_with_byte_at_a_time) {
    print_compared_paths();
    scratch_directory directory;
    for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
        std::string text = random_kernel_text(seed);
        std::string difference = compare_bulk_paths(text, directory.path(), {pass_kind::CHECK});
        ASSERT_EQ("", difference) << "seed " << seed;
    }
    for (const std::string& text : long_runs_of_lines()) {
        ASSERT_EQ("", compare_bulk_paths(text, directory.path(), {pass_kind::CHECK}));
    }
}

// A check that reads its file in place, a window of a page at a time, prints
// and finds what a check by copies does, across every edge between windows.
TEST_F(check, reading_in_place_agrees_with_copying) {
    scratch_directory directory;
    for (const std::string& text : window_edge_texts()) {
        ASSERT_EQ("", compare_reading_in_place(text, directory.path()));
    }
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        ASSERT_EQ("", compare_reading_in_place(random_kernel_text(seed), directory.path()))
            << "seed " << seed;
    }
    for (const std::string& text : long_runs_of_lines()) {
        ASSERT_EQ("", compare_reading_in_place(text, directory.path()));
    }
}

#if defined(TEXEOL_VECTOR_PATH)
// Every processor of the platform has its vector path (SSE2 on x86-64, NEON
// on arm64), so the comparisons above must have had it among theirs.
TEST_F(check, bulk_paths_compared_include_the_platforms_vector_path) {
    EXPECT_TRUE(texeol::can_run(texeol::bulk_path::TEXEOL_VECTOR_PATH))
        << texeol::path_name(texeol::bulk_path::TEXEOL_VECTOR_PATH);
}
#endif

}  // namespace
