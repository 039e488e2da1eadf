#pragma once

#include <string>

#include "support/PrivateServer.h"
#include "support/TempDir.h"

namespace quorvane::testing {

// A PgBouncer of one test's own before a PrivateServer, in transaction
// pooling: each transaction of a client may run on another server
// connection, and a server that restarts costs the clients none of theirs.
// Stopped with the object.
class PrivatePooler {
 public:
  // Throws when PgBouncer is missing or does not start.
  explicit PrivatePooler(const PrivateServer& server);
  ~PrivatePooler();
  PrivatePooler(const PrivatePooler&) = delete;
  PrivatePooler& operator=(const PrivatePooler&) = delete;

  // True when PgBouncer is installed.
  static bool Available();

  // The URI of the database `name` through the pooler, with the password.
  std::string Uri(const std::string& name) const;

 private:
  TempDir folder_;
  std::string password_;
  int port_ = 0;
};

}  // namespace quorvane::testing
