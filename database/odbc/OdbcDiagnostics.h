#pragma once

#include <string>
#include <vector>

#include "database/odbc/OdbcApi.h"
#include "database/odbc/OdbcConnectionString.h"

namespace quorvane {

// The diagnostic records that a failed ODBC call left on its handle.
struct OdbcDiagnostics {
  std::vector<std::string> states;  // the SQLSTATE of each record
  int native_code = 0;              // of the first record
  std::string text;                 // every message, on one line, passwords masked

  bool HasState(std::string_view state) const;
  // A state of the class "08": the connection is gone.
  bool ConnectionLost() const;
};

// Reads the records of `handle`; when it holds none, the text says which
// call failed with which return code.
OdbcDiagnostics ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle, SQLRETURN rc, const ShownOdbc& shown);

}  // namespace quorvane
