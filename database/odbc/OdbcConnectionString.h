#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// True when parameter 2 names an ODBC data source: "odbc:" (in any letter
// case) and an ODBC connection string, "odbc:DSN=courses" or
// "odbc:Driver={...};Dbq=C:\courses\player.mdb".
bool IsOdbcDatabase(std::string_view database);

// The connection string of an ODBC database name: what follows "odbc:".
std::string_view OdbcConnectionString(std::string_view database);

// `value` as the value of a pair in a connection string: in braces, with
// each "}" doubled, when it holds a character that would end the pair or
// be read as its syntax (";", "{", "}", "=", white space); as it is else.
std::string OdbcValue(std::string_view value);

// An ODBC database name as it may be shown: the value of every PWD= (and
// Password=, which some drivers take) is written as ***, whether braced or
// not. Nothing else changes.
class ShownOdbc {
 public:
  explicit ShownOdbc(std::string_view database);

  const std::string& Text() const { return shown_; }

  // A driver's message with the password masked: in any keyword=value pair
  // it quotes, and wherever it quotes the password in quotes.
  std::string Scrub(std::string_view message) const;

 private:
  std::string shown_;
  std::vector<std::string> secrets_;
};

}  // namespace quorvane
