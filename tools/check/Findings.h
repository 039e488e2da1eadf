#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::check {

enum class Severity { kError, kWarning };

struct Finding {
  std::size_t line;
  Severity severity;
  std::string message;
};

// The findings of one file, handed on in line order as soon as no finding
// can come before them, so that memory holds those of one block at most.
// They may arrive out of line order within a block (what a block lacks is
// known only at its end): HandOn sorts what it holds by line and keeps the
// order of arrival within a line.
class FileFindings {
 public:
  using Out = std::function<void(const Finding&)>;

  explicit FileFindings(Out out = {}) : out_(std::move(out)) {}

  // Returns the finding's index for Extend, valid until the next HandOn.
  std::size_t Add(std::size_t line, Severity severity, std::string message);
  void Extend(std::size_t index, std::string_view text);

  // Hands what it holds to the output: no finding that comes later may
  // stand at a line before them.
  void HandOn();

  std::size_t Errors() const { return errors_; }
  std::size_t Warnings() const { return warnings_; }

 private:
  Out out_;
  std::vector<Finding> held_;
  std::size_t errors_ = 0;
  std::size_t warnings_ = 0;
};

// What a file holds and what a load would do with it. The counts are of
// blocks read to their "#END" and of the module names in them.
struct FileTally {
  std::size_t original_courses = 0;
  std::size_t courses = 0;
  std::size_t modules = 0;
  // By CourseTable, filled by a dry run: rows a load would add, and rows in
  // the database already.
  std::array<std::size_t, 3> rows_to_add{};
  std::array<std::size_t, 3> rows_present{};
};

struct FileCheck {
  std::string path;
  FileFindings findings;
  FileTally tally;
};

}  // namespace quorvane::check
