#pragma once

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
};

// Loads one definition file into the course database `database`: the
// program's whole job once the file is open, shared by the program, the
// tests and the fuzzer. Rows reported as stored are committed even when an
// exception that nothing handles ends the load. With `status`, the channel
// is a terminal: it gets a TerminalReport's texts, and the status line
// shows where the load is.
LoadOutcome LoadDefinitionFile(std::unique_ptr<ByteSource> source, const std::string& database,
                               DiagnosticChannel& diagnostics, const DatabaseSettings& settings = {},
                               StatusLine* status = nullptr);

}  // namespace quorvane
