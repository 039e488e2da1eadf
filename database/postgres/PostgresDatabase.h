#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/Clock.h"
#include "database/Engine.h"

namespace quorvane {

// A PostgreSQL course database, as the rest of the program opens it; the
// engine itself, class PostgresEngine, is in PostgresEngine.h, private to
// this folder with libpq's headers.

// After the connection breaks: how long to keep trying to connect again
// before the work fails, and where the text that says it connected again
// goes (false: not now without waiting; it is tried again later).
struct PostgresReconnect {
  std::chrono::milliseconds wait{30000};
  std::function<bool(std::string_view text)> notice{};
};

// Opens the PostgreSQL database that the connection URI `uri` names. Inside
// a transaction an error at one statement takes back that statement alone.
// Every deadline and pause is timed by `clock`. Throws DatabaseError; no
// text that it makes holds a password of the URI.
std::unique_ptr<Engine> OpenPostgresEngine(const std::string& uri, std::chrono::milliseconds busy_timeout,
                                           PostgresReconnect reconnect = {}, Clock& clock = SteadyClock());

// What a user can do about `reason`, the text of a failed attempt to
// connect, as whole sentences; empty where it cannot tell (libpq's texts
// in another language).
std::string PostgresConnectAdvice(std::string_view reason);

}  // namespace quorvane
