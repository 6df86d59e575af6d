// The byte stream and the path helpers that the conversion relies on.
#include <gtest/gtest.h>

#include "e2e.h"
#include "platform/byte_stream.h"
#include "platform/process.h"
#include "platform/replacement.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/read_lease.h"
#include "platform/temporary_register.h"
#endif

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
              texeol::open_for_checking(directory.at("in").c_str(), original, stream, false));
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

#if !defined(_WIN32)
// The register has an entry for every temporary file that can exist at
// once, and no more are handed out than it has; a freed entry is taken
// again.
TEST_F(platform, the_temporary_register_holds_the_largest_window) {
    static_assert(texeol::TEMPORARY_ENTRIES >= static_cast<int>(texeol::LARGEST_WINDOW) + 2);
    std::vector<int> taken;
    for (int entry = texeol::claim_entry(); entry >= 0; entry = texeol::claim_entry()) {
        taken.push_back(entry);
    }
    EXPECT_EQ(static_cast<std::size_t>(texeol::TEMPORARY_ENTRIES), taken.size());
    // An entry named, then its file gone, is given back whole.
    ASSERT_TRUE(texeol::register_name(taken[0], AT_FDCWD, "texeol-000000.tmp"));
    texeol::created(taken[0], true);
    texeol::forget_name(taken[0]);
    // One whose file is left under its name on purpose is given back too.
    ASSERT_TRUE(texeol::register_name(taken[1], AT_FDCWD, "texeol-000001.tmp"));
    texeol::created(taken[1], true);
    for (int& entry : taken) {
        texeol::release_entry(entry);
        EXPECT_EQ(-1, entry);
    }
    for (int entry = texeol::claim_entry(); entry >= 0; entry = texeol::claim_entry()) {
        taken.push_back(entry);
    }
    EXPECT_EQ(static_cast<std::size_t>(2 * texeol::TEMPORARY_ENTRIES), taken.size());
    for (int& entry : taken) {
        texeol::release_entry(entry);
    }
}

// A read lease sees a writer arrive: an open for writing (here one that
// does not wait) breaks it, and it is then no longer held.
TEST_F(platform, a_read_lease_sees_a_writer_arrive) {
    scratch_directory directory;
    directory.write("a.tex", "text\n");
    int fd = ::open(directory.at("a.tex").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int lease = -1;
    int entry = -1;
    texeol::lease_result taken = texeol::take_read_lease(fd, lease, entry);
    if (taken == texeol::lease_result::NONE_HERE || taken == texeol::lease_result::NOT_THE_OWNER) {
        ::close(fd);
        GTEST_SKIP() << "no lease on " << directory.path();
    }
    ASSERT_EQ(texeol::lease_result::HELD, taken);
    EXPECT_TRUE(texeol::lease_held(lease));
    int writer = ::open(directory.at("a.tex").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(-1, writer);
    EXPECT_EQ(EWOULDBLOCK, errno);
    EXPECT_FALSE(texeol::lease_held(lease));
    // Given up, the writer goes on.
    writer = ::open(directory.at("a.tex").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0);
    // Taken again while a writer has it open: refused for the writer.
    int again = -1;
    int again_entry = -1;
    EXPECT_EQ(texeol::lease_result::WRITER_AT_WORK,
              texeol::take_read_lease(fd, again, again_entry));
    ::close(writer);
    texeol::give_up_lease(lease, entry);
    EXPECT_EQ(-1, lease);
    ::close(fd);
}

// Only a check that may lead to a conversion holds its file under a lease,
// and lets it go once no conversion is due: a tree that is only checked
// holds nothing open of its files and delays no writer.
TEST_F(platform, only_a_file_that_may_be_converted_is_leased) {
    scratch_directory directory;
    directory.write("a.tex", "text\n");
    const std::string name = directory.at("a.tex");
    {
        texeol::original_file original;
        texeol::byte_stream stream;
        ASSERT_EQ(texeol::open_result::OPENED,
                  texeol::open_for_checking(name.c_str(), original, stream, false));
        EXPECT_EQ(-1, original.lease);
    }
    texeol::original_file original;
    texeol::byte_stream stream;
    ASSERT_EQ(texeol::open_result::OPENED,
              texeol::open_for_checking(name.c_str(), original, stream, true));
    if (original.lease < 0) {
        GTEST_SKIP() << "no lease on " << directory.path();
    }
    EXPECT_TRUE(texeol::lease_held(original.lease));
    texeol::let_go_of_original(original, stream);
    EXPECT_EQ(-1, original.lease);
    // Let go, it no longer holds a writer back.
    int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0);
    ::close(writer);
}

// The lease register hands out its places and no more: a lease beyond them
// is not taken, rather than one taking another's place, whose break the
// handler would then never give up; and it is not had, so that the file is
// not converted without it.
TEST_F(platform, a_lease_beyond_the_register_is_not_taken) {
    scratch_directory directory;
    directory.write("a.tex", "text\n");
    std::vector<int> opened;
    std::vector<int> leases;
    std::vector<int> entries;
    std::vector<texeol::lease_result> results;
    for (int at = 0; at <= texeol::LEASE_ENTRIES; ++at) {
        opened.push_back(::open(directory.at("a.tex").c_str(), O_RDONLY));
        leases.push_back(-1);
        entries.push_back(-1);
        results.push_back(texeol::take_read_lease(opened.back(), leases.back(), entries.back()));
    }
    for (std::size_t at = 0; at < opened.size(); ++at) {
        texeol::give_up_lease(leases[at], entries[at]);
        ::close(opened[at]);
    }
    if (results.front() != texeol::lease_result::HELD) {
        GTEST_SKIP() << "no lease on " << directory.path();
    }
    EXPECT_EQ(texeol::LEASE_ENTRIES,
              std::count(results.begin(), results.end(), texeol::lease_result::HELD));
    EXPECT_TRUE(results.back() == texeol::lease_result::NOT_HAD)
        << "the lease beyond the register took another's place, or was not needed";
}

// A run holds leases a window's worth at a time, over any number of files:
// each place given back is taken again, three times over the register's
// size, every lease held until it is given up and none in a place another
// holds.
TEST_F(platform, the_lease_register_is_reused_past_its_size) {
    scratch_directory directory;
    directory.write("a.tex", "text\n");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto count = static_cast<std::size_t>(texeol::LEASE_ENTRIES);
        std::vector<int> opened;
        std::vector<int> leases(count, -1);
        std::vector<int> entries(count, -1);
        for (std::size_t at = 0; at < count; ++at) {
            opened.push_back(::open(directory.at("a.tex").c_str(), O_RDONLY));
            texeol::lease_result taken =
                texeol::take_read_lease(opened.back(), leases[at], entries[at]);
            if (round == 0 && at == 0 && taken != texeol::lease_result::HELD) {
                ::close(opened.back());
                GTEST_SKIP() << "no lease on " << directory.path();
            }
            EXPECT_TRUE(taken == texeol::lease_result::HELD) << "lease " << at;
        }
        std::vector<int> places = entries;
        std::sort(places.begin(), places.end());
        EXPECT_TRUE(std::adjacent_find(places.begin(), places.end()) == places.end())
            << "two leases in one place";
        for (std::size_t at = 0; at < count; ++at) {
            EXPECT_TRUE(leases[at] >= 0 && texeol::lease_held(leases[at])) << "lease " << at;
            texeol::give_up_lease(leases[at], entries[at]);
            ::close(opened[at]);
        }
    }
}
#endif

}  // namespace
