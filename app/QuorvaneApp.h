#pragma once

#include <functional>
#include <string>

#include "app/CommandLine.h"
#include "common/DiagnosticChannel.h"
#include "app/Notice.h"
#include "app/StopRequests.h"
#include "app/TerminalChannel.h"

namespace quorvane {

// The application: reads its parameters and loads one definition file into
// one course database.
class QuorvaneApp {
 public:
  // `command_line`: the parameters as the platform layer read them.
  // `status`: where standard error is a terminal, its status line. `stop`:
  // where requests to stop come from, if any.
  QuorvaneApp(CommandLineParameters command_line, DiagnosticChannel& diagnostics, Notice& notice,
              StatusLine* status = nullptr, StopRequests* stop = nullptr)
      : command_line_(std::move(command_line)),
        diagnostics_(diagnostics),
        notice_(notice),
        status_(status),
        stop_(stop) {}

  // Does the whole job; always returns true. The outcome shows in the
  // database and on the diagnostic channel.
  bool InitInstance();

  // Fills `parameters` from the command line; false past ten.
  bool GetParameters();

  // False only when the definition file cannot be opened.
  bool ProcessFile(std::string definition_file, std::string database_file);

  // True when rows that writers had reported as stored were lost.
  bool RowsLost() const { return rows_lost_; }
  // True when a request to stop ended the load before the file's end.
  bool Stopped() const { return stopped_; }

  std::string definition_file;
  std::string database_file;
  ParameterList parameters;

 private:
  CommandLineParameters command_line_;
  DiagnosticChannel& diagnostics_;
  Notice& notice_;
  StatusLine* status_;
  StopRequests* stop_;
  bool rows_lost_ = false;
  bool stopped_ = false;
};

// Runs the application on the parameters that `read_parameters` gives, as
// every platform's start-up does: an unexpected failure (reading the
// parameters included) becomes one text. Returns the exit code: 0, 2 when
// rows reported as stored were lost after all, 1 after such a failure, and
// the request's (StopRequests::ExitCode) when one stopped the load.
int RunQuorvaneApp(const std::function<CommandLineParameters()>& read_parameters, DiagnosticChannel& diagnostics,
                   Notice& notice, StatusLine* status = nullptr, StopRequests* stop = nullptr);

}  // namespace quorvane
