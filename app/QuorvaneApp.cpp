#include "app/QuorvaneApp.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "app/LoadFile.h"
#include "database/open/CourseDatabases.h"
#include "definition/FileSources.h"

namespace quorvane {

namespace {
constexpr std::string_view kApplicationTitle = "Quorvane";
}  // namespace

bool QuorvaneApp::InitInstance() {
  if (!GetParameters()) return true;
  // Slots fill from the front, so an empty second one means fewer than two parameters. A third to
  // tenth are accepted and not used.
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
    diagnostics_.Flush();  // the notice writes on its own, and may wait for Enter
    notice_.Show(kApplicationTitle, "Cannot open file:" + definition_file);
    return false;
  }
  // Arguments given the wrong way round: the database is left alone, and so
  // is the second argument, most likely the definition file.
  std::string start;
  source = ReadStart(std::move(source), kCourseDatabaseFileStart, start);
  if (const std::string_view kind = CourseDatabaseFileKind(start); !kind.empty()) {
    diagnostics_.Flush();
    notice_.Show(kApplicationTitle, definition_file + " is " + std::string(kind) +
                                        ", not a definition file: the definition file comes first, then the "
                                        "course database. Nothing was loaded.");
    return false;
  }
  DatabaseSettings settings;
  struct LoadStops {
    StopRequests* stop;
    ~LoadStops() {
      if (stop != nullptr) stop->LoadEnded();
    }
  } load_stops{stop_};
  if (stop_ != nullptr) settings.stop = stop_->LoadBegins();
  LoadOutcome outcome;
  try {
    outcome = LoadDefinitionFile(std::move(source), database_file, diagnostics_, settings, status_);
  } catch (const LineTooLong& too_long) {
    // The rest of such a line may never end (a device): the run ends here,
    // with what was stored before it committed.
    throw std::runtime_error(definition_file + ": " + too_long.what() +
                             "; the rest of the file is not read");
  }
  rows_lost_ = outcome.rows_lost;
  if (outcome.stopped) {
    stopped_ = true;
    const std::string request(stop_ != nullptr ? stop_->Requested() : "a request to stop");
    diagnostics_.Write(outcome.last_block_line == 0
                           ? "Quorvane stopped on " + request + " before the first block of " + definition_file +
                                 "; nothing is stored. Run the file again to load it."
                           : "Quorvane stopped on " + request + " after the block of line " +
                                 std::to_string(outcome.last_block_line) + " of " + definition_file +
                                 "; the blocks after it are not stored. Run the file again to store them.");
  }
  return true;
}

int RunQuorvaneApp(const std::function<CommandLineParameters()>& read_parameters, DiagnosticChannel& diagnostics,
                   Notice& notice, StatusLine* status, StopRequests* stop) {
  try {
    QuorvaneApp app(read_parameters(), diagnostics, notice, status, stop);
    app.InitInstance();
    // The exit codes that tell of an outcome: the load was stopped (named
    // over the loss, which the texts name too), or rows reported as stored
    // were lost after all.
    if (app.Stopped() && stop != nullptr) return stop->ExitCode();
    return app.RowsLost() ? 2 : 0;
  } catch (const std::bad_alloc&) {
    diagnostics.Write("Quorvane stopped: out of memory.");
  } catch (const std::exception& error) {
    diagnostics.Write(std::string("Quorvane stopped: ") + error.what());
  } catch (...) {
    diagnostics.Write("Quorvane stopped: unknown error.");
  }
  return 1;
}

}  // namespace quorvane
