// The formats the run's messages may take
// (--format=text|gnu|github|sarif|codeclimate|json), each printed by its
// own reporter.
#pragma once

#include "report/codeclimate_reporter.h"
#include "report/format_writer.h"
#include "report/github_reporter.h"
#include "report/gnu_reporter.h"
#include "report/json_reporter.h"
#include "report/reporter.h"
#include "report/sarif_reporter.h"
#include "report/text_reporter.h"

namespace texeol {

enum output_format {
    FORMAT_TEXT,         // the classic texts
    FORMAT_GNU,          // FILE:LINE:COLUMN: SEVERITY: TEXT, for editors
    FORMAT_GITHUB,       // workflow commands, for GitHub's runner
    FORMAT_SARIF,        // one SARIF 2.1.0 log, for code scanning
    FORMAT_CODECLIMATE,  // one array of GitLab Code Quality issues
    FORMAT_JSON,         // JSON Lines, an object for each file, for scripts
};

// The reporter of a format, writing to `out`; it takes no memory, so that a
// run may have it before anything else.
class format_reporter {
  public:
    format_reporter(output_format format, text_sink& out);
    format_reporter(const format_reporter&) = delete;
    format_reporter& operator=(const format_reporter&) = delete;

    reporter& chosen() { return *chosen_; }

  private:
    text_reporter text_;
    gnu_reporter gnu_;
    github_reporter github_;
    sarif_reporter sarif_;
    codeclimate_reporter codeclimate_;
    json_reporter json_;
    reporter* chosen_;
};

}  // namespace texeol
