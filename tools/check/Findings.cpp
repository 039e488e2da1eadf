/*
 * Gathers one file's findings between calls of HandOn, which empties the list but leaves the error
 * and warning totals, so that these cover the whole file.
 */
#include "tools/check/Findings.h"

#include <algorithm>

namespace quorvane::check {

std::size_t FileFindings::Add(std::size_t line, Severity severity, std::string message) {
  ++(severity == Severity::kError ? errors_ : warnings_);
  held_.push_back({line, severity, std::move(message)});
  return held_.size() - 1;
}

void FileFindings::Extend(std::size_t index, std::string_view text) { held_.at(index).message.append(text); }

void FileFindings::HandOn() {
  std::stable_sort(held_.begin(), held_.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
  if (out_) {
    for (const Finding& finding : held_) out_(finding);
  }
  // Ends the indexes that Add returned: the next finding gets 0 again.
  held_.clear();
}

}  // namespace quorvane::check
