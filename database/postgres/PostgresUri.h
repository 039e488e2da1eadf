#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// True when `database` names a PostgreSQL database: a libpq connection URI
// (postgresql:// or postgres://, the scheme in any letter case), or a libpq
// connection string of keyword=value pairs that begins with one of libpq's
// keywords ("host=db dbname=courses"). Anything else names an SQLite
// database file; a file whose name looks like that is given as ./NAME.
bool IsPostgresDatabase(std::string_view database);

// `database` as it is handed to libpq, which knows the URI schemes only in
// lower case.
std::string LibPqConnectionText(std::string_view database);

// Parameter 2 as it may be shown: passwords never appear in a text that the
// program writes, whether a URI gives them before the host
// (postgresql://user:secret@host/db) or as a parameter (?password=secret),
// or a connection string as a pair (password=secret, password='a secret').
// The password is left out at its place; nothing else changes.
class ShownUri {
 public:
  explicit ShownUri(std::string_view database);

  // The text without its passwords.
  const std::string& Text() const { return shown_; }

  // `message`, a text that libpq or the server made from the connection
  // text, with the places where such texts quote a password masked: the
  // whole connection text, shown as Text(), and a password in double
  // quotes, shown as "***". Nothing else in the message changes, so a short
  // password does not garble it.
  std::string Scrub(std::string message) const;

 private:
  void ShowConnectionString(std::string_view text);
  void ShowUri(std::string_view uri, std::size_t scheme);
  void AddSecret(std::string_view raw, std::string decoded);

  std::string shown_;
  std::vector<std::string> given_;    // the connection text as given and as libpq takes it
  std::vector<std::string> secrets_;  // each password as written and as meant
};

}  // namespace quorvane
