#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ProgramUnderTest.h"

namespace quorvane::testing {

struct ProgramResult {
  int exit_code = -1;   // -1 when the program ended on a signal
  int signal = 0;       // the signal that ended it, or 0
  std::string out;
  std::string err;
  long peak_memory_kb = 0;  // the program's largest resident set
  std::vector<std::string> ErrLines() const;
};

struct RunOptions {
  // Largest file the program may write (RLIMIT_FSIZE). Writes past it fail
  // with EFBIG instead of raising SIGXFSZ, as on a full disk.
  std::optional<std::uint64_t> file_size_limit;
  // Run as this user and group (when started as root), so that file
  // permissions apply to the program as they do to ordinary users.
  std::optional<std::pair<uid_t, gid_t>> user;
  // Standard descriptors (0 to 2) that the program starts with closed.
  std::vector<int> closed_descriptors;
  // Standard output into a pipe of which Wait reads this many bytes (or up
  // to the program's end) and then closes, as `| head -c N` does; the rest
  // of the output is lost, and a write after the close fails.
  std::optional<std::size_t> output_read_only;
  // Standard output onto this file instead (such as /dev/full, where every
  // write fails); ProgramResult::out is then empty.
  std::optional<std::string> output_path;
  // Standard output into a pipe that only ChildProgram::ReadOutput and
  // Wait read: a program that writes more than the pipe holds waits until
  // the test reads on.
  bool output_held = false;
};

// A program started with `arguments`, standard input empty. Its output is
// kept aside, so it may write any amount while nobody reads. A program still
// running when the object goes is killed.
class ChildProgram {
 public:
  ChildProgram(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options = {});
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t Pid() const { return pid_; }
  void Kill(int signal);
  // Whether the program has not ended yet; it is still to be waited for.
  bool Running() const;
  // What the program has written to standard error so far.
  std::string ErrSoFar() const;
  // With RunOptions::output_held: reads standard output until `bytes` of
  // it have come, or it ends; returns all read so far, which Wait's result
  // begins with.
  std::string ReadOutput(std::size_t bytes);
  // How many texts (lines) the program has written to standard error so far.
  std::size_t TextsSoFar();
  // Waits until the program has written `count` texts: true then, false
  // when it ended with fewer (or only a hang kept it from them).
  bool AwaitTexts(std::size_t count);
  // Waits for the program to end.
  ProgramResult Wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int out_pipe_ = -1;  // the read end, with RunOptions::output_read_only
  std::size_t out_pipe_bytes_ = 0;
  std::string piped_;  // read from out_pipe_ so far
  int err_ = -1;
  std::size_t err_counted_ = 0;  // bytes of standard error that TextsSoFar has counted
  std::size_t texts_ = 0;
};

// Runs `program` with `arguments`, standard input empty, and waits for it.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options = {});

}  // namespace quorvane::testing
