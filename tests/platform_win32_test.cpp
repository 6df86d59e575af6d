// The Windows build, run under wine: what only Windows has.
#include <gtest/gtest.h>

#include "e2e.h"

using namespace texeol_test;

namespace {

TEST(platform_win32, placeholder_runs) {
    ASSERT_TRUE(runs_windows_build());
}

}  // namespace
