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
// connection: with the SQLSTATE of each diagnostic record, so that a
// caller can tell a driver that is not installed (IM002) from the rest.
class OdbcConnectError final : public DatabaseError {
 public:
  OdbcConnectError(std::string description, int code, std::vector<std::string> states)
      : DatabaseError(std::move(description), code), states_(std::move(states)) {}

  bool HasState(std::string_view state) const;

 private:
  std::vector<std::string> states_;
};

}  // namespace quorvane
