// Buffered binary byte streams over open files: the only way texeol reads
// and writes a file. Nothing translates CR, LF or ^Z in either direction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/lookahead/lookahead.h"
#include "platform/process/call_result.h"

namespace texeol {

// Writes reach a file in pieces of this size: a full buffer is written when
// the next byte is put, the rest when the stream is finished, so the points
// at which a full disk strikes a conversion are fixed.
constexpr std::size_t STREAM_BUFFER_SIZE = 16384;
// Reads take this much at a time: fewer calls into the system than 16 KB
// reads, which spent about 30% of a check of a large file on call overhead.
constexpr std::size_t READ_BUFFER_SIZE = 131072;
// A large file is read in place past its first read, a window of this many
// bytes mapped at a time (byte_stream.cpp says why, with the figures).
constexpr std::size_t READ_WINDOW_SIZE = 768 << 10;
constexpr int END_OF_STREAM = -1;

// How a stream that may read in place (allow_reading_in_place) reads a
// regular file: its first read copies up to `first_read` bytes into the
// stream's buffer, and when that filled them and the file holds at least a
// whole `window` more, the rest is read in place, one window mapped at a
// time; the bytes past the file's size as last seen are copied again. A
// `window` of 0 copies everything. Both are multiples of
// read_in_place_granularity().
struct read_plan {
    std::size_t first_read = READ_BUFFER_SIZE;
    std::size_t window = READ_WINDOW_SIZE;
};

// Makes every stream opened from now on read by `plan`. For the tests and
// the fuzz target, which read the same file both ways and with windows of a
// page, so that small inputs cross many windows; texeol never calls it.
void choose_read_plan(read_plan plan);
read_plan chosen_read_plan();
// The system's page size, of which windows and their offsets are multiples.
std::size_t read_in_place_granularity();

// The window of a file that a stream reads in place. Kept by the platform's
// file view functions (handles.h).
struct file_view {
    const unsigned char* bytes = nullptr;  // the window's first byte, null when none is mapped
    std::size_t length = 0;                // of the window mapped
    std::size_t window = 0;                // the length of every window but the last
    int slot = -1;                         // its entry where bus errors are looked up
};

// The spare buffers of one thread's streams: a stream that goes gives its
// buffer back for that thread's next stream, so that a tree of files does
// not map and fault in a new one for every file. A buffer may come back from
// another thread (a new text renamed by the main thread); the pool frees
// what it holds when it goes, which must be after every stream drawing on it.
class buffer_pool {
  public:
    buffer_pool() = default;
    buffer_pool(const buffer_pool&) = delete;
    buffer_pool& operator=(const buffer_pool&) = delete;
    ~buffer_pool();

    // A buffer of READ_BUFFER_SIZE bytes; throws std::bad_alloc.
    unsigned char* take();
    void give_back(unsigned char* buffer);

  private:
    static constexpr int SPARES = 4;
    std::atomic<unsigned char*> spares_[SPARES] = {};
};

// What a stream draws on besides its file: the pool its buffer comes from
// (none: a buffer of its own, freed with it) and the token that stops its
// reads and writes (none: nothing stops them).
struct stream_resources {
    buffer_pool* buffers = nullptr;
    const cancel_token* cancel = nullptr;
};

class byte_stream {
  public:
    explicit byte_stream(stream_resources resources = {}) : resources_(resources) {}
    byte_stream(const byte_stream&) = delete;
    byte_stream& operator=(const byte_stream&) = delete;
    ~byte_stream();

    // The next byte (0 to 255), or END_OF_STREAM at the end of the file or
    // after a read failure; read_failed() tells the two apart.
    int get_byte() {
        if (read_position_ < buffer_length_) {
            return bytes_[read_position_++];
        }
        return refill_and_get();
    }

    // Steps back over the byte that get_byte() has just returned, so that it
    // is read again next. Pushing back END_OF_STREAM does nothing. The byte
    // is still where it was read: a window read in place cannot be written.
    void push_back(int byte) {
        if (byte != END_OF_STREAM && read_position_ > 0) {
            --read_position_;
        }
    }

    // Appends one byte. A full buffer is written out when the next byte is
    // put. False when that write fails; the stream is then spoilt and every
    // later write and finish() fail too.
    bool put_byte(unsigned char byte) {
        if (buffer_length_ == STREAM_BUFFER_SIZE && !write_buffer()) {
            return false;
        }
        buffer_[buffer_length_++] = byte;
        return true;
    }

    // Direct access to the buffer for bulk scanning and copying.
    // The bytes not yet read: [read_cursor(), read_cursor() + unread_count()).
    const unsigned char* read_cursor() const { return bytes_ + read_position_; }
    std::size_t unread_count() const { return buffer_length_ - read_position_; }
    void skip_unread(std::size_t count) { read_position_ += count; }
    // How many bytes have been read from the start of the file: the offset
    // of the next byte.
    std::int64_t offset() const {
        return buffer_offset_ + static_cast<std::int64_t>(read_position_);
    }
    // Free room before a full buffer has to be written.
    unsigned char* write_cursor() { return buffer_ + buffer_length_; }
    std::size_t write_room() const { return STREAM_BUFFER_SIZE - buffer_length_; }
    void commit_written(std::size_t count) { buffer_length_ += count; }
    // Writes out whatever is buffered; false on failure, which spoils the
    // stream. put_byte() calls it when the buffer is full.
    bool write_buffer();

    bool is_open() const { return handle_ != NO_HANDLE; }
    bool read_failed() const { return read_failed_; }
    // The first call that failed the stream (a read, write, flush or
    // close), as it failed; done while none has.
    const call_result& failure() const { return failure_; }

    // Where the buffer of the next file attached comes from, and what stops
    // this stream's calls; set before the stream is opened.
    void use(stream_resources resources) { resources_ = resources; }
    const stream_resources& resources() const { return resources_; }

    // Lets a large regular file be read in place from the start until the
    // stream is rewound; every other stream copies what it reads.
    void allow_reading_in_place() { may_read_in_place_ = true; }
    // How many bytes the windows read in place have held since the stream
    // was opened.
    std::int64_t bytes_read_in_place() const { return bytes_read_in_place_; }

    // Whether every byte read so far is the file's own. A window read in
    // place may have lost its bytes to a file cut short under it, which then
    // read as NULs, or to a page the system could not read; the stream then
    // counts as failed, with the reason in the system's error number. A
    // stream that copies what it reads always has its bytes.
    bool confirm_bytes_read();

    // Reads from the start of the file again; false if the file cannot be
    // read again (a pipe, say).
    bool rewind();

    // Writes what is buffered and, for a stream opened durable, forces the
    // file's data to the disk. False if that or an earlier write failed.
    bool finish();
    // Hands the buffer back to its pool: a writing stream's once everything
    // put is written (nothing more is put through it, which may go on to be
    // finished and closed by another thread), a reading stream's once it is
    // closed.
    void release_buffer();
    // A stream opened durable whose data a flush of its whole file system
    // has forced to the disk: finish() and close() need not force it again.
    void count_as_flushed() { durable_ = false; }
    // finish(), then releases the file whether or not that succeeded.
    // False if any step failed.
    bool close();
    // Releases the file without writing what is buffered.
    void discard();

  private:
    friend struct stream_access;
    static constexpr std::intptr_t NO_HANDLE = -1;

    int refill_and_get();
    bool cancelled() const;
    // Keeps the first failure; later ones follow from it.
    void record_failure(const call_result& failure);
    unsigned char* take_buffer();
    void give_back_buffer();
    std::ptrdiff_t copy_next_part();
    std::ptrdiff_t map_next_window();
    void start_reading_in_place(std::int64_t next, std::size_t window);
    void stop_reading_in_place();
    void attach(std::intptr_t handle, bool writing, bool durable);

    std::intptr_t handle_ = NO_HANDLE;
    std::int64_t buffer_offset_ = 0;  // of the buffer's first byte in the file
    std::size_t read_position_ = 0;
    std::size_t buffer_length_ = 0;
    bool writing_ = false;
    bool durable_ = false;
    bool at_end_ = false;
    bool read_failed_ = false;
    bool write_failed_ = false;
    bool may_read_in_place_ = false;
    bool reading_in_place_ = false;
    std::int64_t file_size_ = 0;  // as last seen, while reading in place
    std::int64_t bytes_read_in_place_ = 0;
    unsigned char* buffer_ = nullptr;  // READ_BUFFER_SIZE bytes, made on first use
    // What get_byte() reads: the buffer, or the window read in place.
    const unsigned char* bytes_ = nullptr;
    file_view view_;
    stream_resources resources_;
    call_result failure_;
};

enum class open_result {
    OPENED,
    CANNOT_OPEN,      // missing, a directory, no permission, no free handle
    NOT_REPLACEABLE,  // opened, but no file that a conversion may put back
                      // under its name: a FIFO, a device, a symbolic link
};

// Opens a file for writing, truncating it (tests and tools only).
bool create_for_writing(const char* path, byte_stream& stream);

}  // namespace texeol
