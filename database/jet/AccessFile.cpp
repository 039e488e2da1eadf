/*
 * Tells Jet and ACE files apart by their first bytes, and supplies the ODBC drivers and the texts
 * that go with them. AccessFormatOf reads the bytes and leaves the verdict to AccessFormatOfStart;
 * the format then selects the drivers, which AccessDriverMissingText names.
 */
#include "database/jet/AccessFile.h"

#include <fstream>
#include <string_view>

namespace quorvane {

AccessFormat AccessFormatOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[kAccessFileStart] = {};
  file.read(header, sizeof header);
  // gcount is 0 for a file that did not open and below 20 for a shorter one, so both come out as
  // kNone.
  return AccessFormatOfStart({header, static_cast<std::size_t>(file.gcount())});
}

AccessFormat AccessFormatOfStart(std::string_view start) {
  if (start.size() < kAccessFileStart) return AccessFormat::kNone;
  // Both signatures are 15 characters long and start at byte 4.
  const std::string_view signature = start.substr(4, 15);
  if (signature == "Standard Jet DB") return AccessFormat::kJet;
  if (signature == "Standard ACE DB") return AccessFormat::kAce;
  return AccessFormat::kNone;
}

std::string JetReadOnlyText(const std::string& path) {
  return path + " is a Microsoft Access (Jet) database; Jet databases are read-only here. "
                "quorvane-export writes its rows out as a definition file, to load into an SQLite or "
                "PostgreSQL course database.";
}

std::span<const char* const> AccessOdbcDrivers(AccessFormat format) {
  static const char* const kDrivers[] = {"Microsoft Access Driver (*.mdb)", "Microsoft Access Driver (*.mdb, *.accdb)"};
  if (format == AccessFormat::kNone) return {};
  // The span points into the static array, so it stays valid after the return.
  return format == AccessFormat::kAce ? std::span(kDrivers).last(1) : std::span(kDrivers);
}

std::string AccessDriverMissingText(const std::string& path, AccessFormat format) {
  const auto drivers = AccessOdbcDrivers(format);
  std::string named;
  // Each later name first closes the quote of the one before; the return below closes the last.
  for (const char* driver : drivers) named += (named.empty() ? "\"" : "\" nor \"") + std::string(driver);
  // Short enough for a debugger's line with most paths: quorvanew.exe's
  // texts go there.
  return "Cannot open course database " + path + ": " + (drivers.size() > 1 ? "neither ODBC driver " : "ODBC driver ") +
         named + (drivers.size() > 1 ? "\" is installed" : "\" is not installed") +
         "; a 64-bit program needs the 64-bit Access Database Engine (Jet's driver is 32-bit only)";
}

}  // namespace quorvane
