#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "definition/KeyTable.h"
#include "definition/ReaderReport.h"

namespace quorvane {

// A value read from a key line: `text` for word, quoted and enumerated keys,
// `number` for integer keys. `text` lies in the line.
struct KeyValue {
  std::string_view text;
  std::int32_t number = 0;
};

// What a key line gives: its value, or why its block is abandoned.
struct KeyLineRead {
  std::optional<AbandonReason> failure;
  // The trimmed text after the space that follows the key, before unquoting
  // or conversion; empty when no space follows the key.
  std::string_view value_text;
  KeyValue value;
};

// Reads the value of a trimmed line that carries `rule`'s key (see
// KeyIndex::Find). Only a space separates a key from its value.
KeyLineRead ReadKeyValue(std::string_view line, const KeyRule& rule);

// The decimal rule: optional sign, then digits in 32-bit two's-complement
// arithmetic (wrapping, no range check), stopping at the first non-digit.
// A text that does not start with a number gives 0.
std::int32_t DecimalValue(std::string_view text);

// The quoted-text test on a value text: begins and ends with a double quote.
// A single double quote passes and gives the empty text.
std::optional<std::string_view> UnquoteValue(std::string_view value_text);

}  // namespace quorvane
