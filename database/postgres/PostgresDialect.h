#pragma once

#include "database/Statement.h"

namespace quorvane {

// How statements are written for PostgreSQL: names in double quotes.
inline constexpr SqlDialect kPostgresDialect{'"', '"', true};

// Scans order IDs by their bytes whatever the database's collation, and
// give NULLs first as the other engines do.
inline constexpr SqlDialect kPostgresScanDialect{'"', '"', true, " COLLATE \"C\"", " NULLS FIRST"};

}  // namespace quorvane
