// quorvane-check: explains a course definition file before it is loaded.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/FailedWrite.h"
#include "common/InformationText.h"
#include "common/OneLineText.h"
#include "common/StandardDescriptors.h"
#include "common/VersionText.h"
#include "database/DatabaseError.h"
#include "database/open/CourseDatabases.h"
#include "tools/check/CheckArguments.h"
#include "tools/check/Checker.h"

namespace {

using quorvane::check::CheckArguments;

constexpr int kClean = 0;
constexpr int kFindingsFail = 1;  // errors; with --strict warnings too
constexpr int kCannotCheck = 2;
constexpr int kOutputClosed = 3;

// Complaints go to stderr, apart from the report on stdout, and are made one line each even if a
// path or a database's message holds line breaks.
void Complain(const std::string& text) {
  std::fprintf(stderr, "quorvane-check: %s\n", quorvane::OneLineText(text).c_str());
}

// The report's reader went away (`| head`): the check stops there without
// a word, as there is no one left to tell.
struct OutputClosed {};

// The report could not be written otherwise (a full disk).
class OutputFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Given to the Checker as its output and used by Run itself. A short count from fwrite is a
// failure, and errno is read before another call can change it. As stdout may be buffered, success
// here does not mean that the text has left the process; the flush in main finds out.
void Write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return;
  const int error = quorvane::FailedWriteReason(errno);
  if (error == EPIPE) throw OutputClosed{};
  throw OutputFailed(std::string("cannot write the report: ") + std::strerror(error));
}

int Run(const CheckArguments& arguments) {
  quorvane::check::Checker checker(arguments.database, Write);
  int status = kClean;
  // Raises the status only from kClean, so that findings never hide a file that could not be
  // checked: after an unreadable first file (2), errors in the second leave it at 2.
  const auto fail = [&status] {
    if (status == kClean) status = kFindingsFail;
  };
  if (arguments.database) {
    const std::string shown = quorvane::OneLineText(quorvane::ShownDatabase(*arguments.database));
    for (const std::string& key : checker.UnguardedKeys()) {
      Write(shown + ": warning: no unique key on " + quorvane::OneLineText(key) +
            "; loads that run at the same time may each add the same row\n");
      if (arguments.strict) fail();
    }
  }
  for (const std::string& path : arguments.files) {
    if (const auto problem = checker.Check(path)) {
      Complain(*problem);
      status = kCannotCheck;
      // One file that cannot be checked does not stop the others, but the status stays
      // kCannotCheck to the end.
      continue;
    }
    const auto& findings = checker.File().findings;
    // Warnings count towards the status only with --strict; errors do with or without it.
    if (findings.Errors() > 0 || (arguments.strict && findings.Warnings() > 0)) fail();
  }
  // Comes after the last file, as the dry run spans them all. A dry run lost on the way overrides
  // even kFindingsFail, since the findings may lack some.
  if (const auto lost = checker.Finish()) {
    Complain("the course database undid the dry run on its own (" + *lost + "); later findings may be incomplete");
    status = kCannotCheck;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (!quorvane::OpenClosedStandardDescriptors()) return kCannotCheck;
#ifdef SIGPIPE
  // A reader that stops early then fails the write with EPIPE (OutputClosed).
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // argc may be 0, and subspan(1) of an empty span is undefined, so the program's name is dropped
  // only when there is one.
  const std::span<const char* const> all(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  const CheckArguments arguments = quorvane::check::ParseCheckArguments(all.empty() ? all : all.subspan(1));
  switch (arguments.action) {
    case CheckArguments::Action::kHelp:
      return quorvane::WriteInformation("quorvane-check", quorvane::check::kUsage);
    case CheckArguments::Action::kVersion:
      return quorvane::WriteInformation("quorvane-check", quorvane::VersionText("quorvane-check"));
    case CheckArguments::Action::kWrong:
      Complain(arguments.problem);
      std::fputs("Try 'quorvane-check --help'.\n", stderr);
      return kCannotCheck;
    case CheckArguments::Action::kCheck:
      break;
  }
  // Stays so when a handler below only complains: those cases go on to the flush, so that the part
  // of the report already written still comes out, and then return this status.
  int status = kCannotCheck;
  try {
    status = Run(arguments);
  } catch (const OutputClosed&) {
    return kOutputClosed;
  } catch (const OutputFailed& error) {
    Complain(error.what());
    return kCannotCheck;
  } catch (const quorvane::DatabaseError& error) {
    Complain(error.DiagnosticText());
  } catch (const std::bad_alloc&) {
    Complain("stopped: out of memory");
  } catch (const std::exception& error) {
    Complain(std::string("stopped: ") + error.what());
  }
  // Text still in the buffer may fail only now, and ferror also tells of a failure before this
  // flush. Without this check a full disk could end in status 0 with a report cut short.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (quorvane::FailedWriteReason(errno) == EPIPE) return kOutputClosed;
    Complain("cannot write the report");
    return kCannotCheck;
  }
  return status;
}
