#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane::exporter {

// A failed write (a full disk, a closed pipe) ends the export.
class OutputFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the definition file goes: standard output, or a file that is
// written under a temporary name beside it (FILE.part.PID) and takes its
// name only once it is complete, so that FILE is the whole export or what
// it was before.
class ExportOutput {
 public:
  // Standard output.
  ExportOutput() = default;
  // `path`: the file; its temporary one is made at once. Throws OutputFailed.
  explicit ExportOutput(std::string path);
  // The temporary file goes unless Finish gave it its name.
  ~ExportOutput();
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;

  // Throws OutputFailed.
  void Write(std::string_view text);
  // All of it written out: standard output flushed, or the file flushed to
  // the disk and given its name. Throws OutputFailed.
  void Finish();

 private:
  // `made`: the temporary file was made, and is taken back.
  [[noreturn]] void Fail(int error, bool made = true) const;

  std::string path_;       // empty for standard output
  std::string temporary_;  // the name it is written under
  int fd_ = -1;            // the temporary file's while it is open
};

}  // namespace quorvane::exporter
