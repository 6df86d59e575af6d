// --format=sarif: the SARIF 2.1.0 log, for code scanning (see sarif.h).
#pragma once

#include <optional>

#include "report/sarif.h"
#include "report/structured_reporter.h"

namespace texeol {

class sarif_reporter final : public structured_reporter {
  public:
    explicit sarif_reporter(text_sink& out) : structured_reporter(out) {}

  private:
    format_writer& writer() override;

    std::optional<sarif_writer> writer_;
};

}  // namespace texeol
