#pragma once

#include <string>
#include <vector>

#include "database/postgres/PostgresBlockStore.h"
#include "database/postgres/PostgresBatch.h"

namespace quorvane {

// The blocks that a PostgreSQL connection stores again after a break: those
// committed since the last durable commit, which the server may have lost
// with it, and those from the durable commit before it up to it (a durable
// commit makes every commit before it durable on this server, but a standby
// that the server streams to asynchronously may lack the last of them
// still). At most about two seconds' worth. Each batch is kept as the batch
// statement's values (PostgresBatch::Parameters): the values alone take a
// fraction of the memory of the blocks.
class PostgresKeptBlocks {
 public:
  using Values = std::vector<std::string>;

  // Keeps the blocks of `batch` whose answers added rows: the whole batch
  // where every block did (a first load).
  void Keep(const PostgresBatch& batch, const std::vector<QueuedAnswer>& answers);
  // Work since the last durable commit that cannot be stored again (rows
  // stored row by row).
  void KeepIncomplete() { incomplete_ = true; }
  // A commit succeeded; a durable one moves what was kept to the earlier
  // half, and forgets what came before.
  void Committed(bool durable);
  // Everything kept, oldest first; it is forgotten.
  std::vector<Values> Take();
  void Forget();

  bool Empty() const { return kept_.empty() && earlier_.empty() && !incomplete_; }
  bool Incomplete() const { return incomplete_; }

 private:
  std::vector<Values> kept_;
  std::vector<Values> earlier_;
  bool incomplete_ = false;
};

}  // namespace quorvane
