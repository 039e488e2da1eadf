#pragma once

#include <string>
#include <vector>

#include "database/BulkStore.h"
#include "database/Statement.h"

namespace quorvane {

// The rows that a PostgreSQL connection stores again after a break, or on
// a server run other than they were committed on (OnRun): those
// committed since the last durable commit, which the server may have lost
// with it, and those from the durable commit before it up to it (a durable
// commit makes every commit before it durable on this server, but a standby
// that the server streams to asynchronously may lack the last of them
// still). At most about two seconds' worth.
class PostgresKeptRows {
 public:
  // Rows that the open transaction stored.
  void Stored(RowGroup rows);
  void Stored(const Statement& statement, std::span<const Parameter> values);
  // The open transaction committed: its rows are kept. A durable commit
  // moves what was kept to the earlier half, and forgets what came before.
  void Committed(bool durable);
  // The open transaction rolled back: its rows are not kept.
  void RolledBack() { open_.clear(); }
  // Everything kept, oldest first, table by table; it is forgotten.
  std::vector<RowGroup> Take();
  void Forget();

  bool Empty() const { return kept_.empty() && earlier_.empty() && !incomplete_; }
  // The memory that the kept rows take.
  std::size_t Bytes() const { return bytes_; }
  // Rows were kept that cannot be told apart from others by their key (an
  // empty ID is not written): they cannot be stored again safely, so the
  // next commit should be durable.
  bool Incomplete() const { return incomplete_; }

  // Whether what is kept was committed on the server run `run`
  // (PostgresConnection::ServerRun) that a transaction finds as it begins:
  // a durable commit vouches only for the commits of its own run, and a
  // server that started since them may have lost them. Where nothing is
  // kept, `run` becomes the run of what is kept next.
  bool OnRun(const std::string& run);

 private:
  RowGroup& GroupOf(std::vector<RowGroup>& groups, CourseTable table, std::span<const std::string_view> columns);

  std::vector<RowGroup> open_;
  std::vector<RowGroup> kept_;
  std::vector<RowGroup> earlier_;
  bool incomplete_ = false;
  bool open_incomplete_ = false;
  std::size_t bytes_ = 0;  // of kept_ and earlier_
  std::string run_;
};

// The lookups that tell which rows of `groups` are there: of each table,
// the first key column's values.
std::vector<KeyLookup> KeyLookupsOf(std::span<const RowGroup> groups);
// The rows of `groups` whose keys what the lookups `found` does not hold,
// each key once, in order. A row without its key columns is left out: it
// cannot be told from rows that are there (PostgresKeptRows::Incomplete).
std::vector<RowGroup> MissingRows(std::span<const RowGroup> groups, std::span<const KeyLookup> lookups,
                                  std::span<const KeyRows> found);

}  // namespace quorvane
