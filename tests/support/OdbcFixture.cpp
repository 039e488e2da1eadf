#include "support/OdbcFixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/PostgresFixture.h"
#include "support/TempDir.h"

namespace quorvane::testing {
namespace {

constexpr char kDriverFolder[] = "/usr/lib/x86_64-linux-gnu/odbc/";

// unixODBC's set-up; a Windows build compiles this but has no such drivers.
void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

// The parts of the test server's URI, postgresql://user:password@host:port/db.
struct ServerParts {
  std::string user, password, host, port;
};

ServerParts TestServer() {
  const std::string uri = PostgresServerUri();
  ServerParts parts;
  const std::size_t start = uri.find("://");
  if (start == std::string::npos) return parts;
  const std::string rest = uri.substr(start + 3);
  const std::size_t at = rest.find('@');
  const std::string user = at == std::string::npos ? "" : rest.substr(0, at);
  parts.user = user.substr(0, user.find(':'));
  if (user.find(':') != std::string::npos) parts.password = user.substr(user.find(':') + 1);
  const std::string host = rest.substr(at == std::string::npos ? 0 : at + 1);
  const std::string host_port = host.substr(0, host.find_first_of("/?"));
  parts.host = host_port.substr(0, host_port.rfind(':'));
  parts.port = host_port.find(':') == std::string::npos ? "5432" : host_port.substr(host_port.rfind(':') + 1);
  return parts;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void UseTestOdbcSetup() {
  static const TempDir folder;
  static const bool made = [] {
    Write(folder.Path("odbcinst.ini"), std::string("[") + kOdbcSqliteDriver + "]\nDriver=" + kDriverFolder +
                                           "libsqlite3odbc.so\n\n[" + kOdbcPostgresDriver + "]\nDriver=" +
                                           kDriverFolder + "psqlodbcw.so\n");
    const ServerParts server = TestServer();
    Write(folder.Path("odbc.ini"), std::string("[quorvane-postgres]\nDriver=") + kOdbcPostgresDriver +
                                       "\nServername=" + server.host + "\nPort=" + server.port +
                                       "\nUsername=" + server.user + "\n");
    SetVariable("ODBCSYSINI", folder.Path(""));
    SetVariable("ODBCINI", folder.Path("odbc.ini"));
    return true;
  }();
  (void)made;
}

std::string OdbcSqliteName(const std::string& path) {
  UseTestOdbcSetup();
  return std::string("odbc:Driver={") + kOdbcSqliteDriver + "};Database=" + path + ";NoCreat=1";
}

std::string OdbcPostgresName(const std::string& database) {
  UseTestOdbcSetup();
  return "odbc:DSN=quorvane-postgres;Database=" + database + ";PWD={" + OdbcPostgresPassword() + "}";
}

std::string OdbcPostgresPassword() { return TestServer().password; }

}  // namespace quorvane::testing
