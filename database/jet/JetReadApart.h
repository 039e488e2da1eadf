#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "database/Engine.h"
#include "database/jet/JetReader.h"
#include "definition/FunctionRef.h"

namespace quorvane {

// libmdb trusts the file it reads: a damaged one can make it allocate
// without end, loop or crash. So a child process reads it, with its memory
// and its silences bounded, and sends the rows over a pipe.
struct JetReadLimits {
  // Address space that the child may take beyond what it starts with.
  std::size_t memory = std::size_t{512} << 20;
  // Time that the child may go without sending a row; a table of any size
  // streams rows well inside it, a damaged file stalls libmdb past it.
  std::chrono::milliseconds quiet = std::chrono::seconds(10);
};

// Every row of each of `tables` in the Jet file at `path`, in order, as
// JetReader gives them: row(t, columns) for tables[t]. Nothing that libmdb
// prints reaches the program's standard output or error. Throws
// DatabaseError: JetReader's texts, and one that names the file as damaged
// when the child overruns a limit or dies.
void ReadJetApart(const std::string& path, std::span<const JetTable> tables,
                  FunctionRef<void(std::size_t, std::span<const ColumnText>)> row, const JetReadLimits& limits = {});

}  // namespace quorvane
