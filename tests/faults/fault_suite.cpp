/*
 * Builds the input texts and judges how a faulty run ended. A case first gets a reference from a
 * clean run over the same files and arguments, then passes it with the faulty run's result and its
 * before and after snapshots to the final check, which needs no expected output written by hand.
 */
#include "faults/fault_suite.h"

#include <gtest/gtest.h>

#include "support/texts.h"

namespace texeol_test {

std::string numbered_lines(std::size_t count, const char* line_end) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + line_end;
    }
    return text;
}

std::string unix_lines(std::size_t count) {
    return numbered_lines(count, "\n");
}

std::string dos_lines(std::size_t count) {
    return numbered_lines(count, "\r\n");
}

std::string dos_text_with_inner_eof_mark() {
    std::string text = dos_lines(4000);
    text.insert(text.begin() + 20000, EOF_BYTE);
    text.insert(text.begin() + 100, '\r');
    return text;
}

std::string text_read_in_place() {
    std::string text;
    for (int line = 0; text.size() < 1536 * 1024; ++line) {
        text += "line " + std::to_string(line) + (line % 1000 == 999 ? "\r.\r\n" : "\r\n");
    }
    return text;
}

reference_run run_without_faults(const file_set& files, const std::vector<std::string>& arguments) {
    scratch_directory directory;
    lay_out(directory, files);
    reference_run reference;
    reference.result = run_texeol(directory.path(), arguments);
    reference.files_after = snapshot(directory);
    return reference;
}

// The message is compared literally, so any "%s" must already be filled in.
void expect_fatal_end(const fatal_end& end, const run_result& result,
                      const reference_run& reference, const file_set& before,
                      const std::vector<std::string>& files_in_order, const file_set& after) {
    EXPECT_EQ(1, result.status);
    const std::string& output = result.output;
    bool ends_right = output.ends_with(end.message);
    EXPECT_TRUE(ends_right) << "expected the run to end in " << visible(end.message) << "\n got "
                            << visible(output);
    // A match also proves the output is at least as long as the message, so the subtraction below
    // cannot wrap.
    if (ends_right) {
        // What came before the message is what the run without faults had
        // printed up to that point.
        std::string printed = output.substr(0, output.size() - end.message.size());
        EXPECT_TRUE(reference.result.output.starts_with(printed))
            << visible(printed) << "\n is not the start of\n"
            << visible(reference.result.output);
    }
    EXPECT_EQ(before.size(), after.size()) << "files left behind";
    for (std::size_t i = 0; i < files_in_order.size(); ++i) {
        const std::string& name = files_in_order[i];
        // With end.file 1 and three files, file 0 is compared with the reference, files 1 and 2
        // with their old bytes.
        const file_set& expected = i < end.file ? reference.files_after : before;
        auto found = after.find(name);
        ASSERT_NE(after.end(), found) << name << " is gone";
        EXPECT_EQ(visible(expected.at(name)), visible(found->second))
            << name << (i < end.file ? " should be converted" : " should be untouched");
    }
}

}  // namespace texeol_test
