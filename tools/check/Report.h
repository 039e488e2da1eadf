#pragma once

#include <string>
#include <string_view>

#include "tools/check/Findings.h"

namespace quorvane::check {

// A finding as its line of the report, FILE:LINE: error: MESSAGE or
// FILE:LINE: warning: MESSAGE; `path` as OneLineText shows it.
std::string FindingLine(std::string_view path, const Finding& finding);

// The lines that end the report of a file, after its findings: after a dry
// run a line with the rows per table; then the summary line.
std::string SummaryLines(const FileCheck& file, bool dry_run);

}  // namespace quorvane::check
