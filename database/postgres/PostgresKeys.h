#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "database/Engine.h"
#include "database/postgres/PostgresConnection.h"

namespace quorvane {

// The tables of `keys` that no unique index without a condition covers by
// key columns alone, so that transactions running at the same time could
// each add a row with the same key. A table that is not there is not named.
// Empty when the server cannot tell (its catalog differs): the question is
// only advice. Runs outside a transaction; nullopt when the connection
// broke.
std::optional<std::vector<std::string_view>> UnguardedPostgresKeys(const PostgresConnection& connection,
                                                                   std::span<const TableKey> keys);

}  // namespace quorvane
