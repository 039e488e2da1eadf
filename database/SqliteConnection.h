#pragma once

#include <functional>
#include <memory>
#include <string>

#include "database/Connection.h"
#include "database/Engine.h"

namespace quorvane {

// Opens an existing SQLite database file for reading and writing; never
// creates one. `report_loss` hears of work the database threw away.
// Throws DatabaseError.
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path, const EngineSettings& settings,
                                                 std::function<void(const std::string&)> report_loss);

// Opens a new in-memory SQLite database and runs settings.scratch_schema in
// it. Throws DatabaseError.
std::unique_ptr<Connection> OpenScratchSqliteConnection(const EngineSettings& settings,
                                                        std::function<void(const std::string&)> report_loss);

}  // namespace quorvane
