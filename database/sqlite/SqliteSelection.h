#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/Statement.h"

namespace quorvane {

// Whether SQLite gives a column declared as `declared_type` no affinity:
// no type at all, or one that names BLOB and nothing that SQLite reads as
// another affinity first (INT, CHAR, CLOB, TEXT).
bool HasNoAffinity(std::string_view declared_type);

// The text of `statement` for SQLite, where bit i of `untyped` tells whether
// the i-th column of its selection has no affinity. Such a column keeps every
// value as it was stored, and compares an integer 10 and the text '10' as
// different: a table made by hand with integer keys would never meet a key
// that a load or an export binds as text. There the condition takes the
// bound value in each form that SQLite writes as the same text (the text,
// the integer, the real), as the engines read every value as text; it
// still uses the column's index.
std::string SqliteSelectText(const Statement& statement, std::uint64_t untyped);

}  // namespace quorvane
