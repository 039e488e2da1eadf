#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/Connection.h"

namespace quorvane {

// What a statement does: its kind, its table, the columns it reads or
// writes and the columns of its selection.
struct StatementShape {
  enum class Kind { kSelect, kInsert };
  Kind kind;
  std::string_view table;
  std::span<const std::string_view> columns;
  std::span<const Condition> selection;
};

// The statements used last, known by their shape, so that an engine finds a
// repeated statement without building its text. Holds a few handles that
// the engine owns; the least recently used shape makes room for a new one.
template <class Handle>
class RecentStatements {
 public:
  Handle* Find(const StatementShape& shape) {
    for (Entry& entry : entries_) {
      if (entry.handle != nullptr && entry.Matches(shape)) {
        entry.last_used = ++clock_;
        return entry.handle;
      }
    }
    return nullptr;
  }

  void Remember(const StatementShape& shape, Handle* handle) {
    Entry* oldest = &entries_.front();
    for (Entry& entry : entries_) {
      if (entry.last_used < oldest->last_used) oldest = &entry;
    }
    oldest->kind = shape.kind;
    oldest->table.assign(shape.table);
    oldest->columns.assign(shape.columns.begin(), shape.columns.end());
    oldest->selection.clear();
    for (const Condition& condition : shape.selection) oldest->selection.emplace_back(condition.column);
    oldest->handle = handle;
    oldest->last_used = ++clock_;
  }

 private:
  struct Entry {
    StatementShape::Kind kind{};
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> selection;
    Handle* handle = nullptr;
    std::uint64_t last_used = 0;

    bool Matches(const StatementShape& shape) const {
      if (kind != shape.kind || columns.size() != shape.columns.size() ||
          selection.size() != shape.selection.size() || table != shape.table) {
        return false;
      }
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] != shape.columns[i]) return false;
      }
      for (std::size_t i = 0; i < selection.size(); ++i) {
        if (selection[i] != shape.selection[i].column) return false;
      }
      return true;
    }
  };

  std::array<Entry, 8> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace quorvane
