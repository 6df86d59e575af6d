// The thin layer between texeol and the operating system: buffered binary
// byte streams, standard output, file replacement, path splitting and the
// end of the process. Every call into the system lives behind this header;
// files_posix.cpp and files_win32.cpp implement it, and the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace texeol {

constexpr std::size_t STREAM_BUFFER_SIZE = 16384;
constexpr int END_OF_STREAM = -1;

// The bytes that text handling turns on.
constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char EOF_MARK = 0x1A;  // ^Z, which ends a DOS file
constexpr unsigned char NUL = 0x00;

// The separator that file names are rewritten to before they are used.
#ifdef _WIN32
constexpr char DIRECTORY_SEPARATOR = '\\';
#else
constexpr char DIRECTORY_SEPARATOR = '/';
#endif

// A fully buffered binary stream over one open file. Nothing translates CR,
// LF or ^Z in either direction. Reading and writing one byte are inline and
// touch the buffer only; the system is called once per 16384 bytes.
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
    // put, so writes reach the file in 16384-byte pieces. False when that
    // write fails; the stream is then spoilt and close() reports failure.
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
    // Free room before a full buffer has to be written.
    unsigned char* write_cursor() { return buffer_ + buffer_length_; }
    std::size_t write_room() const { return STREAM_BUFFER_SIZE - buffer_length_; }
    void commit_written(std::size_t count) { buffer_length_ += count; }
    // Writes out whatever is buffered; false on failure, which spoils the
    // stream. put_byte() calls it when the buffer is full.
    bool write_buffer();

    bool is_open() const { return handle_ != NO_HANDLE; }
    bool read_failed() const { return read_failed_; }

    // Writes what is buffered (and, for a stream opened durable, forces the
    // file's data to the disk), then releases the file whether or not that
    // succeeded. False if any step failed or an earlier write had failed.
    bool close();
    // Releases the file without writing what is buffered.
    void discard();

  private:
    friend struct stream_access;
    static constexpr std::intptr_t NO_HANDLE = -1;

    int refill_and_get();

    std::intptr_t handle_ = NO_HANDLE;
    std::size_t read_position_ = 0;
    std::size_t buffer_length_ = 0;
    bool writing_ = false;
    bool durable_ = false;
    bool at_end_ = false;
    bool read_failed_ = false;
    bool write_failed_ = false;
    unsigned char buffer_[STREAM_BUFFER_SIZE];
};

enum class open_result {
    OPENED,
    CANNOT_OPEN,  // missing, a directory, no permission, no free handle
    NOT_REGULAR,  // opened, but a FIFO, device or socket (conversion only)
};

// Opens a file for checking. Directories are refused; FIFOs and devices
// are read as streams.
open_result open_for_checking(const char* path, byte_stream& stream);

// Opens a file for writing, truncating it (tests and tools only).
bool create_for_writing(const char* path, byte_stream& stream);

// What a conversion needs to know about the file it replaces, taken when the
// file is opened, before reading it can change its access time.
struct replaced_file {
    std::string path;  // the file finally named, after following links
    std::uint32_t mode = 0;
    std::int64_t owner = -1;
    std::int64_t group = -1;
    std::int64_t access_seconds = 0;
    std::int64_t access_nanoseconds = 0;
    std::int64_t modify_seconds = 0;
    std::int64_t modify_nanoseconds = 0;
};

// Opens the file to be converted and records its facts. Only regular files
// can be replaced: anything else yields NOT_REGULAR without being read.
open_result open_for_conversion(const char* path, byte_stream& stream, replaced_file& facts);

// The directory part of a path, ready to have a file name appended: with a
// trailing separator, and the current directory's own name for a bare file
// name, so that the temporary file is made next to the file it replaces.
std::string directory_for_temporary_file(const std::string& path);

// Creates a new file under a unique name in `directory` (which ends in a
// separator), appending that name to it in `temp_path`, and opens it as a
// durable output stream. Only the owner can read it until it replaces the
// original. From here until replace_with_temporary() or
// remove_temporary_file(), an interrupting signal removes the file before it
// ends the process. False if no file could be made.
bool create_temporary_file(std::string& temp_path, byte_stream& stream);

// Gives the temporary file the original's owner, group and permission bits
// (dropping the group bits where the group cannot be kept) and, when
// `keep_time_stamp`, its access and modification times. Works through the
// still-open output stream; false on failure.
bool carry_over_file_facts(byte_stream& output, const replaced_file& facts, bool keep_time_stamp);

// True when the original may be replaced: the user may write it and it has
// at least one write permission bit (a file without any is read-only to
// everyone, root included).
bool may_replace(const replaced_file& facts);

// Puts the closed temporary file in the original's place in one atomic step,
// so that the original's name always holds either the old or the new text.
// On failure the temporary file is removed. Either way it no longer needs
// removing on a signal.
bool replace_with_temporary(const std::string& temp_path, const replaced_file& facts);

// Removes the temporary file (after a failure); it no longer needs removing
// on a signal.
void remove_temporary_file(const std::string& temp_path);

// A path split as the platform's file names are built: drive, directory
// (with its trailing separator), name and extension (with its dot).
struct path_parts {
    std::string drive;
    std::string directory;
    std::string name;
    std::string extension;
};
path_parts split_path(const char* path);

// Standard output, buffered and written in the platform's text convention
// (each "\n" leaves as the platform's line end).
void write_standard_output(const char* text, std::size_t length);
// False if anything written to standard output could not be delivered.
bool flush_standard_output();

// The argument vector as the program's start-up hands it to the command
// line: on POSIX the shell has already split the command and expanded its
// wildcard patterns; on Windows the command line is split and expanded here.
// The vector lives for the rest of the run.
void receive_arguments(int& argument_count, char**& argument_vector);

// Flushes standard output and ends the process. A status of 0 becomes 1 when
// standard output could not be written, since its report was then lost.
[[noreturn]] void end_process(int status);

}  // namespace texeol
