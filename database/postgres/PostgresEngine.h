#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "database/Engine.h"

namespace quorvane {

// Opens the PostgreSQL database that the connection URI `uri` names. Inside
// a transaction an error at one statement takes back that statement alone.
// Throws DatabaseError; no text that it makes holds a password of the URI.
std::unique_ptr<Engine> OpenPostgresEngine(const std::string& uri, std::chrono::milliseconds busy_timeout);

}  // namespace quorvane
