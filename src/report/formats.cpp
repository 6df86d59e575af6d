/*
 * Builds a reporter of each format as a member, all on the same sink, and points chosen_ at the
 * one asked for; the text reporter stands unless the switch picks another.
 */
#include "report/formats.h"

namespace texeol {

format_reporter::format_reporter(output_format format, text_sink& out)
    : text_(out),
      gnu_(out),
      github_(out),
      sarif_(out),
      codeclimate_(out),
      json_(out),
      chosen_(&text_) {
    switch (format) {
        case FORMAT_TEXT: break;
        case FORMAT_GNU: chosen_ = &gnu_; break;
        case FORMAT_GITHUB: chosen_ = &github_; break;
        case FORMAT_SARIF: chosen_ = &sarif_; break;
        case FORMAT_CODECLIMATE: chosen_ = &codeclimate_; break;
        case FORMAT_JSON: chosen_ = &json_; break;
    }
}

}  // namespace texeol
