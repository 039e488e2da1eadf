#pragma once

#include <array>
#include <cstddef>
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

// The findings of one file. They may arrive out of line order (what a block
// lacks is known only at its end); InFileOrder sorts them by line and keeps
// the order of arrival within a line.
class FileFindings {
 public:
  // Returns the finding's index, for Extend.
  std::size_t Add(std::size_t line, Severity severity, std::string message);
  void Extend(std::size_t index, std::string_view text);

  std::vector<Finding> InFileOrder() const;
  std::size_t Errors() const { return errors_; }
  std::size_t Warnings() const { return findings_.size() - errors_; }

 private:
  std::vector<Finding> findings_;
  std::size_t errors_ = 0;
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
