#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "definition/FunctionRef.h"
#include "definition/KeyTable.h"
#include "definition/LineReader.h"
#include "definition/ReaderReport.h"

namespace quorvane {

// A value read from a key line: `text` for word, quoted and enumerated keys,
// `number` for integer keys. `text` lies in the line: it is valid only
// during the call that hands it over.
struct KeyValue {
  std::string_view text;
  std::int32_t number = 0;
};

enum class BlockEnd { kFinished, kAbandoned };

// Reads a block's lines up to "#END", handing every key value read to
// `store` with the key's entry. Stops at the first failing line (reported
// through `report`) and at the end of the file, which abandons the block.
BlockEnd ReadBlockLines(LineReader& file, const BlockInfo& block, std::span<const KeyRule> keys,
                        ReaderReport& report,
                        FunctionRef<void(const KeyRule&, const KeyValue&)> store);

}  // namespace quorvane
