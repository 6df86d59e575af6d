// --format=codeclimate: the GitLab Code Quality report (see code_quality.h).
#pragma once

#include <optional>

#include "report/code_quality.h"
#include "report/structured_reporter.h"

namespace texeol {

class codeclimate_reporter final : public structured_reporter {
  public:
    explicit codeclimate_reporter(text_sink& out) : structured_reporter(out) {}

  private:
    format_writer& writer() override;

    std::optional<code_quality_writer> writer_;
};

}  // namespace texeol
