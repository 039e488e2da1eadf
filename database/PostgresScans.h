#pragma once

#include "database/LibPq.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "database/Engine.h"
#include "database/PostgresUri.h"

namespace quorvane {

// The scans of one PostgreSQL connection in pipeline mode. Each is a cursor
// on the server, fetched kFetchRows rows at a time, so that neither side
// holds more of it at once. A cursor that is done is closed with the next
// round trip, so that a scan per course costs one round trip.
class PostgresScans {
 public:
  static constexpr int kFetchRows = 10000;

  PostgresScans() = default;
  PostgresScans(const PostgresScans&) = delete;
  PostgresScans& operator=(const PostgresScans&) = delete;

  // Declares the statement's cursor in the open transaction and fetches its
  // first rows. `begin`: the transaction has not reached the server yet; it
  // begins here as a REPEATABLE READ, READ ONLY one, so that all its scans
  // read one snapshot. The cursor must not outlive this object, the
  // connection or the transaction. Throws DatabaseError (kTransactionLost
  // when the connection broke).
  std::unique_ptr<RowCursor> Open(PGconn* conn, const ShownUri& shown, const Statement& statement,
                                  std::span<const Parameter> selection, bool begin);

  // Cursors to close with the next round trip.
  void Closed(std::string name) { to_close_.push_back(std::move(name)); }
  // Adds their CLOSE to `pipeline`: as many results as it returns lead the
  // pipeline's results.
  std::size_t CloseDone(class Pipeline& pipeline);

 private:
  std::vector<std::string> to_close_;
  std::uint64_t cursors_made_ = 0;
};

}  // namespace quorvane
