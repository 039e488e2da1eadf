#pragma once

#include "database/postgres/LibPq.h"

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "database/Engine.h"
#include "database/postgres/PostgresErrors.h"

namespace quorvane {

// The longest text value the server stores: 1 GB less the value's header.
inline constexpr std::size_t kMaxPostgresTextBytes = 0x3FFFFFFF - 4;

// `text` as the server stores it (AsStoredText), in `storage` where it had
// to be converted. Throws DatabaseError for a text longer than the server
// accepts.
std::string_view CheckedText(std::string_view text, std::string& storage);

// Values in libpq's form. Texts go as their UTF-8 bytes (AsStoredText, up
// to a NUL byte) in binary format; numbers go as decimal text. The server
// takes each parameter's type from the statement. Throws DatabaseError for
// a text longer than the server accepts.
class BoundValues {
 public:
  explicit BoundValues(std::span<const Parameter> values);
  // `values`, then `texts` as one more parameter, of type text[] in the
  // statement (binary format, so every element goes as AsStoredText made it).
  BoundValues(std::span<const Parameter> values, std::span<const std::string> texts);
  // Values already in binary format, each of the type that the statement
  // gives it.
  explicit BoundValues(std::vector<std::string> binary);
  BoundValues(const BoundValues&) = delete;
  BoundValues& operator=(const BoundValues&) = delete;

  int Count() const { return static_cast<int>(pointers_.size()); }
  const char* const* Values() const { return pointers_.data(); }
  const int* Lengths() const { return lengths_.data(); }
  const int* Formats() const { return formats_.data(); }

 private:
  void Add(const Parameter& value, std::string& storage);
  void AddTextArray(std::span<const std::string> texts, std::string& storage);

  std::vector<std::string> storage_;  // sized once: pointers into it stay valid
  std::vector<const char*> pointers_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// Waits up to `timeout` until the connection's socket has data to read or,
// with `to_write`, also room to write: 1 when it has, 0 when the time ran
// out or a signal came, -1 when waiting failed.
int AwaitSocket(PGconn* conn, bool to_write, std::chrono::milliseconds timeout);

// Statements sent together on a connection in pipeline mode and answered
// in one round trip. Once one fails, the server skips the rest: their
// results are PGRES_PIPELINE_ABORTED.
class Pipeline {
 public:
  // A round trip that takes longer than `deadline` counts as a connection
  // that broke: a server that stopped answering never holds a load up.
  Pipeline(PGconn* conn, std::chrono::milliseconds deadline, Clock& clock)
      : conn_(conn), deadline_(deadline), clock_(clock) {}

  // Each statement added returns its result's place among the results of
  // Run, its handle there.
  using Slot = std::size_t;
  Slot Command(const char* sql);
  Slot Prepare(const std::string& name, const std::string& sql, int parameter_count);
  Slot Execute(const std::string& name, const BoundValues& values);
  // A statement that is planned for its values, not prepared (a batch, a
  // DECLARE of a cursor, a statement that a pool may run on any server
  // session).
  Slot Query(const std::string& sql, const BoundValues& values);

  // Sends what was added and returns one result per statement, in order.
  // False when the connection failed: the results are then incomplete and
  // the connection is of no further use.
  bool Run(std::vector<PgResultHandle>& results);

 private:
  // Waits until a result can be taken without blocking; false past the
  // deadline or when the connection failed.
  bool AwaitResult(Clock::TimePoint until);

  PGconn* conn_;
  std::chrono::milliseconds deadline_;
  Clock& clock_;
  Slot count_ = 0;
  bool sent_ = true;
};

// True when a pipeline result means the statement did what it was asked.
inline bool Succeeded(const PgResultHandle& result) {
  const ExecStatusType status = Pq().PQresultStatus(result.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The first result that is not a success, or null.
inline const PgResultHandle* FirstFailure(const std::vector<PgResultHandle>& results) {
  for (const PgResultHandle& result : results) {
    if (!Succeeded(result)) return &result;
  }
  return nullptr;
}

// Whether a COMMIT's result says that it committed: COMMIT of a transaction
// that failed answers ROLLBACK, not an error.
inline bool CommitConfirmed(const PgResultHandle& result) {
  return Succeeded(result) && std::string_view(Pq().PQcmdStatus(result.get())) == "COMMIT";
}

}  // namespace quorvane
