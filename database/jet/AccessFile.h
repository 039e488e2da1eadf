#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

enum class AccessFormat {
  kNone,  // not a Microsoft Access file
  kJet,   // a Jet 3 or Jet 4 database (.mdb)
  kAce,   // an Access 2007 or later database (.accdb)
};

// The bytes at the start of a file that tell whether it is an Access file.
inline constexpr std::size_t kAccessFileStart = 20;

// What the first bytes of the file at `path` say it is; kNone also for a
// file that cannot be read.
AccessFormat AccessFormatOf(const std::string& path);

// What `start`, the first bytes of a file (kAccessFileStart of them, or all
// of a shorter file), says it is.
AccessFormat AccessFormatOfStart(std::string_view start);

// What a writer says of a Jet database: it is only ever read here.
std::string JetReadOnlyText(const std::string& path);

// The ODBC drivers that open a file of `format` on Windows, in the order
// to try them: Jet's own (32-bit programs only), then the Access Database
// Engine's, which alone reads .accdb files.
std::span<const char* const> AccessOdbcDrivers(AccessFormat format);

// What is said of the file at `path` when none of its drivers is installed.
std::string AccessDriverMissingText(const std::string& path, AccessFormat format);

}  // namespace quorvane
