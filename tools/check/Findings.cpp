/*
 * Gathers one file's findings in order of arrival and sorts only a copy, so an index from Add
 * stays good for Extend.
 */
#include "tools/check/Findings.h"

#include <algorithm>

namespace quorvane::check {

std::size_t FileFindings::Add(std::size_t line, Severity severity, std::string message) {
  if (severity == Severity::kError) ++errors_;
  findings_.push_back({line, severity, std::move(message)});
  return findings_.size() - 1;
}

// at() throws std::out_of_range for an index past the last finding.
void FileFindings::Extend(std::size_t index, std::string_view text) { findings_.at(index).message.append(text); }

std::vector<Finding> FileFindings::InFileOrder() const {
  std::vector<Finding> sorted = findings_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return sorted;
}

}  // namespace quorvane::check
