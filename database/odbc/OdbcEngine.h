#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/DatabaseError.h"
#include "database/Engine.h"

namespace quorvane {

// Opens the data source that an ODBC database name ("odbc:" and a
// connection string) names, through the platform's driver manager, without
// prompting. Throws DatabaseError; no text that it makes holds a password
// of the connection string.
// `to_read`: the engine only reads, and every scan of a transaction sees
// the same state of the database where the driver can promise it.
// `shown`: how texts name the database, in place of the name without its
// password.
std::unique_ptr<Engine> OpenOdbcEngine(const std::string& database, bool to_read = false,
                                       const std::string& shown = {});

// What OpenOdbcEngine throws when the driver manager refuses the
// connection, with what it said: enough to tell a driver that is not
// installed from the rest.
class OdbcConnectError final : public DatabaseError {
 public:
  OdbcConnectError(std::string description, int code, std::vector<std::string> states, std::string messages)
      : DatabaseError(std::move(description), code), states_(std::move(states)), messages_(std::move(messages)) {}

  // Whether `driver`, as the connection string named it, is not installed.
  bool DriverMissing(std::string_view driver) const;

 private:
  std::vector<std::string> states_;
  std::string messages_;
};

}  // namespace quorvane
