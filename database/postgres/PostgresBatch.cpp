/*
 * Turns queued course blocks into nineteen binary array parameters and one SQL statement, and
 * turns the statement's result back into one answer per block. Each accepted block is kept twice:
 * as values in the queue and as elements appended to the column arrays, where its queue position
 * is the number that ties its rows together. Taking blocks off the front shifts those positions,
 * so the arrays are then marked stale and rebuilt from the queue before anything is appended or
 * sent. Reading a result needs the same queue that produced the parameters, because answers are
 * matched to blocks by position alone.
 */
#include "database/postgres/PostgresBatch.h"

#include <algorithm>
#include <charconv>

#include "common/TextEncoding.h"
#include "database/postgres/PostgresBinaryArrays.h"
#include "database/postgres/PostgresPipeline.h"

namespace quorvane {
namespace {

// Each CTE is materialized once. Every lookup in a table is a scalar
// subquery per distinct key, so that it stays an index probe: a join would
// let the planner scan and sort the whole table for each batch, which grows
// with the table. The lookups see the tables as before the batch; what an
// earlier block of the batch added is found in the staged values instead,
// and the data-modifying CTEs never read each other's rows.
const std::string kSql = R"SQL(WITH
o AS MATERIALIZED (SELECT * FROM unnest($1::int4[], $2::text[], $3::text[], $4::int4[], $5::int4[])
  AS o (seq, id, name, topics, actions)),
c AS MATERIALIZED (SELECT * FROM unnest($6::int4[], $7::text[], $8::text[], $9::text[], $10::text[], $11::text[],
  $12::text[], $13::text[], $14::text[], $15::text[], $16::int4[])
  AS c (seq, id, parent, name, assistant, audio_mode, feedback_level, pre_post_status, quiz_status, toolbar_display,
  modules)),
o_first AS MATERIALIZED (SELECT id, min(seq) AS seq FROM o GROUP BY id),
o_stored AS MATERIALIZED (SELECT id FROM o_first
  WHERE (SELECT 1 FROM "OriginalCourse" t WHERE t."OriginalCourseID" = o_first.id LIMIT 1) IS NOT NULL),
parents AS MATERIALIZED (SELECT DISTINCT parent AS id FROM c),
p_stored AS MATERIALIZED (SELECT id FROM parents
  WHERE (SELECT 1 FROM "OriginalCourse" t WHERE t."OriginalCourseID" = parents.id LIMIT 1) IS NOT NULL),
c_ids AS MATERIALIZED (SELECT DISTINCT id FROM c),
c_stored AS MATERIALIZED (SELECT id FROM c_ids
  WHERE (SELECT 1 FROM "Course" t WHERE t."CourseID" = c_ids.id LIMIT 1) IS NOT NULL),
c_parent AS MATERIALIZED (SELECT c.*, (ps.id IS NOT NULL OR coalesce(f.seq < c.seq, false)) AS parent_found
  FROM c LEFT JOIN p_stored ps ON ps.id = c.parent LEFT JOIN o_first f ON f.id = c.parent),
c_first AS MATERIALIZED (SELECT id, min(seq) AS seq FROM c_parent WHERE parent_found GROUP BY id),
c_state AS MATERIALIZED (SELECT p.*, coalesce(s.id IS NULL AND f.seq = p.seq, false) AS added,
  coalesce(s.id IS NOT NULL OR f.seq <= p.seq, false) AS found
  FROM c_parent p LEFT JOIN c_stored s ON s.id = p.id LEFT JOIN c_first f ON f.id = p.id),
-- A module is added by the first block of its course that has its number:
-- past the modules of the earlier blocks of the course, and not stored.
-- Only blocks where some such number is missing unnest their modules, so a
-- batch whose modules are all there never reads its module names.
c_modules AS MATERIALIZED (SELECT seq, id, modules, coalesce(max(modules) OVER (PARTITION BY id ORDER BY seq
  ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS before
  FROM c_state WHERE found AND modules > 0),
c_need AS MATERIALIZED (SELECT seq, id, before FROM c_modules
  WHERE modules > before AND (SELECT count(DISTINCT t."ModuleNumber") FROM "ModuleNames" t
  WHERE t."CourseID" = c_modules.id AND t."ModuleNumber" > c_modules.before
  AND t."ModuleNumber" <= c_modules.modules) < modules - before),
c_numbers AS MATERIALIZED (SELECT id, (SELECT array_agg(t."ModuleNumber") FROM "ModuleNames" t
  WHERE t."CourseID" = ids.id AND t."ModuleNumber" IS NOT NULL) AS numbers
  FROM (SELECT DISTINCT id FROM c_need) ids),
m_new AS MATERIALIZED (SELECT m.seq, s.id, m.number, m.name
  FROM unnest($17::int4[], $18::int4[], $19::text[]) AS m (seq, number, name)
  JOIN c_need s ON s.seq = m.seq JOIN c_numbers n ON n.id = s.id
  WHERE m.number > s.before AND (n.numbers IS NULL OR m.number <> ALL (n.numbers))),
added_o AS (INSERT INTO "OriginalCourse" ("OriginalCourseID", "Name", "BlankTopicStates", "BlankActionStates")
  SELECT o.id, nullif(o.name, ''), CASE WHEN o.topics > 0 THEN repeat('0', o.topics) END,
  CASE WHEN o.actions > 0 THEN repeat('0', o.actions) END
  FROM o JOIN o_first f ON f.seq = o.seq LEFT JOIN o_stored s ON s.id = o.id WHERE s.id IS NULL ORDER BY o.seq),
added_c AS (INSERT INTO "Course" ("CourseID", "Name", "OriginalCourseID", "RecommendedAssistantStatus",
  "RecommendedAudioMode", "RecommendedFeedbackLevel", "RecommendedPrePostStatus", "RecommendedQuizStatus",
  "RecommendedToolbarDisplay")
  SELECT id, nullif(name, ''), parent, nullif(assistant, ''), nullif(audio_mode, ''), nullif(feedback_level, ''),
  nullif(pre_post_status, ''), nullif(quiz_status, ''), nullif(toolbar_display, '')
  FROM c_state WHERE added ORDER BY seq),
added_m AS (INSERT INTO "ModuleNames" ("CourseID", "ModuleNumber", "Name")
  SELECT id, number, name FROM m_new ORDER BY seq, number)
SELECT o.seq, f.seq IS NOT NULL AND s.id IS NULL, false, 0
FROM o LEFT JOIN o_first f ON f.seq = o.seq LEFT JOIN o_stored s ON s.id = o.id
UNION ALL
SELECT s.seq, s.parent_found, s.found, s.added::int + coalesce(n.rows, 0)
FROM c_state s LEFT JOIN (SELECT seq, count(*) AS rows FROM m_new GROUP BY seq) n ON n.seq = s.seq)SQL";

bool IsTrue(const PGresult* result, int row, int column) {
  return std::string_view(Pq().PQgetvalue(result, row, column)) == "t";
}

// Gives -1 when the field holds no number, since from_chars leaves its target untouched on
// failure. Answers then rejects it as a position, and as a row count it reads as nothing added.
std::int64_t NumberAt(const PGresult* result, int row, int column) {
  const std::string_view text = Pq().PQgetvalue(result, row, column);
  std::int64_t number = -1;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

}  // namespace

// atthasdef catches a default on the column itself, typdefaultbin one that comes from the column's
// type, such as a domain. to_regclass yields NULL for a table that does not exist, so such a table
// adds no columns to the check instead of raising an error. A column newly written by the
// statement has to be listed here too.
const char* const PostgresBatch::kTakesEmptyTextsAsNull =
    R"(SELECT NOT EXISTS (SELECT FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid)"
    R"( WHERE a.attrelid IN (to_regclass('"OriginalCourse"'), to_regclass('"Course"'), to_regclass('"ModuleNames"')))"
    R"( AND a.attnum > 0 AND NOT a.attisdropped AND (a.atthasdef OR t.typdefaultbin IS NOT NULL))"
    R"( AND a.attname IN ('Name', 'BlankTopicStates', 'BlankActionStates', 'RecommendedAssistantStatus',)"
    R"( 'RecommendedAudioMode', 'RecommendedFeedbackLevel', 'RecommendedPrePostStatus', 'RecommendedQuizStatus',)"
    R"( 'RecommendedToolbarDisplay')))";

const std::string& PostgresBatch::Sql() { return kSql; }

// Works in two passes: all texts are converted and measured before the first is appended. A
// refusal therefore leaves the columns of one kind equally long, which unnest relies on to line up
// the values of a row.
bool PostgresBatch::AddTexts(std::initializer_list<std::pair<ColumnIndex, std::string_view>> texts) {
  // Sized up front with one string per text, because a converted view may point into its storage
  // and must stay valid until the second pass.
  std::vector<std::string> storage(texts.size());
  std::vector<std::string_view> stored;
  stored.reserve(texts.size());
  std::size_t i = 0;
  for (const auto& [column, text] : texts) {
    stored.push_back(AsStoredText(text, storage[i++]));
    if (stored.back().size() > kMaxPostgresTextBytes) return false;
  }
  i = 0;
  for (const auto& [column, text] : texts) {
    Column& target = columns_[column];
    AppendArrayElement(target.elements, stored[i]);
    ++target.count;
    // The 4 is the length word before each element, so an empty text still counts 4 bytes and
    // still takes its place in the column.
    bytes_ += stored[i++].size() + 4;
  }
  return true;
}

void PostgresBatch::AddInt(ColumnIndex column, std::int32_t value) {
  Column& target = columns_[column];
  AppendInt32(target.elements, 4);
  AppendInt32(target.elements, static_cast<std::uint32_t>(value));
  ++target.count;
  bytes_ += 8;
}

bool PostgresBatch::AddOriginalCourse(const OriginalCourseValues& row) {
  if (row.original_course_id.empty()) return false;
  // Must come before the append and before bytes_ is read. With three blocks queued and one
  // dropped, the columns still number the rest 1 and 2; a new block would be given 2 as well.
  if (stale_) Encode();
  // More blank states than a text holds: the writers refuse the row before
  // they build it, and say so.
  if (static_cast<std::size_t>(std::max(row.topic_states, 0)) + static_cast<std::size_t>(std::max(row.action_states, 0)) >
      kMaxPostgresTextBytes) {
    return false;
  }
  const std::size_t bytes_before = bytes_;
  if (!AddTexts({{kOriginalId, row.original_course_id}, {kOriginalName, row.name}})) return false;
  // Read before the block joins the queue, so it is the block's own index. Both kinds share this
  // numbering, which lets the statement tell whether an original course came before a course
  // block.
  const auto seq = static_cast<std::int32_t>(blocks_.size());
  AddInt(kOriginalSeq, seq);
  AddInt(kOriginalTopics, row.topic_states);
  AddInt(kOriginalActions, row.action_states);
  // The share covers texts and numbers: stored texts of 2 and 5 bytes give 6 + 9, and three
  // integers give 24, so 39. DropFirst subtracts exactly this.
  blocks_.push_back({row, bytes_ - bytes_before});
  return true;
}

// All checks that can refuse the block run before its first element is appended, so a refused
// block leaves no partial rows behind.
bool PostgresBatch::AddCourseBlock(const CourseBlockValues& block) {
  if (block.course_id.empty() || block.parent_course_id.empty()) return false;
  // 32767 modules are accepted, 32768 are not.
  if (block.module_names.size() > static_cast<std::size_t>(INT16_MAX)) return false;
  std::size_t module_bytes = 0;
  for (const std::string& name : block.module_names) {
    if (name.empty()) return false;  // not written by the writers, written by the statement
    module_bytes += name.size();
  }
  // The module names' length is checked as they are converted below; a list
  // that long goes row by row, which says why.
  if (module_bytes > kMaxPostgresTextBytes / 2) return false;
  if (stale_) Encode();
  const std::size_t bytes_before = bytes_;
  if (!AddTexts({{kCourseId, block.course_id},
                 {kCourseParent, block.parent_course_id},
                 {kCourseName, block.name},
                 {kCourseAssistant, block.assistant},
                 {kCourseAudioMode, block.audio_mode},
                 {kCourseFeedbackLevel, block.feedback_level},
                 {kCoursePrePostStatus, block.pre_post_status},
                 {kCourseQuizStatus, block.quiz_status},
                 {kCourseToolbarDisplay, block.toolbar_display}})) {
    return false;
  }
  const auto seq = static_cast<std::int32_t>(blocks_.size());
  AddInt(kCourseSeq, seq);
  AddInt(kCourseModules, static_cast<std::int32_t>(block.module_names.size()));
  // One string serves all names, as each is copied into the column before the next is converted.
  std::string storage;
  std::int32_t number = 0;
  for (const std::string& name : block.module_names) {
    const std::string_view stored = AsStoredText(name, storage);
    Column& names = columns_[kModuleName];
    AppendArrayElement(names.elements, stored);
    ++names.count;
    bytes_ += stored.size() + 4;
    AddInt(kModuleSeq, seq);
    // Numbers start at 1 and follow list order, so the last equals the count in kCourseModules.
    // The statement uses that count to skip numbers covered by earlier blocks: after a block with
    // 2 modules, a later one of the same course with 3 can add only number 3.
    AddInt(kModuleNumber, ++number);
  }
  blocks_.push_back({block, bytes_ - bytes_before});
  return true;
}

// Has to agree with the casts in the statement: int4[] for the columns named here, text[] for the
// others. The element type in each array header is chosen from it.
bool PostgresBatch::IsIntColumn(ColumnIndex column) {
  switch (column) {
    case kOriginalSeq: case kOriginalTopics: case kOriginalActions: case kCourseSeq: case kCourseModules:
    case kModuleSeq: case kModuleNumber:
      return true;
    default:
      return false;
  }
}

void PostgresBatch::Clear() {
  blocks_.clear();
  for (Column& column : columns_) column = {};
  stale_ = false;
  bytes_ = 0;
}

void PostgresBatch::DropFirst(std::size_t count) {
  // An emptied queue needs no rebuilding, so this also resets stale_.
  if (count >= blocks_.size()) return Clear();
  for (std::size_t i = 0; i < count; ++i) {
    bytes_ -= blocks_.front().bytes;
    blocks_.pop_front();
  }
  // Dropping nothing keeps valid columns valid, and columns that were already stale stay so.
  stale_ = stale_ || count > 0;
}

// Each was taken before, so it is again.
void PostgresBatch::Add(const Queued& block) {
  if (const auto* original = std::get_if<OriginalCourseValues>(&block.values)) {
    AddOriginalCourse(*original);
  } else {
    AddCourseBlock(std::get<CourseBlockValues>(block.values));
  }
}

void PostgresBatch::Encode() {
  // The blocks are moved aside first, since Clear empties the queue and Add fills it again with
  // new positions.
  const std::deque<Queued> rest = std::move(blocks_);
  // Also resets stale_; otherwise each Add below would enter Encode again.
  Clear();
  for (const Queued& block : rest) Add(block);
}

// The order of ColumnIndex is the order of $1 to $19 in the statement, so the two can only change
// together.
std::vector<std::string> PostgresBatch::Parameters() const {
  // Being const, this encodes a fresh copy and leaves the queue stale. The copy is not stale, so
  // the call goes only one level deeper.
  if (stale_) {
    PostgresBatch encoded;
    for (const Queued& block : blocks_) encoded.Add(block);
    return encoded.Parameters();
  }
  std::vector<std::string> parameters(kColumnCount);
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    std::string& out = parameters[i];
    // 20 bytes is the full array header, five 4-byte integers; an empty array uses 12.
    out.reserve(20 + columns_[i].elements.size());
    AppendArrayHeader(out, columns_[i].count, IsIntColumn(static_cast<ColumnIndex>(i)) ? kInt4TypeId : kTextTypeId);
    out.append(columns_[i].elements);
  }
  return parameters;
}

// The statement does not order its rows, so each is placed by its position column. As many rows as
// blocks, each in range and none repeated, means every block is answered exactly once. After
// false, `answers` may be partly filled and is not to be used.
bool PostgresBatch::Answers(const PGresult* result, std::vector<QueuedAnswer>& answers) const {
  answers.assign(blocks_.size(), {});
  const int rows = Pq().PQntuples(result);
  if (static_cast<std::size_t>(rows) != blocks_.size() || Pq().PQnfields(result) != 4) return false;
  std::vector<bool> answered(blocks_.size(), false);
  for (int row = 0; row < rows; ++row) {
    const std::int64_t seq = NumberAt(result, row, 0);
    if (seq < 0 || static_cast<std::size_t>(seq) >= blocks_.size() || answered[seq]) return false;
    answered[seq] = true;
    QueuedAnswer& answer = answers[seq];
    // Set even when no row was added: a block whose key already exists is settled too.
    answer.stored = true;
    if (std::holds_alternative<OriginalCourseValues>(blocks_[seq].values)) {
      answer.original_added = IsTrue(result, row, 1);
    } else {
      // A new course with two modules counts 3 rows and gives true last; one that was there with
      // all its modules counts 0 and gives false.
      answer.course = {IsTrue(result, row, 1), IsTrue(result, row, 2), NumberAt(result, row, 3) > 0};
    }
  }
  return true;
}

// The block gets position 0 and no longer sees the blocks queued before it. A course whose
// original course came earlier in the queue finds it only once that one is stored, so blocks have
// to be sent in queue order.
PostgresBatch PostgresBatch::One(std::size_t index) const {
  PostgresBatch one;
  Visit(
      index, [&](const OriginalCourseValues& block) { one.AddOriginalCourse(block); },
      [&](const CourseBlockValues& block) { one.AddCourseBlock(block); });
  return one;
}

// `index` must be below Size(); it is not checked. Exactly one of the two calls runs, with a
// reference into the queue.
void PostgresBatch::Visit(std::size_t index, FunctionRef<void(const OriginalCourseValues&)> original,
                          FunctionRef<void(const CourseBlockValues&)> course) const {
  if (const auto* block = std::get_if<OriginalCourseValues>(&blocks_[index].values)) {
    original(*block);
  } else {
    course(std::get<CourseBlockValues>(blocks_[index].values));
  }
}

}  // namespace quorvane
