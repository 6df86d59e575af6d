// The byte stream and the path helpers that the conversion relies on.
#include <gtest/gtest.h>

#include "e2e.h"
#include "platform/byte_stream.h"
#include "platform/process.h"
#include "platform/replacement.h"

using namespace texeol_test;

namespace {

// The platform layer's own pieces, run in this process; the Windows build's
// are tested through texeol.exe.
class platform : public testing::Test {
  protected:
    void SetUp() override {
        if (reruns_the_tables()) {
            GTEST_SKIP() << "the platform layer itself, in this process";
        }
    }
};

TEST_F(platform, reading_with_push_back_across_buffer_ends) {
    scratch_directory directory;
    std::string bytes;
    for (std::size_t i = 0; i < 3 * texeol::READ_BUFFER_SIZE + 7; ++i) {
        bytes += static_cast<char>(i * 7 % 256);
    }
    directory.write("in", bytes);
    texeol::original_file original;
    texeol::byte_stream stream;
    ASSERT_EQ(texeol::open_result::OPENED,
              texeol::open_for_checking(directory.at("in").c_str(), original, stream));
    std::string read;
    for (int byte = stream.get_byte(); byte != texeol::END_OF_STREAM; byte = stream.get_byte()) {
        read += static_cast<char>(byte);
        // Look one byte ahead everywhere, the first byte of each refill too.
        int next = stream.get_byte();
        stream.push_back(next);
    }
    EXPECT_EQ(bytes, read);
    EXPECT_FALSE(stream.read_failed());
    EXPECT_EQ(texeol::END_OF_STREAM, stream.get_byte());
    EXPECT_TRUE(stream.close());
}

TEST_F(platform, writes_reach_the_file_in_whole_buffers) {
    scratch_directory directory;
    texeol::byte_stream stream;
    ASSERT_TRUE(texeol::create_for_writing(directory.at("out").c_str(), stream));
    for (std::size_t i = 0; i < texeol::STREAM_BUFFER_SIZE; ++i) {
        ASSERT_TRUE(stream.put_byte('a'));
    }
    // A full buffer waits for the next byte before it is written.
    EXPECT_EQ("", directory.read("out"));
    ASSERT_TRUE(stream.put_byte('b'));
    EXPECT_EQ(std::string(texeol::STREAM_BUFFER_SIZE, 'a'), directory.read("out"));
    EXPECT_TRUE(stream.close());
    EXPECT_EQ(std::string(texeol::STREAM_BUFFER_SIZE, 'a') + "b", directory.read("out"));
}

TEST_F(platform, split_path) {
    texeol::path_parts parts = texeol::split_path("/usr/local/bin/texeol.exe");
    EXPECT_EQ("", parts.drive);
    EXPECT_EQ("/usr/local/bin/", parts.directory);
    EXPECT_EQ("texeol", parts.name);
    EXPECT_EQ(".exe", parts.extension);
    parts = texeol::split_path("texeol");
    EXPECT_EQ("", parts.directory);
    EXPECT_EQ("texeol", parts.name);
    EXPECT_EQ("", parts.extension);
}

}  // namespace
