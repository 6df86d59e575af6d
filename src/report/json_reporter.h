// --format=json: the JSON Lines, one object a line (see json_lines.h).
#pragma once

#include <optional>

#include "report/json_lines.h"
#include "report/structured_reporter.h"

namespace texeol {

class json_reporter final : public structured_reporter {
  public:
    explicit json_reporter(text_sink& out) : structured_reporter(out) {}

  private:
    format_writer& writer() override;

    std::optional<json_lines_writer> writer_;
};

}  // namespace texeol
