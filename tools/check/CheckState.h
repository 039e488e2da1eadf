#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "definition/KeyTable.h"
#include "definition/ReaderReport.h"
#include "tools/check/Findings.h"

namespace quorvane::check {

// A place in one of the run's files.
struct Location {
  std::size_t file;  // index into CheckState::paths
  std::size_t line;
};

// What the checker knows of the block being read.
struct BlockState {
  BlockInfo info{BlockKind::kCourse, 0};
  // Line of the last value read for each key, by position in the block's
  // key table; 0 for a key not read.
  std::array<std::size_t, std::max(kCourseKeys.size(), kOriginalCourseKeys.size())> key_lines{};
  std::vector<std::size_t> module_lines;
  std::vector<std::string> writer_texts;  // what the writers said, in order
  bool marker_inside = false;             // a block marker was read as one of its lines
  bool read = false;                      // "#END" reached; the writers run
  // What the block lacks, key by key: said once the writers' outcome is
  // known, as why they fail it or as a warning when they do not.
  struct Lack {
    std::string_view key;
    bool needed;                   // an ID or parent, without which writers may fail the block
    std::string_view consequence;  // what the finding adds
  };
  std::vector<Lack> lacks;

  std::span<const KeyRule> Keys() const {
    if (info.kind == BlockKind::kCourse) return kCourseKeys;
    return kOriginalCourseKeys;
  }
  // `key`, an entry of Keys(), was read at `line`.
  void KeyRead(const KeyRule& key, std::size_t line) {
    const auto keys = Keys();
    const auto position = static_cast<std::size_t>(&key - keys.data());
    if (position < keys.size()) key_lines[position] = line;
    if (std::holds_alternative<AppendsModuleName>(key.target)) module_lines.push_back(line);
  }
  // The line of `key`'s last value; 0 when the block has none.
  std::size_t KeyLine(std::string_view key) const {
    const auto keys = Keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].key == key) return key_lines[i];
    }
    return 0;
  }
  // Where a finding about `key` goes: its line, or the marker's.
  std::size_t LineOf(std::string_view key) const {
    const std::size_t line = KeyLine(key);
    return line != 0 ? line : info.marker_line;
  }
};

// The state that the reader's and the writers' findings share: the file
// being checked, its findings, and the block being read. The files of a run
// are checked as one load, one after another.
struct CheckState {
  std::vector<std::string> paths;  // the run's files so far; the last one is being checked
  FileCheck file;
  BlockState block;
  bool dry_run = false;

  Location Here(std::size_t line) const { return {paths.size() - 1, line}; }
  // "line 12" in the file being checked, "other.txt:12" in another.
  std::string Where(const Location& location) const {
    if (location.file + 1 == paths.size()) return "line " + std::to_string(location.line);
    return paths[location.file] + ":" + std::to_string(location.line);
  }
  // Each returns the finding's index, for FileFindings::Extend.
  std::size_t Error(std::size_t line, std::string message) {
    return file.findings.Add(line, Severity::kError, std::move(message));
  }
  std::size_t Warning(std::size_t line, std::string message) {
    return file.findings.Add(line, Severity::kWarning, std::move(message));
  }
};

}  // namespace quorvane::check
