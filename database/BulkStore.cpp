/*
 * Packs the values of many rows into one text buffer and a flat list of begin and end offsets.
 * Offsets stay right when the buffer grows and moves.
 */
#include "database/BulkStore.h"

#include <limits>

namespace quorvane {

namespace {
// Stands in `begin` to mark a number, whose bits are then in `end`.
constexpr std::uint32_t kNumber = std::numeric_limits<std::uint32_t>::max();
}  // namespace

void RowGroup::Values(std::size_t row, std::vector<Parameter>& values) const {
  values.clear();
  const std::size_t first = row * columns_.size();
  for (std::size_t i = first; i < first + columns_.size(); ++i) {
    const Value& value = values_[i];
    if (value.begin == kNumber) {
      values.emplace_back(static_cast<std::int64_t>(static_cast<std::int32_t>(value.end)));
    } else {
      // This view points into texts_, so a later Add may invalidate it.
      values.emplace_back(std::string_view(texts_).substr(value.begin, value.end - value.begin));
    }
  }
}

// Expects one value per column, since Values finds a row by multiplication.
void RowGroup::Add(std::span<const Parameter> values) {
  ++rows_;
  for (const Parameter& value : values) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      values_.push_back({kNumber, static_cast<std::uint32_t>(static_cast<std::int32_t>(*number))});
      continue;
    }
    const std::string_view text = std::get<std::string_view>(value);
    const auto begin = static_cast<std::uint32_t>(texts_.size());
    texts_.append(text);
    values_.push_back({begin, static_cast<std::uint32_t>(texts_.size())});
  }
}

}  // namespace quorvane
