// The byte stream and the path helpers that the conversion relies on.
#include <gtest/gtest.h>

#include "platform/io/byte_stream.h"
#include "platform/process/process.h"
#include "platform/replace/replacement.h"
#include "support/run_texeol.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/replace/read_lease.h"
#include "platform/replace/temporary_register.h"
#include "platform/signals/interrupts.h"
#include "platform/signals/signals.h"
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
              texeol::open_for_checking(directory.at("in").c_str(), original, stream, false, false)
                  .result);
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
    static_assert(texeol::TEMPORARY_ENTRIES >= static_cast<int>(texeol::FILES_AHEAD_CAPACITY) + 2);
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

// Which signals a thread holds back: those sent from outside a worker
// leaves to the main thread; those that may catch a temporary file half
// named are held while one is named, renamed or removed; where a lease is
// taken, its signal alone is let through. Each use is looked at in a
// thread of its own, whose mask starts empty (all blocked, for the lease).
TEST_F(platform, each_signal_is_held_where_its_handler_needs_it) {
    const struct {
        const char* name;
        int number;
        bool held_while_naming;
        bool held_by_a_worker;
        bool freed_for_leases;  // unblocked where leases are taken
    } signals[] = {
        {"SIGHUP", SIGHUP, true, true, false},     {"SIGINT", SIGINT, true, true, false},
        {"SIGQUIT", SIGQUIT, true, true, false},   {"SIGTERM", SIGTERM, true, true, false},
        {"SIGPIPE", SIGPIPE, true, false, false},  {"SIGXFSZ", SIGXFSZ, true, false, false},
        {"SIGIO", SIGIO, false, false, true},      {"SIGBUS", SIGBUS, false, false, false},
        {"SIGUSR1", SIGUSR1, false, false, false},
    };
    auto current_mask = [] {
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        return mask;
    };
    auto in_a_fresh_thread = [](auto look, bool all_blocked = false) {
        sigset_t seen;
        std::thread([&seen, &look, all_blocked] {
            sigset_t start;
            if (all_blocked) {
                sigfillset(&start);
            } else {
                sigemptyset(&start);
            }
            ::pthread_sigmask(SIG_SETMASK, &start, nullptr);
            seen = look();
        }).join();
        return seen;
    };
    sigset_t while_naming = in_a_fresh_thread([&] {
        texeol::cleanup_signals_blocked blocked;
        return current_mask();
    });
    sigset_t after_naming = in_a_fresh_thread([&] {
        { texeol::cleanup_signals_blocked blocked; }
        return current_mask();
    });
    sigset_t worker = in_a_fresh_thread([&] {
        texeol::leave_interrupts_to_the_main_thread();
        return current_mask();
    });
    sigset_t leases = in_a_fresh_thread(
        [&] {
            texeol::unblock_signals(texeol::signal_job::GIVE_UP_BROKEN_LEASES);
            return current_mask();
        },
        true);
    for (const auto& one : signals) {
        SCOPED_TRACE(one.name);
        EXPECT_EQ(one.held_while_naming, sigismember(&while_naming, one.number) == 1);
        EXPECT_EQ(0, sigismember(&after_naming, one.number)) << "still held after the guard";
        EXPECT_EQ(one.held_by_a_worker, sigismember(&worker, one.number) == 1);
        EXPECT_EQ(one.freed_for_leases, sigismember(&leases, one.number) == 0);
    }
}

// The handler that removes the temporary files stands on every signal that
// ends the run, before the first temporary file is made; one ignored at
// start stays ignored. Run in a child, whose handlers the suite never sees.
TEST_F(platform, the_cleanup_handler_stands_on_every_signal_that_ends_the_run) {
    auto install_and_look = [] {
        ::signal(SIGQUIT, SIG_IGN);
        texeol::install_cleanup_handlers();
        int status = 0;
        for (int number : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) {
            struct sigaction now;
            if (::sigaction(number, nullptr, &now) != 0 || now.sa_handler == SIG_DFL ||
                now.sa_handler == SIG_IGN ||
                (static_cast<unsigned>(now.sa_flags) & SA_RESETHAND) == 0) {
                status = number;
            }
        }
        struct sigaction quit;
        if (::sigaction(SIGQUIT, nullptr, &quit) != 0 || quit.sa_handler != SIG_IGN) {
            status = 100;
        }
        std::_Exit(status);
    };
    EXPECT_EXIT(install_and_look(), testing::ExitedWithCode(0), "");
    auto installed_on_quit = [] {
        texeol::install_cleanup_handlers();
        struct sigaction quit;
        std::_Exit(::sigaction(SIGQUIT, nullptr, &quit) == 0 && quit.sa_handler != SIG_DFL ? 0 : 1);
    };
    EXPECT_EXIT(installed_on_quit(), testing::ExitedWithCode(0), "") << "SIGQUIT is not handled";
}

// A temporary file let go without being put in place or removed gives its
// register entry back: more of them than the register holds, one after the
// other, are all made.
TEST_F(platform, a_temporary_file_let_go_gives_back_its_register_entry) {
    scratch_directory directory;
    directory.write("a.tex", "x\r\n");
    texeol::held_file held;
    ASSERT_EQ(texeol::open_result::OPENED,
              texeol::open_for_conversion(directory.at("a.tex").c_str(), held.original, held.stream,
                                          false)
                  .result);
    for (int made = 0; made < texeol::TEMPORARY_ENTRIES + 2; ++made) {
        texeol::temporary_file temporary;
        texeol::call_result created = texeol::create_temporary_file(held.original, temporary);
        ASSERT_FALSE(created.failed())
            << "temporary file " << made << ": error " << created.error_number;
    }
    EXPECT_EQ(std::vector<std::string>{"a.tex"}, directory.list());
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
                  texeol::open_for_checking(name.c_str(), original, stream, false, false).result);
        EXPECT_EQ(-1, original.lease);
    }
    texeol::original_file original;
    texeol::byte_stream stream;
    ASSERT_EQ(texeol::open_result::OPENED,
              texeol::open_for_checking(name.c_str(), original, stream, true, false).result);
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

// ---- A file cut short while it is read in place ------------------------------

// Windows of two pages after a first read of one, so that the cuts below can
// fall inside the window being read, before it, and at its end.
class reading_in_place : public platform {
  protected:
    void SetUp() override {
        platform::SetUp();
        saved_ = texeol::chosen_read_plan();
        texeol::choose_read_plan({page, 2 * page});
    }
    void TearDown() override { texeol::choose_read_plan(saved_); }

    // Writes eight pages of bytes without a NUL, different at every offset
    // a page apart, as `in` and opens them for a check that may read them in
    // place; returns them.
    std::string open_eight_pages(const scratch_directory& directory,
                                 texeol::original_file& original, texeol::byte_stream& stream) {
        std::string bytes;
        for (std::size_t i = 0; i < 8 * page; ++i) {
            bytes += static_cast<char>('a' + (i + i / page) % 26);
        }
        directory.write("in", bytes);
        EXPECT_EQ(
            texeol::open_result::OPENED,
            texeol::open_for_checking(directory.at("in").c_str(), original, stream, false, false)
                .result);
        stream.allow_reading_in_place();
        return bytes;
    }

    const std::size_t page = texeol::read_in_place_granularity();

  private:
    texeol::read_plan saved_;
};

// Read up to `read_to` with the file whole, then cut to `cut_to` (and, with
// `grown_back`, made its old size again, its lost bytes now zeros): the
// rest reads as far as the stream can vouch for it, and a window that lost
// bytes fails the read, with the reason, rather than raise a bus error or
// pass its NULs on as the file's.
TEST_F(reading_in_place, a_file_cut_short_fails_the_read_and_raises_nothing) {
    const struct {
        const char* title;
        std::size_t read_to;  // in pages, and 10 bytes more
        double cut_to;        // in pages
        bool grown_back;
        bool fails;
        int error_number;
    } cases[] = {
        {"at a page edge ahead in the window being read", 3, 4, false, true, ENODATA},
        {"in the middle of the page being read", 3, 3.5, false, true, ENODATA},
        {"at the start of the window being read", 3, 3, false, true, ENODATA},
        {"before the window being read", 3, 2, false, true, ENODATA},
        {"and grown back: its lost page could not be read", 3, 4, true, true, EIO},
        {"at the end of the window being read: the file just ends there", 3, 5, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory directory;
        texeol::original_file original;
        texeol::byte_stream stream;
        const std::string bytes = open_eight_pages(directory, original, stream);
        const std::string name = directory.at("in");
        std::string read;
        while (read.size() < c.read_to * page + 10) {
            read += static_cast<char>(stream.get_byte());
        }
        const auto cut = static_cast<off_t>(c.cut_to * static_cast<double>(page));
        ASSERT_EQ(0, ::truncate(name.c_str(), cut));
        for (int byte = stream.get_byte(); byte != texeol::END_OF_STREAM;
             byte = stream.get_byte()) {
            read += static_cast<char>(byte);
            if (c.grown_back && read.size() == 4 * page + 1) {
                ASSERT_EQ(0, ::truncate(name.c_str(), static_cast<off_t>(bytes.size())));
            }
        }
        int error_number = errno;
        EXPECT_EQ(c.fails, stream.read_failed());
        if (c.fails) {
            EXPECT_EQ(c.error_number, error_number) << std::strerror(error_number);
        }
        EXPECT_GT(stream.bytes_read_in_place(), 0);
        // What was read while the file was whole is the file's.
        std::size_t whole = std::min(read.size(), static_cast<std::size_t>(cut));
        EXPECT_EQ(bytes.substr(0, std::max(whole, c.read_to * page + 10)),
                  read.substr(0, std::max(whole, c.read_to * page + 10)));
        EXPECT_EQ(c.fails, !stream.confirm_bytes_read());
    }
}

// A NUL that a window of a file cut short reads is no byte of the file:
// asked, the stream fails rather than vouch for it.
TEST_F(reading_in_place, a_nul_past_the_end_is_not_vouched_for) {
    scratch_directory directory;
    texeol::original_file original;
    texeol::byte_stream stream;
    open_eight_pages(directory, original, stream);
    const std::string name = directory.at("in");
    for (std::size_t at = 0; at < 3 * page + 10; ++at) {
        stream.get_byte();
    }
    // The page the reading stands in, in a window mapped whole, keeps its
    // first half and reads as zeros past it, without a bus error.
    ASSERT_EQ(0, ::truncate(name.c_str(), static_cast<off_t>(3 * page + page / 2)));
    int byte = 1;
    while (byte > 0) {
        byte = stream.get_byte();
    }
    ASSERT_EQ(0, byte) << "the reading ran past the cut without meeting its zeros";
    EXPECT_EQ(static_cast<std::int64_t>(3 * page + page / 2 + 1), stream.offset());
    EXPECT_FALSE(stream.confirm_bytes_read());
    EXPECT_EQ(ENODATA, errno);
    EXPECT_TRUE(stream.read_failed());
    EXPECT_EQ(texeol::END_OF_STREAM, stream.get_byte());
}

// Every stream reading in place has a window of its own in the table the
// bus error handler looks in, and gives it back when it is closed: over a
// long run of files each is read in place, and a file cut short under one
// stream fails that stream alone while another stream's window is mapped.
TEST_F(reading_in_place, each_stream_has_its_own_window_over_a_long_run) {
    scratch_directory directory;
    for (int file = 0; file < 200; ++file) {
        texeol::original_file original;
        texeol::byte_stream stream;
        open_eight_pages(directory, original, stream);
        while (stream.get_byte() != texeol::END_OF_STREAM) {
        }
        ASSERT_GT(stream.bytes_read_in_place(), 0) << "file " << file << " was copied";
        ASSERT_FALSE(stream.read_failed());
    }
    scratch_directory cut_directory;
    scratch_directory other_directory;
    texeol::original_file original;
    texeol::byte_stream stream;
    texeol::original_file other_original;
    texeol::byte_stream other;
    open_eight_pages(cut_directory, original, stream);
    const std::string other_bytes = open_eight_pages(other_directory, other_original, other);
    // The bytes are kept, so that each is read from its window.
    std::string read;
    std::string rest;
    for (std::size_t at = 0; at < 3 * page + 10; ++at) {
        read += static_cast<char>(stream.get_byte());
        rest += static_cast<char>(other.get_byte());
    }
    ASSERT_EQ(0, ::truncate(cut_directory.at("in").c_str(), static_cast<off_t>(4 * page)));
    for (int byte = stream.get_byte(); byte != texeol::END_OF_STREAM; byte = stream.get_byte()) {
        read += static_cast<char>(byte);
    }
    EXPECT_TRUE(stream.read_failed());
    for (int byte = other.get_byte(); byte != texeol::END_OF_STREAM; byte = other.get_byte()) {
        rest += static_cast<char>(byte);
    }
    EXPECT_FALSE(other.read_failed());
    EXPECT_EQ(other_bytes, rest);
}

// A bus error that no window raised goes on to the handler that stood
// before texeol's own was put in place. Run in a process of its own (the
// test binary started again), where texeol's handler is not yet in place.
void leave_on_a_bus_error(int) {
    std::_Exit(42);
}

TEST_F(reading_in_place, a_bus_error_elsewhere_goes_to_the_handler_before) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto handler_then_bus_error = [this] {
        struct sigaction earlier = {};
        earlier.sa_handler = leave_on_a_bus_error;
        sigemptyset(&earlier.sa_mask);
        ::sigaction(SIGBUS, &earlier, nullptr);
        scratch_directory directory;
        texeol::original_file original;
        texeol::byte_stream stream;
        open_eight_pages(directory, original, stream);
        while (stream.get_byte() != texeol::END_OF_STREAM) {
        }
        if (stream.bytes_read_in_place() == 0) {
            std::_Exit(3);
        }
        ::raise(SIGBUS);
        std::_Exit(0);
    };
    EXPECT_EXIT(handler_then_bus_error(), testing::ExitedWithCode(42), "");
}

// A bus error that no window of a stream raised, a fault or a signal sent,
// still ends the process, under whatever handler was there before (the
// sanitizers' own, which exit, or the default action).
TEST_F(reading_in_place, a_bus_error_elsewhere_still_ends_the_process) {
    scratch_directory directory;
    // Reading in place once puts the handler in place.
    {
        texeol::original_file original;
        texeol::byte_stream stream;
        open_eight_pages(directory, original, stream);
        while (stream.get_byte() != texeol::END_OF_STREAM) {
        }
        ASSERT_GT(stream.bytes_read_in_place(), 0);
    }
    const std::string name = directory.at("in");
    // Killed by SIGBUS, or an exit with a failure; never SIGALRM, which
    // would mean the fault came back for ever.
    auto ended_by_the_bus_error = [](int status) {
        return WIFSIGNALED(status) ? WTERMSIG(status) == SIGBUS
                                   : WIFEXITED(status) && WEXITSTATUS(status) != 0;
    };
    auto touch_a_page_past_the_end = [&] {
        ::alarm(5);
        int fd = ::open(name.c_str(), O_RDONLY);
        auto* mapped = static_cast<volatile const char*>(
            ::mmap(nullptr, 8 * page, PROT_READ, MAP_SHARED, fd, 0));
        if (mapped == MAP_FAILED || ::truncate(name.c_str(), static_cast<off_t>(page)) != 0) {
            std::_Exit(0);
        }
        char byte = mapped[5 * page];
        std::_Exit(byte == 0 ? 0 : 3);
    };
    EXPECT_EXIT(touch_a_page_past_the_end(), ended_by_the_bus_error, "");
    EXPECT_EXIT(
        {
            ::alarm(5);
            ::raise(SIGBUS);
            std::_Exit(0);
        },
        ended_by_the_bus_error, "");
}
#endif

}  // namespace
