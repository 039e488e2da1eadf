#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// True when `database` is a libpq connection URI (postgresql:// or
// postgres://); anything else names an SQLite database file.
bool IsPostgresUri(std::string_view database);

// A connection URI as it may be shown: passwords never appear in a text
// that the program writes, whether the URI gives them before the host
// (postgresql://user:secret@host/db) or as a parameter (?password=secret).
class ShownUri {
 public:
  explicit ShownUri(std::string_view uri);

  // The URI without its passwords.
  const std::string& Text() const { return shown_; }

  // `message` with every appearance of a password, as written in the URI or
  // percent-decoded, replaced by "***". For texts that libpq or the server
  // made from the URI.
  std::string Scrub(std::string message) const;

 private:
  std::string shown_;
  std::vector<std::string> secrets_;
};

}  // namespace quorvane
