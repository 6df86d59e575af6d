// Buffered binary byte streams over open files: the only way texeol reads
// and writes a file. Nothing translates CR, LF or ^Z in either direction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace texeol {

// Writes reach a file in pieces of this size: a full buffer is written when
// the next byte is put, the rest when the stream is finished, so the points
// at which a full disk strikes a conversion are fixed.
constexpr std::size_t STREAM_BUFFER_SIZE = 16384;
// Reads take this much at a time: fewer calls into the system than 16 KB
// reads, which spent about 30% of a check of a large file on call overhead.
constexpr std::size_t READ_BUFFER_SIZE = 131072;
constexpr int END_OF_STREAM = -1;

class byte_stream {
  public:
    byte_stream() = default;
    byte_stream(const byte_stream&) = delete;
    byte_stream& operator=(const byte_stream&) = delete;
    ~byte_stream();

    // The next byte (0 to 255), or END_OF_STREAM at the end of the file or
    // after a read failure; read_failed() tells the two apart.
    int get_byte() {
        if (read_position_ < buffer_length_) {
            return buffer_[read_position_++];
        }
        return refill_and_get();
    }

    // Steps back over the byte that get_byte() has just returned, so that it
    // is read again next. Pushing back END_OF_STREAM does nothing.
    void push_back(int byte) {
        if (byte != END_OF_STREAM && read_position_ > 0) {
            buffer_[--read_position_] = static_cast<unsigned char>(byte);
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
    const unsigned char* read_cursor() const { return buffer_ + read_position_; }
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

    // Reads from the start of the file again; false if the file cannot be
    // read again (a pipe, say).
    bool rewind();

    // Writes what is buffered and, for a stream opened durable, forces the
    // file's data to the disk. False if that or an earlier write failed.
    bool finish();
    // Hands the buffer, empty by now, back for this thread's next stream;
    // nothing more is read or put through this one, which may go on to be
    // finished and closed by another thread.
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
    unsigned char* buffer_ = nullptr;  // READ_BUFFER_SIZE bytes, made on first use
};

enum class open_result {
    OPENED,
    CANNOT_OPEN,      // missing, a directory, no permission, no free handle
    NOT_REPLACEABLE,  // opened, but no file that a conversion may put back
                      // under its name: a FIFO, a device, a symbolic link
};

// Frees the buffers this thread keeps for its next streams; a thread that
// has used streams calls it before it ends.
void release_spare_buffers();

// Opens a file for writing, truncating it (tests and tools only).
bool create_for_writing(const char* path, byte_stream& stream);

}  // namespace texeol
