#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/TerminalChannel.h"
#include "common/DiagnosticChannel.h"
#include "database/open/CourseDatabases.h"
#include "definition/LineReader.h"

namespace quorvane {

struct LoadOutcome {
  // Rows that writers had reported as stored were thrown away, or may have
  // been; the texts named each block.
  bool rows_lost = false;
  // The load stopped before the file's end (DatabaseSettings::stop): what
  // it stored is committed, and no block after the last one told is stored.
  bool stopped = false;
  // The marker line of the last block told; 0 for none.
  std::size_t last_block_line = 0;
};

// Loads one definition file into the course database `database`: the
// program's whole job once the file is open, shared by the program, the
// tests and the fuzzer. Rows reported as stored are committed even when an
// exception that nothing handles ends the load. With `status`, the channel
// is a terminal: it gets a TerminalReport's texts, and the status line
// shows where the load is. Once `settings.stop` is requested, the load
// stops at the next block's end and commits what it stored; the caller
// names what it did not.
LoadOutcome LoadDefinitionFile(std::unique_ptr<ByteSource> source, const std::string& database,
                               DiagnosticChannel& diagnostics, const DatabaseSettings& settings = {},
                               StatusLine* status = nullptr);

}  // namespace quorvane
