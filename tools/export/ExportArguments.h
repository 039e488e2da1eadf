/*
 * Declares the help text and the record that a parsed command line becomes: its action tells what
 * was asked for, and the other fields carry the details of an export or the message for wrong
 * arguments.
 */
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::exporter {

// Adjacent literals join into one string and the #ifdef picks only its last line, so the semicolon
// comes after #endif to end the declaration on either platform.
inline constexpr std::string_view kUsage =
    "Usage: quorvane-export [--course ID]... [--output FILE] DATABASE\n"
    "Writes the rows of the course database DATABASE to standard output as a\n"
    "course definition file; quorvane loads it into an empty course database as\n"
    "the same rows. DATABASE is an SQLite file, a PostgreSQL URI or connection\n"
    "string, odbc: and an ODBC connection string, or a Microsoft Access (Jet)\n"
    ".mdb file; it is only read. Rows that the format cannot carry as they are\n"
    "are named on standard error. An export that fails after it began to write\n"
    "ends its output with a block left open, so that a load and quorvane-check\n"
    "see it is cut.\n"
    "\n"
    "  --course ID    only this course and its original course; may be repeated\n"
    "  --output FILE  write FILE instead, under a temporary name until it is\n"
    "                 complete: a failed export leaves FILE as it was\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Exit status: 0 every row written as it is, 1 rows named on standard error,\n"
    "2 DATABASE cannot be read or is damaged, holds no course ID, the export\n"
    "stopped, the output cannot be written, or the arguments are wrong.\n"
#ifdef _WIN32
    "See manual\\quorvane-export.1.txt in the folder of this program.\n"
#else
    "See man quorvane-export.\n"
#endif
    ;

struct ExportArguments {
  enum class Action { kExport, kHelp, kVersion, kWrong };
  Action action = Action::kExport;
  std::string database;
  // Exporter::Run takes an empty list as all courses; with an ID in it, the walk skips its report
  // on rows that no block holds.
  std::vector<std::string> courses;  // in the order given, each once
  // ExportOutput writes out.txt as out.txt.part.42 in process 42, so the folder must allow new
  // files.
  std::optional<std::string> output; // the file to write; standard output when none
  std::string problem;               // what is wrong, for kWrong
};

// Reads the arguments after the program's name. "--" ends the options, so
// that a DATABASE may begin with "-".
ExportArguments ParseExportArguments(std::span<const char* const> arguments);

}  // namespace quorvane::exporter
