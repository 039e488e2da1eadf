#include "database/jet/AccessFile.h"

#include <fstream>
#include <string_view>

namespace quorvane {

AccessFormat AccessFormatOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[20] = {};
  file.read(header, sizeof header);
  if (file.gcount() < static_cast<std::streamsize>(sizeof header)) return AccessFormat::kNone;
  const std::string_view signature(header + 4, 15);
  if (signature == "Standard Jet DB") return AccessFormat::kJet;
  if (signature == "Standard ACE DB") return AccessFormat::kAce;
  return AccessFormat::kNone;
}

std::string JetReadOnlyText(const std::string& path) {
  return path + " is a Microsoft Access (Jet) database; Jet databases are read-only here. "
                "quorvane-export writes its rows out as a definition file, to load into an SQLite or "
                "PostgreSQL course database.";
}

}  // namespace quorvane
