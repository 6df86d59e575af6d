#include "report/formats.h"

namespace texeol {

format_reporter::format_reporter(output_format format, text_sink& out)
    : text_(out), gnu_(out), github_(out), chosen_(&text_) {
    switch (format) {
        case FORMAT_TEXT: break;
        case FORMAT_GNU: chosen_ = &gnu_; break;
        case FORMAT_GITHUB: chosen_ = &github_; break;
    }
}

}  // namespace texeol
