#pragma once

#include <string>

#include "app/CommandLine.h"
#include "app/DiagnosticChannel.h"
#include "app/Notice.h"

namespace quorvane {

// The application: reads its parameters and loads one definition file into
// one course database.
class QuorvaneApp {
 public:
  QuorvaneApp(std::string parameter_text, DiagnosticChannel& diagnostics, Notice& notice)
      : parameter_text_(std::move(parameter_text)), diagnostics_(diagnostics), notice_(notice) {}

  // Does the whole job; always returns true. The outcome shows in the
  // database and on the diagnostic channel.
  bool InitInstance();

  // Splits the parameter text into parameters; false past ten.
  bool GetParameters();

  // False only when the definition file cannot be opened.
  bool ProcessFile(std::string definition_file, std::string database_file);

  // True when rows that writers had reported as stored were lost.
  bool RowsLost() const { return rows_lost_; }

  std::string definition_file;
  std::string database_file;
  ParameterList parameters;

 private:
  std::string parameter_text_;
  DiagnosticChannel& diagnostics_;
  Notice& notice_;
  bool rows_lost_ = false;
};

}  // namespace quorvane
