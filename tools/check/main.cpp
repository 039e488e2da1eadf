// quorvane-check: explains a course definition file before it is loaded.
#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <string>

#include "common/InformationText.h"
#include "common/OneLineText.h"
#include "common/StandardDescriptors.h"
#include "common/VersionText.h"
#include "database/DatabaseError.h"
#include "database/engines/CourseDatabases.h"
#include "tools/check/CheckArguments.h"
#include "tools/check/Checker.h"
#include "tools/check/Report.h"

namespace {

using quorvane::check::CheckArguments;

constexpr int kClean = 0;
constexpr int kErrorsFound = 1;
constexpr int kCannotCheck = 2;

void Complain(const std::string& text) {
  std::fprintf(stderr, "quorvane-check: %s\n", quorvane::OneLineText(text).c_str());
}

int Run(const CheckArguments& arguments) {
  quorvane::check::Checker checker(arguments.database);
  int status = kClean;
  if (arguments.database) {
    const std::string shown = quorvane::OneLineText(quorvane::ShownDatabase(*arguments.database));
    for (const std::string& key : checker.UnguardedKeys()) {
      std::printf("%s: warning: no unique key on %s; loads that run at the same time may each add the same row\n",
                  shown.c_str(), quorvane::OneLineText(key).c_str());
    }
  }
  for (const std::string& path : arguments.files) {
    if (const auto problem = checker.Check(path)) {
      Complain("cannot read " + path + ": " + *problem);
      status = kCannotCheck;
      continue;
    }
    const std::string report = quorvane::check::FileReport(checker.File(), checker.IsDryRun());
    std::fwrite(report.data(), 1, report.size(), stdout);
    if (checker.File().findings.Errors() > 0 && status == kClean) status = kErrorsFound;
  }
  if (const auto lost = checker.Finish()) {
    Complain("the course database undid the dry run on its own (" + *lost + "); later findings may be incomplete");
    status = kCannotCheck;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (!quorvane::OpenClosedStandardDescriptors()) return kCannotCheck;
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
  int status = kCannotCheck;
  try {
    status = Run(arguments);
  } catch (const quorvane::DatabaseError& error) {
    Complain(error.DiagnosticText());
  } catch (const std::bad_alloc&) {
    Complain("stopped: out of memory");
  } catch (const std::exception& error) {
    Complain(std::string("stopped: ") + error.what());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Complain("cannot write the report");
    return kCannotCheck;
  }
  return status;
}
