/*
 * Reads a statement's rows through a server-side cursor, one batch in memory at a time. Opening a
 * scan sends DECLARE and the first FETCH in one round trip, and the returned cursor hands out that
 * batch row by row, fetching again when it runs out. Cursors share the scans object: a destroyed
 * cursor leaves its name there, and the next open or fetch sends its CLOSE ahead of its own
 * commands.
 */
#include "database/postgres/PostgresScans.h"

#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresDialect.h"
#include "database/postgres/PostgresPipeline.h"

namespace quorvane {
namespace {

// Every result of a pipeline that ran must be a success.
void CheckAll(const std::vector<PgResultHandle>& results, const PostgresConnection& connection) {
  if (const PgResultHandle* failed = FirstFailure(results)) throw connection.Error(failed->get());
}

class PostgresCursor final : public RowCursor {
 public:
  PostgresCursor(PostgresScans& scans, const PostgresConnection& connection, std::string name, std::size_t columns,
                 PgResultHandle first)
      : scans_(scans),
        connection_(connection),
        name_(std::move(name)),
        columns_(columns),
        generation_(scans.Generation()) {
    Take(std::move(first));
  }
  ~PostgresCursor() override {
    try {
      // The generation tells whether the cursor's transaction still runs. A CLOSE for a cursor
      // that is gone would be an error and fail the commands queued after it.
      scans_.Closed(std::move(name_), generation_);
    } catch (const std::bad_alloc&) {
      // Left open: it goes with its transaction.
    }
  }
  PostgresCursor(const PostgresCursor&) = delete;
  PostgresCursor& operator=(const PostgresCursor&) = delete;

  bool Next(std::vector<ColumnText>& row) override {
    // A fetch may bring no rows; the loop then sees last_batch_ and ends the scan.
    while (at_ >= rows_) {
      if (last_batch_) return false;
      Fetch();
    }
    row.resize(columns_);
    const PGresult* result = batch_.get();
    for (std::size_t i = 0; i < columns_; ++i) {
      const int column = static_cast<int>(i);
      if (Pq().PQgetisnull(result, at_, column)) {
        row[i].reset();
        continue;
      }
      // A string left from the previous row is assigned over, so its buffer can serve again.
      if (!row[i]) row[i].emplace();
      row[i]->assign(Pq().PQgetvalue(result, at_, column),
                     static_cast<std::size_t>(Pq().PQgetlength(result, at_, column)));
    }
    ++at_;
    return true;
  }

 private:
  void Take(PgResultHandle batch) {
    batch_ = std::move(batch);
    rows_ = Pq().PQntuples(batch_.get());
    at_ = 0;
    // A short batch ends the scan without another round trip. With exactly 10000 rows the first
    // batch is full, so a second fetch returns 0 rows and ends it.
    last_batch_ = rows_ < PostgresScans::kFetchRows;
  }

  void Fetch() {
    Pipeline pipeline = connection_.RoundTrip();
    scans_.CloseDone(pipeline);
    const std::string fetch = "FETCH FORWARD " + std::to_string(PostgresScans::kFetchRows) + " FROM " + name_;
    const Pipeline::Slot rows = pipeline.Command(fetch.c_str());
    std::vector<PgResultHandle> results;
    // Broken() throws, so the results are read only after a pipeline that ran.
    if (!pipeline.Run(results)) scans_.Broken();
    CheckAll(results, connection_);
    Take(std::move(results[rows]));
  }

  PostgresScans& scans_;
  const PostgresConnection& connection_;
  std::string name_;
  std::size_t columns_;
  std::uint64_t generation_;
  PgResultHandle batch_;
  int rows_ = 0;
  int at_ = 0;
  bool last_batch_ = false;
};

}  // namespace

void PostgresScans::Broken() { throw broken_(); }

void PostgresScans::CloseDone(Pipeline& pipeline) {
  for (const std::string& name : to_close_) pipeline.Command(("CLOSE " + name).c_str());
  // Cleared once queued, so that no later pipeline closes the same cursor twice.
  to_close_.clear();
}

std::unique_ptr<RowCursor> PostgresScans::Open(const PostgresConnection& connection, const Statement& statement,
                                               std::span<const Parameter> selection, bool begin) {
  const BoundValues values(selection);
  // The counter only grows, so a new cursor never takes the name of one still waiting for its
  // CLOSE.
  std::string name = "quorvane_scan_" + std::to_string(++cursors_made_);
  const std::string declare = "DECLARE " + name + " NO SCROLL CURSOR FOR " + StatementText(statement, kPostgresScanDialect);
  const std::string fetch = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM " + name;
  Pipeline pipeline = connection.RoundTrip();
  // Goes first: a cursor declared without WITH HOLD needs an open transaction.
  if (begin) pipeline.Command("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
  CloseDone(pipeline);
  pipeline.Query(declare, values);
  const Pipeline::Slot rows = pipeline.Command(fetch.c_str());
  std::vector<PgResultHandle> results;
  if (!pipeline.Run(results)) return nullptr;
  CheckAll(results, connection);
  return std::make_unique<PostgresCursor>(*this, connection, std::move(name), statement.columns.size(),
                                          std::move(results[rows]));
}

}  // namespace quorvane
