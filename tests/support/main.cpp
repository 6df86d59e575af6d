// The main of every test binary: gtest's, and one word of the suite's own.
// Given --other-user-cases alone, a binary runs nothing and prints the
// gtest filter of its cases that run texeol as another user (see
// other_users.h), an empty line when it has none.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "other_users.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--other-user-cases") {
        std::printf("%s\n", texeol_test::other_user_cases_filter().c_str());
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
