#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "database/Engine.h"
#include "tools/export/CourseBlocks.h"

namespace quorvane::exporter {

// Why an export cannot go on, other than a database error: a course asked
// for that is not there, rows that the database gives out of order.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the rows of a course database as a definition file: each original
// course in ID order followed by its courses in ID order, each course with
// its modules in number order; courses whose original course is missing
// last. Everything is read in one transaction of `engine`. Where the
// engine's scans give the rows in that order (IDs by their bytes, module
// numbers stored as integers), they are read side by side as they stream;
// otherwise the three tables are first copied, one scan at a time, into a
// scratch SQLite file, whose scans give that order. Either way memory stays
// the same whatever the number of rows, where the engine streams a scan.
class Exporter {
 public:
  // `output` takes the text in order, a piece at a time.
  Exporter(Engine& engine, ProblemSink& problems, std::function<void(std::string_view)> output)
      : engine_(engine), problems_(problems), output_(std::move(output)) {}

  // `source`: the database as the comment line at the top names it.
  // `courses`: only these courses and their original courses; all when
  // empty. Nothing is written before every course asked for is found.
  // Throws DatabaseError and ExportError. Where it fails once it has
  // written, it writes the cut mark last (AppendCutMark), unless the output
  // itself failed.
  void Run(std::string_view source, std::span<const std::string> courses);

 private:
  void Export(std::string_view source, std::span<const std::string> courses,
              const std::function<void(std::string_view)>& output);

  Engine& engine_;
  ProblemSink& problems_;
  std::function<void(std::string_view)> output_;
};

}  // namespace quorvane::exporter
