#include "app/QuorvaneApp.h"

#include "app/LoadReport.h"
#include "database/CourseDatabaseWriters.h"
#include "database/Engine.h"
#include "definition/DefinitionReader.h"
#include "definition/FileSources.h"

namespace quorvane {

namespace {
constexpr std::string_view kApplicationTitle = "Quorvane";
}  // namespace

bool QuorvaneApp::InitInstance() {
  if (!GetParameters()) return true;
  if (parameters[0].empty() || parameters[1].empty()) {
    diagnostics_.Write("InitInstance - Could not get parameters.");
    return true;
  }
  definition_file = parameters[0];
  database_file = parameters[1];
  if (!ProcessFile(definition_file, database_file)) {
    diagnostics_.Write("InitInstance - Failed to process file.");
  }
  return true;
}

bool QuorvaneApp::GetParameters() {
  parameters = command_line_.list;
  return command_line_.within_limit;
}

bool QuorvaneApp::ProcessFile(std::string definition_file, std::string database_file) {
  auto source = OpenFileSource(definition_file);
  if (!source) {
    notice_.Show(kApplicationTitle, "Cannot open file:" + definition_file);
    return false;
  }
  LineReader file(std::move(source));
  LoadReport* report_ptr = nullptr;
  Engine engine({}, [&report_ptr](const std::string& database, const std::string& reason) {
    if (report_ptr != nullptr) report_ptr->RowsLost(database, reason);
  });
  LoadReport report(diagnostics_, engine);
  report_ptr = &report;
  CourseDatabaseWriters writers(engine, diagnostics_);
  DefinitionReader reader(writers, report);
  try {
    reader.ProcessFile(file, database_file);
  } catch (...) {
    // Rows that writers reported as stored are kept even when the run stops
    // on an error that nothing handles (each row stood alone by design).
    engine.EndOfRun();
    throw;
  }
  engine.EndOfRun();
  return true;
}

}  // namespace quorvane
