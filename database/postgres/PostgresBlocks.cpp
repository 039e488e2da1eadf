#include "database/postgres/PostgresEngineImpl.h"

namespace quorvane {

// Blocks queued between flushes go in one transaction, decided by one
// statement (PostgresBatch), sent with its BEGIN in one round trip; COMMIT
// follows in a round trip of its own, so that a break before it leaves
// nothing stored. A batch that fails is taken back and its blocks stored
// one by one, each a batch of its own: a failure costs no more than its
// own blocks, which then meet it (or their own error) as they would have.
bool PostgresEngine::QueueOriginalCourse(const OriginalCourseValues& block) {
  return MayQueue() && batch_.AddOriginalCourse(block);
}

bool PostgresEngine::QueueCourseBlock(const CourseBlockValues& block) {
  return MayQueue() && batch_.AddCourseBlock(block);
}

FlushOutcome PostgresEngine::Flush(bool durable) {
  FlushOutcome outcome;
  SendNotice();
  // Work that cannot be stored again after a break is made durable by the
  // next batch, rather than kept waiting for the next durable commit.
  durable = durable || kept_.Incomplete();
  if (batch_.Size() == 0) return outcome;
  if (connection_.ReadOnly()) {
    // Every block meets the refusal, without a round trip.
    for (std::size_t i = 0; i < batch_.Size(); ++i) outcome.answers.emplace_back().error = ReadOnlyRefusal();
    batch_.Clear();
    return outcome;
  }
  std::optional<DatabaseError> broke;
  if (StoreBatch(batch_, durable, outcome, broke)) {
    batch_.Clear();
    return outcome;
  }
  // One by one, up to the first block that its own batch does not store
  // (the writers store that one row by row before the next goes), or
  // whose commit is in doubt.
  outcome.answers.clear();
  for (std::size_t i = 0; i < batch_.Size(); ++i) {
    if (i == 0 && broke) {
      // The block that the break met, as its own batch would have.
      outcome.answers.emplace_back().error = std::move(broke);
      break;
    }
    if (connection_.ReadOnly()) {
      outcome.answers.emplace_back().error = ReadOnlyRefusal();
      break;
    }
    FlushOutcome one;
    if (!StoreBatch(batch_.One(i), durable, one, broke)) {
      QueuedAnswer& answer = outcome.answers.emplace_back();
      if (broke) answer.error = std::move(broke);
      if (connection_.ReadOnly()) answer.error = ReadOnlyRefusal();
      break;
    }
    outcome.answers.push_back(std::move(one.answers.front()));
    if (one.commit.kind != CommitOutcome::Kind::kCommitted) {
      outcome.commit = std::move(one.commit);
      break;
    }
  }
  batch_.DropFirst(outcome.answers.size());
  return outcome;
}

// The batch writes NULL for an empty text; where a table gives such a
// column a default, blocks go row by row, which leaves the column out.
bool PostgresEngine::MayQueue() {
  if (!Ready()) return false;
  if (!batch_allowed_) {
    Pipeline pipeline = connection_.RoundTrip();
    const Pipeline::Slot answer = pipeline.Command(PostgresBatch::kTakesEmptyTextsAsNull);
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) {
      DropConnection();
      return false;
    }
    const PGresult* result = results[answer].get();
    batch_allowed_ = Succeeded(results[answer]) && Pq().PQntuples(result) == 1 &&
                     std::string_view(Pq().PQgetvalue(result, 0, 0)) == "t";
  }
  return *batch_allowed_;
}

// Stores `batch` in one transaction and fills in its answers. False when
// nothing of it is stored; `broke` then holds the error of a connection
// that broke and could not be made again. A commit in doubt is true, with
// outcome.commit saying so.
bool PostgresEngine::StoreBatch(const PostgresBatch& batch, bool durable, FlushOutcome& outcome,
                                std::optional<DatabaseError>& broke) {
  if (!Ready()) return false;
  const BoundValues values(batch.Parameters());
  bool stored = false;
  try {
    Retried([&](bool may_run_again) {
      Pipeline pipeline = connection_.RoundTrip();
      connection_.StartTransaction(pipeline, durable);
      const Pipeline::Slot answers = pipeline.Query(PostgresBatch::Sql(), values);
      std::vector<PgResultHandle> results;
      // No COMMIT was sent: the server takes the transaction back, and the
      // batch goes again on a new connection.
      if (!pipeline.Run(results)) return RoundTrip::kBroke;
      const PgResultHandle* failed = FirstFailure(results);
      if (failed == nullptr && batch.Answers(results[answers].get(), outcome.answers)) {
        Pipeline commit = connection_.RoundTrip();
        const Pipeline::Slot committed = commit.Command("COMMIT");
        stored = true;
        if (!commit.Run(results)) {
          // The batch is in doubt like the commits before it: it is stored
          // again with them, or named with them.
          kept_.Keep(batch, outcome.answers);
          outcome.commit = UnconfirmedCommit(/*work_kept=*/true);
        } else if (CommitConfirmed(results[committed])) {
          kept_.Keep(batch, outcome.answers);
          Committed(durable);
        } else {
          stored = false;
          connection_.RollbackOpen();
        }
        return RoundTrip::kDone;
      }
      if (failed != nullptr) connection_.NoteReadOnly(failed->get());
      const bool again = failed != nullptr && IsTransientPostgresError(failed->get()) && may_run_again;
      connection_.RollbackOpen();
      return again ? RoundTrip::kRunAgain : RoundTrip::kDone;
    });
  } catch (const DatabaseError& error) {
    broke.emplace(error);
    return false;
  }
  return stored;
}

}  // namespace quorvane
