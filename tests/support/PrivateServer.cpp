/*
 * Builds a throwaway PostgreSQL cluster and drives it with shell commands, while its SQL goes
 * through ExecUri. Both constructors give the folder to the server's user, fill the data
 * directory, and let FirstStart settle the port that later starts and URIs reuse. Server programs
 * run through RunServerProgram, which turns a failed exit status into an exception; the retry in
 * FirstStart and the quiet destructor depend on that.
 */
#include "support/PrivateServer.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <random>

#include "support/Await.h"
#include "support/PostgresFixture.h"

namespace quorvane::testing {
namespace {

// The newest installed server's programs; empty when there is none.
std::string ServerBin() {
  std::string newest;
  int newest_version = -1;
  std::error_code ignored;
  // Passing an error code makes a missing directory an empty loop instead of an exception, so
  // Available() can answer false.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
    const std::string version = entry.path().filename().string();
    if (!std::filesystem::exists(entry.path() / "bin" / "pg_ctl")) continue;
    // Versions compare as numbers: "9.6" gives 9 and loses to "16", though as text it would win.
    const int number = std::atoi(version.c_str());
    if (number > newest_version) {
      newest_version = number;
      newest = (entry.path() / "bin").string();
    }
  }
  return newest;
}

// Used for shell arguments and for SQL literals alike. It adds the quotes and escapes nothing, so
// the text must hold no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// pg_ctl's -t: how long it waits for the server to start, stop or take
// writes. Only a hang takes that long.
std::string WaitAtMost() {
  return " -t " + std::to_string(std::chrono::seconds(kHangBound).count());
}

}  // namespace

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which asks the kernel to pick a free one at bind; getsockname then reads
  // the choice back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool PrivateServer::Available() { return !ServerBin().empty(); }

PrivateServer::PrivateServer() : bin_(ServerBin()), data_(folder_.Path("data")) {
  if (bin_.empty()) throw std::runtime_error("no PostgreSQL server programs in /usr/lib/postgresql");
  std::random_device random;
  // Digits only, so the password needs no escaping in the SQL, the URIs or PgBouncer's user list.
  for (int i = 0; i < 4; ++i) password_ += std::to_string(random());
  HandToServerUser();
  // Trust on the local socket lets AdminUri connect without a password, while connections over TCP
  // must give one.
  RunServerProgram("initdb -D " + Quoted(data_) +
                   " -U postgres --auth-local=trust --auth-host=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8");
  FirstStart();
  ExecUri(AdminUri(), "CREATE ROLE quorvane LOGIN CREATEDB PASSWORD " + Quoted(password_));
}

// The roles come over with the copied cluster, so the primary's password holds here too. Taking
// its bin_ keeps both servers on the same version.
PrivateServer::PrivateServer(StandbyOf standby)
    : bin_(standby.primary.bin_), data_(folder_.Path("data")), password_(standby.primary.password_) {
  HandToServerUser();
  // The primary must be running: the copy is taken through its socket, as its superuser.
  RunServerProgram("pg_basebackup -D " + Quoted(data_) + " -R -X stream -c fast -h " + Quoted(standby.primary.folder_.Path("")) +
                   " -p " + std::to_string(standby.primary.port_) + " -U postgres");
  FirstStart();
}

// Another program may take the free port before the server binds it: the
// start then fails, and another port is tried. Later starts keep the port,
// which the test's URIs name.
void PrivateServer::FirstStart() {
  constexpr int kTries = 20;
  const std::string log = folder_.Path("server.log");
  for (int tries = 1;; ++tries) {
    port_ = FreePort();
    std::error_code none;
    // The log grows across attempts. Its size beforehand marks where this attempt's messages
    // begin, so that an earlier "could not bind" is not read as the reason for this failure.
    const auto logged = std::filesystem::exists(log) ? std::filesystem::file_size(log, none) : 0;
    try {
      Start();
      return;
    } catch (const std::runtime_error& error) {
      std::ifstream file(log);
      file.seekg(static_cast<std::streamoff>(logged));
      const std::string said{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      const bool port_taken = said.find("could not bind") != std::string::npos;
      // Only a taken port is worth another try. Other failures, and the 20th attempt, end with the
      // log text added to the error.
      if (!port_taken || tries == kTries) throw std::runtime_error(error.what() + (": " + said));
    }
  }
}

// Changes the owner of the folder alone, not of its contents, so it has to come before initdb or
// pg_basebackup creates the data directory as that user.
void PrivateServer::HandToServerUser() {
  if (::geteuid() != 0) return;
  const passwd* user = ::getpwnam("postgres");
  if (user == nullptr || ::chown(folder_.Path("").c_str(), user->pw_uid, user->pw_gid) != 0) {
    throw std::runtime_error("cannot hand the server folder to the postgres user");
  }
}

PrivateServer::~PrivateServer() {
  try {
    // The data is thrown away, so no clean shutdown is needed. This body runs before folder_ is
    // destroyed, so the server is asked to stop while its files still exist.
    Stop("immediate");
  } catch (const std::exception&) {
    // Already down.
  }
}

std::string PrivateServer::CreateDatabase(const std::string& name) const {
  // The name is not quoted, so the server folds it to lower case while the URI keeps its spelling:
  // pass a plain lower-case identifier.
  ExecUri(AdminUri(), "CREATE DATABASE " + name + " OWNER quorvane");
  return Uri(name);
}

std::string PrivateServer::Uri(const std::string& name) const {
  return "postgresql://quorvane:" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void PrivateServer::Configure(const std::string& name, const std::string& value) const {
  // Two calls, because ALTER SYSTEM cannot run in a transaction block, which statements sent
  // together would form. The reload is only signalled, so the new value may take effect shortly
  // after the return.
  ExecUri(AdminUri(), "ALTER SYSTEM SET " + name + " TO " + Quoted(value));
  ExecUri(AdminUri(), "SELECT pg_reload_conf()");
}

void PrivateServer::Stop(const std::string& mode) const {
  RunServerProgram("pg_ctl -D " + Quoted(data_) + " -m " + mode + " -w" + WaitAtMost() + " stop");
}

void PrivateServer::SignalAll(int signal) const {
  std::ifstream pid_file(data_ + "/postmaster.pid");
  long postmaster = 0;
  // The first line of the file is the postmaster's process id; a missing file leaves 0 and throws
  // below.
  pid_file >> postmaster;
  if (postmaster <= 0) throw std::runtime_error("no postmaster.pid in " + data_);
  // Signals other than SIGSTOP are sent as CONT.
  const std::string name = signal == SIGSTOP ? "STOP" : "CONT";
  // For process 1234 this gives "pkill -STOP -P 1234; kill -STOP 1234": the children first, then
  // the parent. The status is that of the last command, so finding no children is no failure.
  const std::string command = "pkill -" + name + " -P " + std::to_string(postmaster) + "; kill -" + name + " " +
                              std::to_string(postmaster);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot signal the server: " + command);
}

void PrivateServer::Start() const {
  // Port, socket folder and address go on the command line, where they override the configuration
  // files, including those a standby copied from its primary.
  RunServerProgram("pg_ctl -D " + Quoted(data_) + " -l " + Quoted(folder_.Path("server.log")) + " -w" + WaitAtMost() +
                   " -o " +
                   Quoted("-p " + std::to_string(port_) + " -k " + folder_.Path("") +
                          " -c listen_addresses=127.0.0.1") +
                   " start");
}

void PrivateServer::Promote() const {
  RunServerProgram("pg_ctl -D " + Quoted(data_) + " -w" + WaitAtMost() + " promote");
}

void PrivateServer::StartAsStandbyOf(const PrivateServer& primary) const {
  // The empty file is what makes the server start as a standby.
  std::ofstream(data_ + "/standby.signal");
  // Appended, since the last entry for a setting wins: this replaces a primary_conninfo that
  // pg_basebackup -R wrote earlier.
  std::ofstream(data_ + "/postgresql.auto.conf", std::ios::app)
      << "primary_conninfo = 'host=" << primary.folder_.Path("") << " port=" << primary.port_ << " user=postgres'\n";
  HandToServer(data_ + "/standby.signal");
  Start();
}

void PrivateServer::AdminExec(const std::string& sql) const { ExecUri(AdminUri(), sql); }

void PrivateServer::HandToServer(const std::string& path) const {
  if (::geteuid() != 0) return;
  const passwd* user = ::getpwnam("postgres");
  if (user == nullptr || ::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
    throw std::runtime_error("cannot hand " + path + " to the postgres user");
  }
}

std::string PrivateServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

void PrivateServer::RunServerProgram(const std::string& arguments) const {
  const std::string program = bin_ + "/" + arguments + " >>" + Quoted(folder_.Path("programs.log")) + " 2>&1";
  // The postgres user may have no access to the tests' working directory, hence the change to the
  // root folder.
  const std::string command = ::geteuid() == 0 ? "cd / && runuser -u postgres -- " + program : program;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("server program failed: " + arguments);
}

std::string PrivateServer::AdminUri() const {
  // With no host before the path and a folder as the host parameter, libpq uses the Unix socket
  // there; the port selects the socket file.
  return "postgresql://postgres@/postgres?host=" + folder_.Path("") + "&port=" + std::to_string(port_);
}

}  // namespace quorvane::testing
