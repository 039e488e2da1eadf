#pragma once

#include <string>

#include "tools/check/Findings.h"

namespace quorvane::check {

// The report of one file, as lines: its findings in file order, each as
// FILE:LINE: error: MESSAGE or FILE:LINE: warning: MESSAGE; after a dry run
// a line with the rows per table; then the summary line.
std::string FileReport(const FileCheck& file, bool dry_run);

}  // namespace quorvane::check
