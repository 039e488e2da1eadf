#pragma once

#include <memory>
#include <string>

#include "database/Engine.h"

namespace quorvane {

// Opens the data source that an ODBC database name ("odbc:" and a
// connection string) names, through the platform's driver manager, without
// prompting. Throws DatabaseError; no text that it makes holds a password
// of the connection string.
// `to_read`: the engine only reads, and every scan of a transaction sees
// the same state of the database where the driver can promise it.
std::unique_ptr<Engine> OpenOdbcEngine(const std::string& database, bool to_read = false);

}  // namespace quorvane
