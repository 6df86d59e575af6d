// What the files of the fault suite share. The suite runs the built texeol
// under injected system-call failures, a full disk, signals, another
// program at work, hostile file names and hostile contents; whatever
// happens, a file holds either its old bytes or exactly its converted
// bytes, and nothing else is left beside it. Each file holds one theme.
//
// Here: the classic messages a run ends in, the texts the cases convert,
// and the run without faults that a run with them is judged against.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/run_texeol.h"
#include "support/scratch_directory.h"

namespace texeol_test {

inline constexpr char EOF_BYTE = 0x1A;

// The classic fatal messages; "%s" stands for the file's name.
inline constexpr const char* OPEN_ERROR = "%s\tfile open error \n";
inline constexpr const char* READ_ERROR = "%s\tfile read error \n";
inline constexpr const char* REPLACING_ERROR = "%s\terror occurs in replacing to new file.\n";
inline constexpr const char* WRITING_ERROR = "ERROR in file writing!\n";

// "line 0", "line 1" and so on, each ended by `line_end`.
std::string numbered_lines(std::size_t count, const char* line_end);
std::string unix_lines(std::size_t count);
std::string dos_lines(std::size_t count);

// A DOS text of 42 892 bytes with a solo CR and a ^Z in the middle: read
// whole by one read, and as Unix text three buffers written, the last at
// close.
std::string dos_text_with_inner_eof_mark();

// DOS text of 1.5 MiB with a solo CR on every 1000th line: past its first
// read the check reads it in place, two windows.
std::string text_read_in_place();

// What a run looked like without faults.
struct reference_run {
    run_result result;
    file_set files_after;
};

reference_run run_without_faults(const file_set& files, const std::vector<std::string>& arguments);

// A fatal end: the message, and the index among the files in order of the
// file it struck. That file and the ones after it keep their old bytes,
// the ones before it are converted as without faults.
struct fatal_end {
    std::string message;
    std::size_t file;
};

void expect_fatal_end(const fatal_end& end, const run_result& result,
                      const reference_run& reference, const file_set& before,
                      const std::vector<std::string>& files_in_order, const file_set& after);

}  // namespace texeol_test
