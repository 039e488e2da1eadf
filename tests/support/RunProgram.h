#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

struct ProgramResult {
  int exit_code = -1;   // -1 when the program ended on a signal
  std::string out;
  std::string err;
  std::vector<std::string> ErrLines() const;
};

// Runs `program` with `arguments`, standard input empty, and waits for it.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace quorvane::testing
