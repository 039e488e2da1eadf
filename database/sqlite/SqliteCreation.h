#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Creates the SQLite database file `path` with `schema` in one transaction.
// A file that exists is never opened, let alone changed. Returns why it
// failed, or an empty text; a file it made and could not finish is removed.
std::string CreateSqliteDatabase(const std::string& path, std::string_view schema);

}  // namespace quorvane
