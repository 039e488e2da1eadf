#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "definition/Block.h"
#include "definition/LineReader.h"

namespace quorvane {

// Reads a definition file on a thread of its own, ahead of whatever stores
// its blocks: while one block is stored, the next ones are read. `blocks`
// hears every block on the calling thread, in file order, as DefinitionReader
// hands them over; at most a bounded number of blocks wait between the two.
//
// `before_wait` runs on the calling thread, in order with the blocks, each
// time the file would wait for its data (a pipe whose writer pauses): the
// reading thread waits for it to be done before it waits for the data, so
// that nothing is held meanwhile. What the reading throws is thrown here,
// after the blocks before it. The program's reader hears of nothing but its
// blocks, so no other event crosses threads.
//
// Once `stop` is requested, no further block is handed over: the call
// returns false at the next block's end, or at once where it waits for the
// reading (which may wait on a pipe for good, and is left to end with the
// process). True once the file was read to its end.
bool ReadAhead(std::unique_ptr<ByteSource> source, BlockSink& blocks, std::function<void()> before_wait,
               std::stop_token stop = {});

}  // namespace quorvane
