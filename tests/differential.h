// Runs texeol's own check and transforms in this process: one pass over a
// file by a chosen bulk path, its messages captured. The differential tests
// and the fuzz target run the same input by every bulk path the machine can
// run and compare everything each one printed, found and wrote with the
// byte-at-a-time reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check/check.h"
#include "convert/fix.h"
#include "kernels/kernels.h"
#include "report/formats.h"
#include "settings/run_settings.h"

namespace texeol_test {

// Standard output sent to a file, from construction to finish().
class captured_output {
  public:
    explicit captured_output(const std::string& path);
    std::string finish();

  private:
    std::string path_;
    int saved_ = -1;
};

enum class pass_kind { CHECK, TO_DOS, TO_UNIX, FIX_TO_DOS, FIX_TO_UNIX };

// How a check reads its file: by copies alone, as the reference reads; or in
// place, a window of one page at a time after a first read of one page, so
// that a small input crosses many windows.
enum class read_kind { COPIED, IN_PLACE };

// All that one pass shows: its messages (every diagnostic reported, as
// with -p), what it found or wrote, and where its counts ended.
struct pass_outcome {
    std::string messages;
    std::string output;  // the transforms' output bytes
    int end = -1;        // the check's scan_end
    int saw_crlf = 0;
    int saw_lf = 0;
    int saw_inner_eof_mark = 0;
    std::int64_t line_number = 0;
    std::int64_t message_count = 0;
    // In the gnu format: where the current line starts, and the check's
    // first line end of each kind and its first NUL, where it places its
    // findings on the file as a whole.
    std::int64_t line_start = 0;
    std::string first_places;
    texeol::text_counts counts;  // the check's
    texeol::fix_counts fixed;    // what a fix rewrote
    bool operator==(const pass_outcome&) const = default;
};

// How a pass went that `run_pass` does not compare: whether its file was read
// in place, as far as it was.
struct pass_reading {
    std::int64_t bytes_read_in_place = 0;
};

// The counts readable in failure output.
std::string counts_text(const texeol::text_counts& counts);
std::string fixed_text(const texeol::fix_counts& counts);

// The bulk paths this build and processor can run, the reference first.
std::vector<texeol::bulk_path> runnable_paths();
// Prints the names of the paths compared, so that a test log shows which
// kernels the machine ran ("bulk paths compared: bytes words NEON").
void print_compared_paths();

// One pass over the file `input_path` by `path`, its reports in `format`,
// every diagnostic among them (as with -p); a transform writes to
// `output_path` and reports its findings (as in force mode). Leaves the
// chosen path and read plan as it found them.
pass_outcome run_pass(pass_kind kind, texeol::bulk_path path, const std::string& input_path,
                      const std::string& output_path, int append_eof_mark,
                      texeol::output_format format = texeol::FORMAT_TEXT,
                      read_kind reading = read_kind::COPIED, pass_reading* how = nullptr);

// Writes `input` into `directory` and runs each pass of `kinds` by every
// path, in the text format and in the gnu format, whose findings have
// columns. Empty when all agree with the reference, else what differed, and where.
std::string compare_bulk_paths(const std::string& input, const std::string& directory,
                               const std::vector<pass_kind>& kinds);

// Writes `input` into `directory` and checks it read in place, by the
// byte-at-a-time path and by the fastest path, in both formats: empty when
// each agrees with the reference's check by copies, else what differed. An
// input that the check reads past its first page must have been read in
// place, or the comparison would prove nothing.
std::string compare_reading_in_place(const std::string& input, const std::string& directory);

// Texts whose troublesome bytes and pairs stand at the edges of the windows
// that a check read in place by pages goes through: a CR at the end of one
// window with its LF at the start of the next, a ^Z as the last byte of a
// window, a solo CR or NUL there, and files that end at an edge or short of it.
std::vector<std::string> window_edge_texts();

// Random text from a seed, weighted towards CR, LF, ^Z and NUL, towards the
// positions around buffer boundaries and every vector width, and towards
// bytes of 0x80 and more beside the control bytes.
std::string random_kernel_text(std::uint64_t seed);

// Long runs of equal lines whose length divides every block width, so that
// the kernels' byte counters meet their line ends in the same lanes again
// and again, each run followed by a solo CR whose line number shows any
// count that wrapped.
std::vector<std::string> long_runs_of_lines();

}  // namespace texeol_test
