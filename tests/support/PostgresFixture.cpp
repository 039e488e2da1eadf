#include "support/PostgresFixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "database/postgres/PostgresConnection.h"

namespace quorvane::testing {
namespace {

using Conn = PgConnHandle;
using Result = PgResultHandle;

Conn Connect(const std::string& uri) {
  Conn conn = ConnectTestServer(uri);
  if (Pq().PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("test server: ") + Pq().PQerrorMessage(conn.get()));
  }
  Pq().PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

Result Run(PGconn* conn, const std::string& sql) {
  Result result(Pq().PQexec(conn, sql.c_str()));
  const ExecStatusType status = Pq().PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("test server: " + sql + ": " + Pq().PQresultErrorMessage(result.get()));
  }
  return result;
}

// Where the part of a URI after "scheme://" starts, and where its
// user[:password]@ ends (equal when there is none).
std::pair<std::size_t, std::size_t> UserPart(const std::string& uri) {
  const std::size_t start = uri.find("://") + 3;
  const std::size_t at = uri.find_first_of("@/", start);
  if (at == std::string::npos || uri[at] != '@') return {start, start};
  return {start, at + 1};
}

}  // namespace

PgConnHandle ConnectTestServer(const std::string& uri) {
  const char* const keywords[] = {"dbname", nullptr};
  const char* const values[] = {uri.c_str(), nullptr};
  return PgConnHandle(Pq().PQconnectdbParams(keywords, values, 1));
}

std::string PostgresServerUri() {
  const char* uri = std::getenv("QUORVANE_TEST_POSTGRES_URI");
  return uri != nullptr ? uri : "";
}

bool PostgresRequired() {
  const char* required = std::getenv("QUORVANE_REQUIRE_POSTGRES");
  return required != nullptr && std::string(required) == "1";
}

std::string WithDatabaseName(const std::string& uri, const std::string& name) {
  const std::size_t host = UserPart(uri).second;
  const std::size_t query = uri.find('?', host);
  const std::size_t path = std::min(uri.find('/', host), query);
  return uri.substr(0, path) + "/" + name + (query == std::string::npos ? "" : uri.substr(query));
}

std::string WithPassword(const std::string& uri, const std::string& password) {
  const auto [start, end] = UserPart(uri);
  if (start == end) return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "password=" + password;
  const std::string user = uri.substr(start, end - 1 - start);
  return uri.substr(0, start) + user.substr(0, user.find(':')) + ":" + password + "@" + uri.substr(end);
}

PostgresDatabase::PostgresDatabase() {
  static std::atomic<int> counter{0};
  const std::string server = PostgresServerUri();
  if (server.empty()) throw std::runtime_error("no PostgreSQL test server");
  name_ = "quorvane_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  const Conn admin = Connect(server);
  Run(admin.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  Run(admin.get(), "CREATE DATABASE " + name_ + " ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  uri_ = WithDatabaseName(server, name_);
}

PostgresDatabase::~PostgresDatabase() {
  try {
    const Conn admin = Connect(PostgresServerUri());
    Run(admin.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // A database left behind is dropped by the next test with its name.
  }
}

std::vector<std::string> QueryUri(const std::string& uri, const std::string& sql) {
  const Conn conn = Connect(uri);
  const Result result = Run(conn.get(), sql);
  std::vector<std::string> rows;
  for (int row = 0; row < Pq().PQntuples(result.get()); ++row) {
    std::string text;
    for (int column = 0; column < Pq().PQnfields(result.get()); ++column) {
      if (column > 0) text += "|";
      text += Pq().PQgetisnull(result.get(), row, column) ? "NULL" : Pq().PQgetvalue(result.get(), row, column);
    }
    rows.push_back(text);
  }
  return rows;
}

void ExecUri(const std::string& uri, const std::string& sql) {
  const Conn conn = Connect(uri);
  Run(conn.get(), sql);
}

std::vector<std::string> PostgresCourseRows(const std::string& uri) {
  return QueryUri(uri,
                  R"(SELECT 'OriginalCourse ' || t::text FROM "OriginalCourse" t UNION ALL)"
                  R"( SELECT 'Course ' || t::text FROM "Course" t UNION ALL)"
                  R"( SELECT 'ModuleNames ' || t::text FROM "ModuleNames" t ORDER BY 1)");
}

std::vector<std::string> PostgresDatabase::Query(const std::string& sql) const { return QueryUri(uri_, sql); }

void PostgresDatabase::Exec(const std::string& sql) const { ExecUri(uri_, sql); }

}  // namespace quorvane::testing
