#pragma once

#include <cstddef>
#include <string_view>

#include "definition/Block.h"
#include "definition/KeyTable.h"

namespace quorvane {

struct BlockInfo {
  BlockKind kind;
  std::size_t marker_line;  // line of "#NewOriginalCourse" or "#NewCourse"
};

enum class AbandonReason {
  kKeyWithoutValue,   // the key alone on its line
  kKeyFollowedByTab,  // only a tab separates key and value
  kQuotesMissing,     // a quoted-text value not enclosed in double quotes
  kValueNotAllowed,   // an enumerated value outside its allowed texts
  kEndOfFile,         // the file ended before "#END"
};

// What the definition reader finds, in file order. The program turns these
// into its fixed texts; the checker into findings. Line numbers are 1-based.
class ReaderReport {
 public:
  virtual ~ReaderReport() = default;

  virtual void BlockBegun(const BlockInfo& /*block*/) {}
  // A key line whose value was read and stored. `value_text` is the trimmed
  // text after the first space, before unquoting or conversion.
  virtual void KeyRead(const BlockInfo& /*block*/, std::size_t /*line*/, const KeyRule& /*key*/,
                       std::string_view /*value_text*/) {}
  // A line that carries nothing: inside a block (no key, not "#END") or
  // outside blocks (not blank, comment or marker). `block` is null outside.
  virtual void LineSkipped(std::size_t /*line*/, std::string_view /*trimmed*/,
                           const BlockInfo* /*block*/) {}
  // `key` and `value_text` are set for the reasons caused by a key line.
  virtual void BlockAbandoned(const BlockInfo& /*block*/, std::size_t /*line*/,
                              AbandonReason /*reason*/, const KeyRule* /*key*/,
                              std::string_view /*value_text*/) {}
  // "#END" reached at `end_line`: the block goes to be stored next.
  virtual void BlockRead(const BlockInfo& /*block*/, std::size_t /*end_line*/) {}
};

}  // namespace quorvane
