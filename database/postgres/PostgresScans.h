#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "database/Engine.h"

namespace quorvane {

// The scans of one PostgreSQL connection in pipeline mode. Each is a cursor
// on the server, fetched kFetchRows rows at a time, so that neither side
// holds more of it at once. A cursor that is done is closed with the next
// round trip, so that a scan per course costs one round trip.
class PostgresConnection;
class Pipeline;

class PostgresScans {
 public:
  static constexpr int kFetchRows = 10000;

  // `broken` is called when a cursor's fetch finds the connection failed:
  // it drops the connection and returns the error to throw (the
  // transaction is lost).
  explicit PostgresScans(std::function<DatabaseError()> broken) : broken_(std::move(broken)) {}
  PostgresScans(const PostgresScans&) = delete;
  PostgresScans& operator=(const PostgresScans&) = delete;

  // Declares the statement's cursor in the open transaction and fetches its
  // first rows. `begin`: the transaction has not reached the server yet; it
  // begins here as a REPEATABLE READ, READ ONLY one, so that all its scans
  // read one snapshot. Null when the round trip failed: the connection is
  // then of no further use. The cursor must not outlive this object, the
  // connection or the transaction. Throws DatabaseError for what the server
  // refused.
  std::unique_ptr<RowCursor> Open(const PostgresConnection& connection, const Statement& statement,
                                  std::span<const Parameter> selection, bool begin);

  // The transaction or its connection ended, and with them every cursor.
  void Ended() {
    to_close_.clear();
    ++generation_;
  }

  // For the cursors: a cursor of `generation` to close with the next round
  // trip; one of an ended transaction is gone already.
  void Closed(std::string name, std::uint64_t generation) {
    if (generation == generation_) to_close_.push_back(std::move(name));
  }
  // Adds their CLOSE to `pipeline`.
  void CloseDone(Pipeline& pipeline);
  std::uint64_t Generation() const { return generation_; }
  [[noreturn]] void Broken();

 private:
  std::function<DatabaseError()> broken_;
  std::vector<std::string> to_close_;
  std::uint64_t cursors_made_ = 0;
  std::uint64_t generation_ = 0;  // of the current transaction
};

}  // namespace quorvane
