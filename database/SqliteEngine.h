#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "database/Engine.h"

namespace quorvane {

// Opens an existing SQLite database file for reading and writing; never
// creates one. Waits up to `busy_timeout` for a database that another
// program holds locked. Throws DatabaseError.
std::unique_ptr<Engine> OpenSqliteEngine(const std::string& path, std::chrono::milliseconds busy_timeout);

// A private in-memory SQLite database made from `schema`.
std::unique_ptr<Engine> OpenScratchSqliteEngine(std::string_view schema);

}  // namespace quorvane
