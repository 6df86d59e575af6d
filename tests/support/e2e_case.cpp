/*
 * Runs one table case end to end: lays out its files in a new scratch directory, runs texeol
 * there, then compares the output, the exit status and the whole set of files left, so a stray or
 * lost file fails too.
 */
#include "e2e_case.h"

#include <gtest/gtest.h>

#include "run_texeol.h"
#include "texts.h"

namespace texeol_test {

void expect_case(const e2e_case& c) {
    SCOPED_TRACE(c.title);
    scratch_directory directory;
    lay_out(directory, c.files);
    run_result result = run_texeol(directory.path(), c.arguments);
    EXPECT_EQ(visible(as_printed(c.output)), visible(result.output));
    EXPECT_EQ(c.status, result.status);
    // An empty files_after means that no file may change, so it can't be used to expect an empty
    // directory.
    const file_set& expected = c.files_after.empty() ? c.files : c.files_after;
    file_set actual = snapshot(directory);
    EXPECT_EQ(expected.size(), actual.size()) << "files left: " << actual.size();
    for (const auto& [name, bytes] : expected) {
        auto found = actual.find(name);
        if (found == actual.end()) {
            ADD_FAILURE() << "missing file " << name;
        } else {
            EXPECT_EQ(visible(bytes), visible(found->second)) << "in file " << name;
        }
    }
    for (const auto& [name, bytes] : actual) {
        EXPECT_TRUE(expected.count(name)) << "unexpected file " << name << ": " << visible(bytes);
    }
}

}  // namespace texeol_test
