// JSON Lines for scripts: one JSON object a line. The first names the
// program and its version; then each pass over a file (its check, its
// conversion, or the fatal error that cut it short) is one object with its
// findings, and each note, run error and the summary one object of its own.
#pragma once

#include <string>
#include <string_view>

#include "report/format_writer.h"
#include "report/json_text.h"

namespace texeol {

class json_lines_writer final : public format_writer {
  public:
    // Writes the first line.
    explicit json_lines_writer(text_sink& output);

    // A file's object is written in parts, so that its findings are never
    // kept: the name and the findings as they come, then what ends the
    // pass. Lines that come meanwhile (a note) follow the object.
    void finding(const finding_record& finding) override;
    void file_checked(const checked_file_record& file) override;
    void converted(std::string_view file, text_convention target) override;
    void note(std::string_view file, std::string_view text) override;
    void fatal_error(std::string_view file, std::string_view reason) override;
    void run_error(std::string_view text) override;
    void run_note(std::string_view text) override;
    void run_summary(const run_summary_record& summary) override;
    void finish() override;

  private:
    // Opens the object of the pass over `file`, unless it is open.
    void open_object(std::string_view file);
    // Ends the open object with `last`'s members, then writes what was kept.
    void close_object(const json_object& last);
    void write_line(const json_object& object);

    text_sink& output_;
    bool object_open_ = false;
    std::string object_file_;
    json_elements findings_;
    std::string kept_lines_;
};

}  // namespace texeol
