// quorvane-export: writes a course database out as a definition file.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "common/InformationText.h"
#include "common/OneLineText.h"
#include "common/StandardDescriptors.h"
#include "common/VersionText.h"
#include "database/open/CourseDatabases.h"
#include "database/DatabaseError.h"
#include "tools/export/ExportArguments.h"
#include "tools/export/ExportOutput.h"
#include "tools/export/Exporter.h"

namespace {

using quorvane::exporter::ExportArguments;
using quorvane::exporter::ExportOutput;
using quorvane::exporter::OutputFailed;

constexpr int kExact = 0;
constexpr int kRowsNamed = 1;
constexpr int kCannotExport = 2;

void Complain(const std::string& text) {
  std::fprintf(stderr, "quorvane-export: %s\n", quorvane::OneLineText(text).c_str());
}

// Names each row that the file does not carry as it is, one line each.
class StandardErrorProblems final : public quorvane::exporter::ProblemSink {
 public:
  void Problem(std::string_view table, const std::string& key, const std::string& what) override {
    Complain(std::string(table) + " " + key + ": " + what);
    ++count_;
  }
  std::size_t Count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

int Export(const ExportArguments& arguments) {
  const std::string shown = quorvane::ShownDatabase(arguments.database);
  StandardErrorProblems problems;
  try {
    // The file first: one that cannot be made costs no reading.
    std::optional<ExportOutput> output;
    if (arguments.output) {
      output.emplace(*arguments.output);
    } else {
      output.emplace();
    }
    const auto engine = quorvane::OpenCourseDatabaseToRead(arguments.database);
    quorvane::exporter::Exporter exporter(*engine, problems, [&](std::string_view text) { output->Write(text); });
    exporter.Run(shown, arguments.courses);
    output->Finish();
  } catch (const quorvane::DatabaseError& error) {
    // Each text says which database, as those of its opening do.
    const std::string text = error.DiagnosticText();
    Complain(text.find(shown) != std::string::npos ? text : shown + ": " + text);
    return kCannotExport;
  } catch (const quorvane::exporter::ExportError& error) {
    Complain(shown + ": " + error.what());
    return kCannotExport;
  } catch (const OutputFailed& error) {
    Complain(error.what());
    return kCannotExport;
  }
  return problems.Count() > 0 ? kRowsNamed : kExact;
}

}  // namespace

int main(int argc, char** argv) {
  if (!quorvane::OpenClosedStandardDescriptors()) return kCannotExport;
#ifdef SIGPIPE
  // A reader that stops early (`| head`) then fails the write with EPIPE,
  // and the export ends as on any other failed write, with status 2 and a
  // text, instead of being killed without a word.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::span<const char* const> all(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  const ExportArguments arguments = quorvane::exporter::ParseExportArguments(all.empty() ? all : all.subspan(1));
  switch (arguments.action) {
    case ExportArguments::Action::kHelp:
      return quorvane::WriteInformation("quorvane-export", quorvane::exporter::kUsage);
    case ExportArguments::Action::kVersion:
      return quorvane::WriteInformation("quorvane-export", quorvane::VersionText("quorvane-export"));
    case ExportArguments::Action::kWrong:
      Complain(arguments.problem);
      std::fputs("Try 'quorvane-export --help'.\n", stderr);
      return kCannotExport;
    case ExportArguments::Action::kExport:
      break;
  }
  try {
    return Export(arguments);
  } catch (const std::bad_alloc&) {
    Complain("stopped: out of memory");
  } catch (const std::exception& error) {
    Complain(std::string("stopped: ") + error.what());
  }
  return kCannotExport;
}
