#pragma once

#include <span>
#include <string>

namespace quorvane {

enum class AccessFormat {
  kNone,  // not a Microsoft Access file
  kJet,   // a Jet 3 or Jet 4 database (.mdb)
  kAce,   // an Access 2007 or later database (.accdb)
};

// What the first bytes of the file at `path` say it is; kNone also for a
// file that cannot be read.
AccessFormat AccessFormatOf(const std::string& path);

// What a writer says of a Jet database: it is only ever read here.
std::string JetReadOnlyText(const std::string& path);

// The ODBC drivers that open a file of `format` on Windows, in the order
// to try them: Jet's own (32-bit programs only), then the Access Database
// Engine's, which alone reads .accdb files.
std::span<const char* const> AccessOdbcDrivers(AccessFormat format);

// What is said of the file at `path` when none of its drivers is installed.
std::string AccessDriverMissingText(const std::string& path, AccessFormat format);

}  // namespace quorvane
