/*
 * Runs one input through a check, a conversion or a fix by a chosen bulk path and holds what came
 * out against the byte-at-a-time result. Each pass goes through run_pass, which selects the path
 * and read plan, opens the input, scans it or hands it to run_transform, and gathers the results
 * in a pass_outcome. The comparing functions write the input to a directory, repeat run_pass over
 * it and return an empty string or the first disagreement. The path and plan are settings that
 * outlive a call, so run_pass puts the previous ones back before it returns. The remaining
 * functions build inputs that put line ends, ^Z and NUL where block and window code is most easily
 * wrong.
 */
#include "differential.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "check/check.h"
#include "convert/convert.h"
#include "platform/process/process.h"
#include "platform/replace/replacement.h"
#include "support/scratch_directory.h"
#include "support/texts.h"

namespace texeol_test {

using texeol::bulk_path;

namespace {

// Opens in binary mode and appends by count, so CR LF pairs and NUL bytes arrive unchanged. A file
// that cannot be opened reads as an empty string, the same as an empty file.
std::string read_whole(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char part[4096];
        for (std::size_t n; (n = std::fread(part, 1, sizeof part, file)) > 0;) {
            text.append(part, n);
        }
        std::fclose(file);
    }
    return text;
}

}  // namespace

// Both stdio's buffer and texeol's own are emptied first, so that text written before the capture
// goes to the old standard output and not into the file. The duplicate kept in saved_ is what
// finish() restores from.
captured_output::captured_output(const std::string& path) : path_(path) {
    std::fflush(stdout);
    texeol::flush_standard_output();
    saved_ = ::dup(STDOUT_FILENO);
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
}

// Call this once per capture, since it closes saved_. The flush must come before the descriptor is
// switched back, or texeol's last buffered bytes would go to the real standard output and be
// absent from the returned text.
std::string captured_output::finish() {
    texeol::flush_standard_output();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    return read_whole(path_);
}

namespace {

// Only the two fixes fill outcome.fixed; the conversions leave its counts as they were. run_pass
// handles CHECK itself and does not call this for it.
void run_transform(pass_kind kind, texeol::file_context& file, texeol::byte_stream& input,
                   const std::string& output_path, pass_outcome& outcome) {
    texeol::byte_stream output;
    texeol::create_for_writing(output_path.c_str(), output);
    switch (kind) {
        case pass_kind::TO_DOS: texeol::convert_to_dos(file, input, output); break;
        case pass_kind::TO_UNIX: texeol::convert_to_unix(file, input, output); break;
        case pass_kind::FIX_TO_DOS:
            texeol::fix_text(input, output, texeol::CONVENTION_DOS, outcome.fixed);
            break;
        case pass_kind::FIX_TO_UNIX:
            texeol::fix_text(input, output, texeol::CONVENTION_UNIX, outcome.fixed);
            break;
        case pass_kind::CHECK: break;
    }
    // The stream is closed before the file is read back by its path, so that the comparison sees
    // the finished output.
    output.close();
    outcome.output = read_whole(output_path);
}

const char* kind_name(pass_kind kind) {
    switch (kind) {
        case pass_kind::CHECK: return "check";
        case pass_kind::TO_DOS: return "to DOS";
        case pass_kind::TO_UNIX: return "to Unix";
        case pass_kind::FIX_TO_DOS: return "fix to DOS";
        case pass_kind::FIX_TO_UNIX: return "fix to Unix";
    }
    return "?";
}

bool is_fix(pass_kind kind) {
    return kind == pass_kind::FIX_TO_DOS || kind == pass_kind::FIX_TO_UNIX;
}

// Where two texts first differ, and a few bytes of each from just before it.
std::string first_difference(const char* what, const std::string& bulk,
                             const std::string& reference) {
    // When one text is a prefix of the other, the loop stops at the shorter length, and that
    // counts as the difference. For "ab\n" against "ab\r\n" it stops at 2.
    std::size_t at = 0;
    while (at < bulk.size() && at < reference.size() && bulk[at] == reference[at]) {
        ++at;
    }
    if (at == bulk.size() && at == reference.size()) {
        return "";
    }
    // Shows up to 40 bytes before the difference and 40 from it on: at 100 the excerpt covers
    // bytes 60 to 139. Since `from` never exceeds `at`, it lies within both texts and substr
    // cannot throw.
    std::size_t from = at < 40 ? 0 : at - 40;
    return std::string(what) + " differ at byte " + std::to_string(at) +
           ":\n  bulk:      " + visible(bulk.substr(from, 80)) +
           "\n  reference: " + visible(reference.substr(from, 80)) + "\n";
}

}  // namespace

std::string counts_text(const texeol::text_counts& counts) {
    return "crlf " + std::to_string(counts.crlf) + " lf " + std::to_string(counts.lf) + " cr " +
           std::to_string(counts.cr) + " inner_eof " + std::to_string(counts.inner_eof) +
           " final_eof " + std::to_string(counts.final_eof);
}

std::string fixed_text(const texeol::fix_counts& counts) {
    return "crlf>lf " + std::to_string(counts.crlf_made_lf) + " lf>crlf " +
           std::to_string(counts.lf_made_crlf) + " cr " +
           std::to_string(counts.lone_cr_made_line_end) + " ^Z>^^Z " +
           std::to_string(counts.inner_eof_made_caret) + " final ^Z dropped " +
           std::to_string(counts.final_eof_dropped);
}

namespace {

// The flags print as three values side by side, for CR LF, LF and inner ^Z in that order. Messages
// and output appear only where they differ, because first_difference returns nothing for equal
// texts.
std::string describe(const pass_outcome& bulk, const pass_outcome& reference) {
    auto counts = [](const pass_outcome& o) {
        return "end " + std::to_string(o.end) + ", flags " + std::to_string(o.saw_crlf) +
               std::to_string(o.saw_lf) + std::to_string(o.saw_inner_eof_mark) + ", line " +
               std::to_string(o.line_number) + ", messages " + std::to_string(o.message_count) +
               ", line start " + std::to_string(o.line_start) + ", first places " + o.first_places +
               ", counts " + counts_text(o.counts) + ", fixed " + fixed_text(o.fixed);
    };
    return "  bulk:      " + counts(bulk) + "\n  reference: " + counts(reference) + "\n" +
           first_difference("messages", bulk.messages, reference.messages) +
           first_difference("output bytes", bulk.output, reference.output);
}

}  // namespace

// The order of the list matters: compare_reading_in_place takes the last entry as the fastest
// path, so a new path belongs at the position its speed gives it.
std::vector<bulk_path> runnable_paths() {
    std::vector<bulk_path> paths;
    for (bulk_path path :
         {bulk_path::BYTES, bulk_path::WORDS, bulk_path::SSE2, bulk_path::AVX2, bulk_path::NEON}) {
        if (texeol::can_run(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

void print_compared_paths() {
    std::string names;
    for (bulk_path path : runnable_paths()) {
        names += std::string(" ") + texeol::path_name(path);
    }
    std::printf("bulk paths compared:%s\n", names.c_str());
    std::fflush(stdout);
}

namespace {

// The trailing space lets run_pass join several places into one string, as in "3:1 5:2 ".
std::string place_text(const texeol::text_place& place) {
    return std::to_string(place.line) + ":" + std::to_string(place.column) + " ";
}

// The first number is the size of the first read, the second the size of each window read in place
// after it. Zero there keeps the whole read to copies.
texeol::read_plan plan_for(read_kind reading) {
    if (reading == read_kind::COPIED) {
        return {texeol::READ_BUFFER_SIZE, 0};
    }
    const std::size_t page = texeol::read_in_place_granularity();
    return {page, page};
}

}  // namespace

// The path and the read plan are restored only at the end, so a return added in between would
// leave them set for whatever runs next.
pass_outcome run_pass(pass_kind kind, bulk_path path, const std::string& input_path,
                      const std::string& output_path, int append_eof_mark,
                      texeol::output_format format, read_kind reading, pass_reading* how) {
    bulk_path previous = texeol::chosen_bulk_path();
    texeol::choose_bulk_path(path);
    const texeol::read_plan previous_plan = texeol::chosen_read_plan();
    texeol::choose_read_plan(plan_for(reading));
    texeol::run_settings settings;
    settings.print_all_messages = 1;
    settings.append_eof_mark = append_eof_mark;
    texeol::string_sink messages;
    texeol::format_reporter report(format, messages);
    // The file's name is the fixed "t" and not its path, so reports made under it do not vary with
    // the directory a test uses.
    texeol::file_context file{"t", settings, {}, report.chosen()};
    // Both fixes start as a CHECK pass here; run_transform later tells them apart by the test's
    // own kind.
    texeol::pass_kind pass = kind == pass_kind::TO_DOS    ? texeol::pass_kind::TO_DOS
                             : kind == pass_kind::TO_UNIX ? texeol::pass_kind::TO_UNIX
                                                          : texeol::pass_kind::CHECK;
    file.pass = texeol::start_pass(pass, true, report.chosen().places_columns());
    pass_outcome outcome;
    texeol::original_file original;
    texeol::byte_stream input;
    texeol::open_for_checking(input_path.c_str(), original, input, false, false);
    if (kind == pass_kind::CHECK) {
        texeol::text_classification found;
        outcome.end = static_cast<int>(texeol::scan_text(file, input, found));
        outcome.saw_crlf = found.saw_crlf;
        outcome.saw_lf = found.saw_lf;
        outcome.saw_inner_eof_mark = found.saw_inner_eof_mark;
        outcome.counts = found.counts;
        // In the text format the string stays empty, so places take no part in that comparison.
        if (format != texeol::FORMAT_TEXT) {
            outcome.first_places = place_text(found.first_dos_line_end) +
                                   place_text(found.first_unix_line_end) +
                                   place_text(found.first_nul);
        }
    } else {
        run_transform(kind, file, input, output_path, outcome);
    }
    outcome.messages = messages.text();
    // The count is taken while the input is still open, before the close below.
    if (how != nullptr) {
        how->bytes_read_in_place = input.bytes_read_in_place();
    }
    input.close();
    outcome.line_number = file.pass.line_number;
    outcome.message_count = file.pass.message_count;
    // Columns, and so line starts, are kept only where they are printed.
    if (file.pass.keeps_columns) {
        outcome.line_start = file.pass.line_start;
    }
    texeol::choose_bulk_path(previous);
    texeol::choose_read_plan(previous_plan);
    return outcome;
}

namespace {

// The name is the same for each call, so a later input replaces an earlier one in that directory,
// and comparisons running at the same time need directories of their own. Binary mode keeps the
// bytes as given.
std::string write_input(const std::string& input, const std::string& directory) {
    const std::string input_path = directory + "/input";
    if (std::FILE* file = std::fopen(input_path.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), file);
        std::fclose(file);
    }
    return input_path;
}

const char* format_note(texeol::output_format format) {
    return format == texeol::FORMAT_GNU ? " (gnu)" : "";
}

}  // namespace

// Stops at the first pass that disagrees, so later kinds, formats and paths are not run once
// something is reported.
std::string compare_bulk_paths(const std::string& input, const std::string& directory,
                               const std::vector<pass_kind>& kinds) {
    const std::string input_path = write_input(input, directory);
    const std::string output_path = directory + "/output";
    // The parity of the length picks the setting, so a varied set of inputs covers both while one
    // input always repeats the same: 5 bytes give 1, 16384 give 0.
    const int append_eof_mark = static_cast<int>(input.size() % 2);
    std::vector<bulk_path> paths = runnable_paths();
    for (pass_kind kind : kinds) {
        for (texeol::output_format format : {texeol::FORMAT_TEXT, texeol::FORMAT_GNU}) {
            if (format == texeol::FORMAT_GNU && is_fix(kind)) {
                continue;  // a fix prints nothing, in any format
            }
            pass_outcome reference =
                run_pass(kind, bulk_path::BYTES, input_path, output_path, append_eof_mark, format);
            // BYTES is normally among these paths too, so the reference also has to reproduce
            // itself, which exposes state carried from one pass to the next.
            for (bulk_path path : paths) {
                pass_outcome bulk =
                    run_pass(kind, path, input_path, output_path, append_eof_mark, format);
                // The comparison is the defaulted one and covers every member of pass_outcome. A
                // member added there is compared at once, but describe must print it too or a
                // failure will not show the reason.
                if (!(bulk == reference)) {
                    return std::string(kind_name(kind)) + format_note(format) + " by " +
                           texeol::path_name(path) + ", input of " + std::to_string(input.size()) +
                           " bytes:\n" + describe(bulk, reference);
                }
            }
        }
    }
    return "";
}

std::string compare_reading_in_place(const std::string& input, const std::string& directory) {
    const std::string input_path = write_input(input, directory);
    // Only passed along to run_pass: a check writes no output file.
    const std::string output_path = directory + "/output";
    const std::size_t page = texeol::read_in_place_granularity();
    // On a machine that runs only the reference path, both entries are BYTES and it is checked
    // twice.
    const std::vector<bulk_path> paths = {bulk_path::BYTES, runnable_paths().back()};
    for (texeol::output_format format : {texeol::FORMAT_TEXT, texeol::FORMAT_GNU}) {
        pass_outcome reference =
            run_pass(pass_kind::CHECK, bulk_path::BYTES, input_path, output_path, 0, format);
        for (bulk_path path : paths) {
            pass_reading reading;
            pass_outcome in_place = run_pass(pass_kind::CHECK, path, input_path, output_path, 0,
                                             format, read_kind::IN_PLACE, &reading);
            std::string title = std::string("check") + format_note(format) + " read in place by " +
                                texeol::path_name(path) + ", input of " +
                                std::to_string(input.size()) + " bytes";
            if (!(in_place == reference)) {
                return title + ":\n" + describe(in_place, reference);
            }
            // Without a NUL, find returns npos, which is larger than a page, so the test is false.
            // A NUL in the first page exempts the input, as the check may end before any window is
            // needed.
            bool nul_in_first_page = input.find('\0') < page;
            // The first page is read by copy, so a full second page is required before reading in
            // place is demanded. With pages of 4096 bytes, 8192 bytes must show some and 8191 need
            // not.
            if (input.size() >= 2 * page && !nul_in_first_page &&
                reading.bytes_read_in_place == 0) {
                return title + ": nothing was read in place";
            }
        }
    }
    return "";
}

std::vector<std::string> window_edge_texts() {
    const std::size_t page = texeol::read_in_place_granularity();
    // Plain bytes up to `count` bytes short of the end of window `window`
    // (window 0 is the first read).
    auto up_to_edge = [page](std::size_t window, std::size_t count) {
        // With pages of 4096 bytes, window 1 and count 1 give 8191 bytes, so a CR LF appended next
        // has its CR at 8191, the window's last byte, and its LF at 8192. This holds only for the
        // piece that begins a text; further on it is just filler of that length.
        return std::string((window + 1) * page - count, 'x');
    };
    return {
        up_to_edge(0, 1) + "\r\n" + up_to_edge(0, 0),
        up_to_edge(1, 1) + "\r\n" + "y\r\n" + up_to_edge(1, 0),
        up_to_edge(2, 1) + "\r\n" + "y\n",
        up_to_edge(1, 1) + "\x1a" + "\r\n" + up_to_edge(1, 0),
        up_to_edge(1, 1) + "\r" + "y\n" + up_to_edge(1, 0),
        up_to_edge(2, 2) + "\r\r\n" + up_to_edge(0, 0),
        up_to_edge(1, 1) + std::string(1, '\0') + up_to_edge(1, 0),
        up_to_edge(3, 0) + std::string(1, '\0'),
        // Ending at a window's edge, on a CR, a ^Z and a CR LF split by it.
        up_to_edge(2, 1) + "\r",
        up_to_edge(2, 1) + "\x1a",
        up_to_edge(3, 1) + "\r\n",
        // Exactly two pages: the smallest file read in place.
        up_to_edge(1, 1) + "\n",
        // Ending in the middle of a window, and one byte into the next.
        up_to_edge(2, page / 2) + "\r\nlast\x1a",
        up_to_edge(2, 0) + "\n",
        // A line end at every edge: the line numbers count across them.
        repeated(16, std::string(page - 2, 'z') + "\r\n") + "solo\rCR\n",
        repeated(16, std::string(page - 1, 'z') + "\n") + "\x1a!",
    };
}

std::string random_kernel_text(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // Gives 0 to bound - 1; the bound must not be zero.
    auto below = [&random](std::size_t bound) {
        return static_cast<std::size_t>(random() % bound);
    };
    text_recipe recipe;
    // Lengths that end near the first write buffer boundaries or the end of
    // the first read, or anywhere short.
    const std::size_t ends[] = {16384, 32768, 49152, 131072};
    // One text in four has 0 to 299 bytes. The others lie from 80 bytes below a boundary to 79
    // above it, 16304 to 16463 for the first. Adding before subtracting keeps the unsigned sum
    // from wrapping.
    recipe.length = below(4) == 0 ? below(300) : ends[below(4)] + below(160) - 80;
    // Sparse or dense trouble; NUL stays rare so that most checks run on.
    recipe.trouble = below(4) == 0 ? 6 : 40 + below(400);
    recipe.boundary_plants = true;
    return random_text(random, recipe);
}

std::vector<std::string> long_runs_of_lines() {
    std::vector<std::string> texts;
    for (std::size_t line_length : {4u, 8u, 16u, 32u, 64u}) {
        for (std::string line_end : {"\n", "\r\n"}) {
            // The line end counts towards the length, so length 4 gives "xxx\n" or "xx\r\n" and
            // each line keeps its place within a block.
            std::string line = std::string(line_length - line_end.size(), 'x') + line_end;
            std::string text;
            while (text.size() < 20000) {
                text += line;
            }
            // Two more ordinary lines follow the solo CR, so the final line number also depends on
            // counting correctly after it.
            texts.push_back(text + "solo\rCR\n" + line + line);
        }
    }
    return texts;
}

}  // namespace texeol_test
