#include "app/LoadFile.h"

#include "app/LoadReport.h"
#include "database/CourseDatabaseWriters.h"
#include "definition/DefinitionReader.h"

namespace quorvane {

LoadOutcome LoadDefinitionFile(LineReader& file, const std::string& database, DiagnosticChannel& diagnostics,
                               const DatabaseSettings& settings) {
  LossReport losses(diagnostics);
  CourseDatabases databases(settings, [&losses](const std::string& name, const Loss& loss) {
    losses.RowsLost(name, loss);
  });
  LoadReport report(diagnostics, databases);
  CourseDatabaseWriters writers(databases, diagnostics);
  DefinitionReader reader(writers, report);
  try {
    reader.ProcessFile(file, database);
  } catch (...) {
    databases.EndOfRun();
    throw;
  }
  databases.EndOfRun();
  return {losses.AnyRowsLost()};
}

}  // namespace quorvane
