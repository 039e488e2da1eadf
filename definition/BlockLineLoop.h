#pragma once

#include <span>

#include "definition/FunctionRef.h"
#include "definition/KeyTable.h"
#include "definition/LineReader.h"
#include "definition/ReaderReport.h"
#include "definition/ValueReaders.h"

namespace quorvane {

// Reads a block's lines up to "#END", handing every key value read to
// `store` with the key's entry; a value's text is valid only during that
// call. Stops at the first failing line (reported through `report`) and at
// the end of the file, which abandons the block.
BlockEnding ReadBlockLines(LineReader& file, const BlockInfo& block, std::span<const KeyRule> keys,
                        ReaderReport& report,
                        FunctionRef<void(const KeyRule&, const KeyValue&)> store);

}  // namespace quorvane
