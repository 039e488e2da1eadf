#include "support/PrivatePooler.h"

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorvane::testing {
namespace {

constexpr const char* kPgBouncer = "/usr/sbin/pgbouncer";

// PgBouncer refuses to run as root, like the server: it runs as the
// server's user then, from files that user owns.
void HandToServerUser(const std::string& path) {
  if (::geteuid() != 0) return;
  const passwd* user = ::getpwnam("postgres");
  if (user == nullptr || ::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
    throw std::runtime_error("cannot hand " + path + " to the postgres user");
  }
}

}  // namespace

bool PrivatePooler::Available() { return std::filesystem::exists(kPgBouncer); }

PrivatePooler::PrivatePooler(const PrivateServer& server) : password_(server.Password()) {
  const std::string host_port = server.HostPort();
  const std::string server_port = host_port.substr(host_port.rfind(':') + 1);
  HandToServerUser(folder_.Path(""));
  HandToServerUser(folder_.Write("userlist.txt", "\"quorvane\" \"" + password_ + "\"\n"));
  // A port taken between the choice and the start makes the start fail:
  // another is tried.
  for (int attempt = 0;; ++attempt) {
    port_ = FreePort();
    // server_login_retry: a server that is back is used again at once,
    // not after PgBouncer's usual pause since its last failed login.
    const std::string config = folder_.Write(
        "pgbouncer.ini", "[databases]\n* = host=127.0.0.1 port=" + server_port +
                             "\n[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " + std::to_string(port_) +
                             "\nunix_socket_dir =\nauth_type = scram-sha-256\nauth_file = " +
                             folder_.Path("userlist.txt") +
                             "\npool_mode = transaction\ndefault_pool_size = 2\nserver_login_retry = 1\n"
                             "pidfile = " + folder_.Path("pgbouncer.pid") + "\nlogfile = " +
                             folder_.Path("pgbouncer.log") + "\n");
    HandToServerUser(config);
    const std::string program = std::string(kPgBouncer) + " -q -d '" + config + "' >>'" +
                                folder_.Path("start.log") + "' 2>&1";
    const std::string command = ::geteuid() == 0 ? "cd / && runuser -u postgres -- " + program : program;
    if (std::system(command.c_str()) == 0) return;
    if (attempt == 20) throw std::runtime_error("PgBouncer did not start; see " + folder_.Path("start.log"));
  }
}

PrivatePooler::~PrivatePooler() {
  std::ifstream pid_file(folder_.Path("pgbouncer.pid"));
  long pid = 0;
  if (pid_file >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

std::string PrivatePooler::Uri(const std::string& name) const {
  return "postgresql://quorvane:" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace quorvane::testing
