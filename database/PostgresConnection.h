#pragma once

#include <functional>
#include <memory>
#include <string>

#include "database/Connection.h"
#include "database/Engine.h"

namespace quorvane {

// Opens the PostgreSQL database that the connection URI `uri` names. Each
// block's rows are one transaction, committed at the block's end; an error
// at one statement takes back that statement alone. `report_loss` hears of
// work the server threw away. Throws DatabaseError; no text that it makes
// holds a password of the URI.
std::unique_ptr<Connection> OpenPostgresConnection(const std::string& uri, const EngineSettings& settings,
                                                   std::function<void(const std::string&)> report_loss);

}  // namespace quorvane
