/*
 * Keeps the values of committed batches in two generations, so that a break can be made good from
 * them. Keep adds to the newer one, a durable commit turns it into the older one, and Take hands
 * out both and leaves nothing behind.
 */
#include "database/postgres/PostgresKeptBlocks.h"

#include <utility>

namespace quorvane {

void PostgresKeptBlocks::Keep(const PostgresBatch& batch, const std::vector<QueuedAnswer>& answers) {
  const auto added = [&](std::size_t i) { return answers[i].original_added || answers[i].course.rows_added; };
  std::size_t count = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) count += added(i) ? 1 : 0;
  if (count == 0) return;
  // When every block added rows, the batch's own values serve; otherwise a smaller batch is built
  // from those that did.
  if (count == batch.Size()) {
    kept_.push_back(batch.Parameters());
    return;
  }
  PostgresBatch kept;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!added(i)) continue;
    batch.Visit(
        i, [&](const OriginalCourseValues& block) { kept.AddOriginalCourse(block); },
        [&](const CourseBlockValues& block) { kept.AddCourseBlock(block); });
  }
  kept_.push_back(kept.Parameters());
}

void PostgresKeptBlocks::Committed(bool durable) {
  if (!durable) return;
  // The swap puts the old `earlier_` into `kept_`, where the clear drops it.
  std::swap(earlier_, kept_);
  kept_.clear();
  incomplete_ = false;
}

std::vector<PostgresKeptBlocks::Values> PostgresKeptBlocks::Take() {
  std::vector<Values> all = std::move(earlier_);
  for (Values& values : kept_) all.push_back(std::move(values));
  Forget();
  return all;
}

void PostgresKeptBlocks::Forget() {
  earlier_.clear();
  kept_.clear();
  incomplete_ = false;
}

}  // namespace quorvane
