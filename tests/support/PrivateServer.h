#pragma once

#include <string>

#include "support/PostgresFixture.h"
#include "support/TempDir.h"

namespace quorvane::testing {

// A port of 127.0.0.1 that nothing listens on at this moment; another
// program may take it before the caller does, who then tries another.
int FreePort();

// A PostgreSQL server of one test's own, which the test may stop and start
// again: a throwaway cluster in a temporary folder, on a free port of
// 127.0.0.1 (another when the first is taken meanwhile), with the role "quorvane" that logs in by password and owns the
// databases that CreateDatabase makes. Stopped and removed with the object.
class PrivateServer {
 public:
  // Throws when the server programs are missing or the server does not start.
  PrivateServer();
  // A hot standby of `primary`, made by pg_basebackup -R: it streams from
  // the primary and answers reads only.
  struct StandbyOf {
    const PrivateServer& primary;
  };
  explicit PrivateServer(StandbyOf standby);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // True when the server programs are installed.
  static bool Available();

  // A new, empty database `name`; returns its URI, with the password.
  std::string CreateDatabase(const std::string& name) const;
  // The URI of the database `name`, with the password.
  std::string Uri(const std::string& name) const;
  const std::string& Password() const { return password_; }

  // ALTER SYSTEM SET `name` TO `value` (a literal, quoted here), then the
  // server reads its settings again. For settings that need no restart.
  void Configure(const std::string& name, const std::string& value) const;

  // pg_ctl stop in `mode` ("fast": connections are ended and the server shuts
  // down cleanly; "immediate": it stops as in a crash); returns once it is down.
  void Stop(const std::string& mode) const;
  // Starts it again, recovering from a crash where needed.
  void Start() const;
  // pg_ctl promote of a standby; returns once it takes writes.
  void Promote() const;
  // Starts a server that was stopped cleanly as a hot standby of `primary`
  // (a standby promoted after the stop): an old primary that follows the
  // new one, read-only from then on.
  void StartAsStandbyOf(const PrivateServer& primary) const;
  // Runs statements as the server's superuser.
  void AdminExec(const std::string& sql) const;
  // The server's user (postgres when the tests run as root) owns `path`.
  void HandToServer(const std::string& path) const;
  // "127.0.0.1:port", as a host of a URI with several hosts.
  std::string HostPort() const;
  // Stops every process of the server with `signal` (SIGSTOP: it stays up
  // but answers nothing; SIGCONT: it goes on).
  void SignalAll(int signal) const;

 private:
  // Runs a server program as the server's user; throws when it fails.
  void RunServerProgram(const std::string& arguments) const;
  std::string AdminUri() const;
  // Starts the new server on a free port.
  void FirstStart();
  // The server refuses to run as root: it runs as the postgres user then.
  void HandToServerUser();

  TempDir folder_;
  std::string bin_;
  std::string data_;
  int port_ = 0;
  std::string password_;
};

}  // namespace quorvane::testing

// Skips the current test, or fails it where the PostgreSQL tests are
// required, when no private server can be started.
#define QUORVANE_NEED_PRIVATE_SERVER()                                                                   \
  do {                                                                                                  \
    QUORVANE_NEED_POSTGRES();                                                                           \
    if (!::quorvane::testing::PrivateServer::Available()) {                                             \
      if (::quorvane::testing::PostgresRequired()) {                                                    \
        FAIL() << "no PostgreSQL server programs to start a server of the test's own";                  \
      }                                                                                                 \
      GTEST_SKIP() << "no PostgreSQL server programs";                                                  \
    }                                                                                                   \
  } while (false)
