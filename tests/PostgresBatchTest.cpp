// Blocks queued on PostgreSQL and stored in one batch must give the answers
// that storing each as a batch of its own gives, and the rows that the
// record writers store row by row, also where blocks of one batch depend on
// each other and where the batch fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PostgresCourseDatabaseSchema.h"
#include "app/LoadFile.h"
#include "database/BlockStore.h"
#include "database/CourseDatabaseWriters.h"
#include "database/engines/CourseDatabases.h"
#include "database/postgres/PostgresBatch.h"
#include "database/postgres/PostgresEngine.h"
#include "definition/FileSources.h"
#include "support/PostgresFixture.h"
#include "support/Recorders.h"

namespace quorvane {
namespace {

using testing::PostgresDatabase;
using Lines = std::vector<std::string>;

// One definition block in short form. RowOf and RowsOf turn it into the values for the batch and
// for the record writers alike, so every way of storing starts from the same input. An original
// course leaves parent and modules empty.
struct Block {
  bool original = false;
  std::string id;
  std::string parent;  // a course's original course
  Lines modules;
  std::string name;
};

Block Original(std::string id, std::string name = "") { return {true, std::move(id), "", {}, std::move(name)}; }
Block Course(std::string id, std::string parent, Lines modules = {}, std::string name = "") {
  return {false, std::move(id), std::move(parent), std::move(modules), std::move(name)};
}

OriginalCourseValues RowOf(const Block& block) { return {block.id, block.name, 2, 0}; }
// Some columns get a fixed text and others an empty one, so each course row has both filled
// columns and columns left out.
CourseBlockValues RowsOf(const Block& block) {
  return {.course_id = block.id,
          .name = block.name,
          .parent_course_id = block.parent,
          .audio_mode = "",
          .toolbar_display = "",
          .assistant = "ON",
          .quiz_status = "",
          .pre_post_status = "",
          .feedback_level = "FULL",
          .module_names = block.modules};
}

// Makes one line of an answer, so that lists of answers compare and print easily. Counts appear
// only for a stored block; an original course shows zeros in the course part, as in "added 1
// parent 0 course 0 rows 0".
std::string Text(const QueuedAnswer& answer) {
  if (answer.error) return "error";
  if (!answer.stored) return "not stored";
  return "added " + std::to_string(answer.original_added) + " parent " + std::to_string(answer.course.parent_found) +
         " course " + std::to_string(answer.course.course_found) + " rows " +
         std::to_string(answer.course.rows_added);
}

// Answers of the blocks stored one by one, each a batch of its own.
Lines OneByOne(Engine& engine, const std::vector<Block>& blocks) {
  BlockStore& store = *engine.Blocks();
  Lines answers;
  for (const Block& block : blocks) {
    EXPECT_TRUE(block.original ? store.QueueOriginalCourse(RowOf(block)) : store.QueueCourseBlock(RowsOf(block)))
        << block.id;
    // Flushing here means that each block meets the rows of the blocks before it already
    // committed. These answers are the measure for those of Batched.
    const FlushOutcome flushed = store.Flush(true);
    EXPECT_EQ(flushed.answers.size(), 1u) << block.id;
    EXPECT_EQ(flushed.commit.kind, CommitOutcome::Kind::kCommitted);
    // The word keeps one line per block and avoids front() on an empty list.
    answers.push_back(flushed.answers.empty() ? "none" : Text(flushed.answers.front()));
  }
  return answers;
}

// Queues every block (all must be taken) and flushes them as one batch,
// and again after each block that the batch leaves to the writers.
Lines Batched(Engine& engine, const std::vector<Block>& blocks, const std::function<void()>& before_flush = {}) {
  BlockStore& store = *engine.Blocks();
  for (const Block& block : blocks) {
    EXPECT_TRUE(block.original ? store.QueueOriginalCourse(RowOf(block)) : store.QueueCourseBlock(RowsOf(block)))
        << block.id;
  }
  // At this point every block is queued and none has been flushed, so a test can disturb the
  // connection or the database in between.
  if (before_flush) before_flush();
  Lines answers;
  // One flush may answer only part of the queue, up to a block that it could not store, so the
  // loop goes on until every block has its answer.
  while (answers.size() < blocks.size()) {
    const FlushOutcome flushed = store.Flush(true);
    EXPECT_EQ(flushed.commit.kind, CommitOutcome::Kind::kCommitted);
    // With no new answers the loop condition could stay true for ever.
    if (flushed.answers.empty()) break;
    for (const QueuedAnswer& answer : flushed.answers) answers.push_back(Text(answer));
    // A flush may stop short only at a block it leaves to the writers, and that block is then its
    // last answer. Stopping after a stored block means that the rest was left in the queue for no
    // reason.
    if (Text(flushed.answers.back()) != "not stored" && answers.size() < blocks.size()) {
      ADD_FAILURE() << "a flush left blocks queued after a stored one";
      break;
    }
  }
  return answers;
}

// The blocks stored by the record writers, row by row, as RowOf and RowsOf
// give them.
void RowByRow(const std::string& uri, const std::vector<Block>& blocks) {
  DatabaseSettings settings;
  // Turns off storing whole blocks, so that the writers send row after row.
  settings.session.blocks_at_once = false;
  CourseDatabases databases(settings);
  testing::CapturingChannel channel;
  CourseDatabaseWriters writers(databases, channel);
  for (const Block& block : blocks) {
    if (block.original) {
      const OriginalCourseValues row = RowOf(block);
      writers.AddOriginalCourseRecord(uri, block.id, block.name, row.topic_states, row.action_states);
    } else {
      writers.AddCourseBlockRecords(uri, RowsOf(block));
    }
    databases.EndOfBlock({block.original, 1, block.id});
  }
  databases.EndOfRun();
}

// Casting whole rows to text lets one query cover three tables of different shapes. A NULL shows
// as nothing between two commas and an empty text as "", so the two stay apart. The leading letter
// tells the table and groups its rows in the sorted list.
Lines AllRows(const PostgresDatabase& database) {
  return database.Query(
      R"(SELECT 'O ' || t::text FROM "OriginalCourse" t UNION ALL SELECT 'C ' || t::text FROM "Course" t)"
      R"( UNION ALL SELECT 'M ' || t::text FROM "ModuleNames" t ORDER BY 1)");
}

// Keeps a separate database for each way of storing, so that a test can store the same blocks in
// each and compare the rows afterwards.
class PostgresBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { QUORVANE_NEED_POSTGRES(); }

  // Both databases made anew from the shipped tables and `setup`.
  void Setup(const std::string& setup) {
    // Dropping the schema also removes constraints and defaults that an earlier setup added, which
    // deleting rows would leave. The setup text runs last because it fills or alters the tables
    // just made.
    for (const PostgresDatabase* database : {&batched_, &one_by_one_, &row_by_row_}) {
      database->Exec(std::string("DROP SCHEMA public CASCADE; CREATE SCHEMA public;") +
                     std::string(kPostgresCourseDatabaseSchema) + ";" + setup);
    }
  }

  PostgresDatabase batched_;
  PostgresDatabase one_by_one_;
  PostgresDatabase row_by_row_;
};

TEST_F(PostgresBatchTest, BlocksThatDependOnEachOtherGiveTheAnswersAndRowsOfOneByOne) {
  struct Case {
    const char* name;
    std::string setup;
    std::vector<Block> blocks;
  };
  // C0 has a module numbered 2 and none numbered 1, so the modules there already are not simply
  // the first ones of a list.
  const std::string stored =
      R"(INSERT INTO "OriginalCourse" VALUES ('OC0', 'old', NULL, NULL);)"
      R"(INSERT INTO "Course" ("CourseID", "OriginalCourseID") VALUES ('C0', 'OC0');)"
      R"(INSERT INTO "ModuleNames" VALUES ('C0', 2, 'old two');)";
  // In the first case C1 comes before OC1 and must not find its parent, while the same course
  // after OC1 must. A batch that looked only at the tables as they were at its start would fail
  // the third block, and one that looked at all its blocks at once would accept the first.
  const Case cases[] = {
      {"a parent that comes later counts only after its block", "",
       {Course("C1", "OC1", {"a"}), Original("OC1"), Course("C1", "OC1", {"a", "b"}), Course("C2", "OC1")}},
      {"the first of equal IDs adds the row", "",
       {Original("OC1", "one"), Original("OC1", "two"), Course("C1", "OC1", {"m", "m"}, "first"),
        Course("C1", "OC1", {"x", "y", "z"}, "second")}},
      {"rows stored before", stored,
       {Original("OC0", "new"), Course("C0", "NOPE", {"a", "b", "c"}), Course("C0", "OC0", {"1", "2", "3", "4"}),
        Course("C9", "NOPE", {"a"})}},
      {"a course added by an earlier block takes modules of a block whose parent is missing", stored,
       {Course("C1", "OC0", {"a"}), Course("C1", "NOPE", {"a", "b"})}},
      {"texts that need care", "",
       {Original("O'1 \"$1\"", "caf\xE9"), Course("C\t1", "O'1 \"$1\"", {"back\\slash", "new\nline"}, "\xC3\xA9")}},
  };
  for (const auto& [name, setup, blocks] : cases) {
    SCOPED_TRACE(name);
    // The tables are remade before the engines open, so no engine has its tables dropped under it.
    Setup(setup);
    const auto batched = OpenPostgresEngine(batched_.Uri(), std::chrono::milliseconds(1000));
    const auto one_by_one = OpenPostgresEngine(one_by_one_.Uri(), std::chrono::milliseconds(1000));
    EXPECT_EQ(Batched(*batched, blocks), OneByOne(*one_by_one, blocks));
    // RowByRow gives back no answers, so the writers are compared by the rows they leave.
    RowByRow(row_by_row_.Uri(), blocks);
    EXPECT_EQ(AllRows(batched_), AllRows(one_by_one_));
    EXPECT_EQ(AllRows(batched_), AllRows(row_by_row_));
  }
}

TEST_F(PostgresBatchTest, ABlockThatTheTablesRefuseCostsOnlyItself) {
  // The constraint makes the server refuse a single module name, which fails one block in the
  // middle of a batch whose neighbours are in order.
  Setup(R"(ALTER TABLE "ModuleNames" ADD CONSTRAINT no_bad CHECK ("Name" <> 'bad');)");
  const std::vector<Block> blocks = {Original("OC1"), Course("C1", "OC1", {"a", "bad"}), Course("C2", "OC1", {"b"})};
  const auto batched = OpenPostgresEngine(batched_.Uri(), std::chrono::milliseconds(1000));
  const auto one_by_one = OpenPostgresEngine(one_by_one_.Uri(), std::chrono::milliseconds(1000));
  const Lines answers = Batched(*batched, blocks);
  // Only the second module of C1 is refused, but the block as a whole counts as not stored. C2
  // still finds OC1 from the first block.
  EXPECT_EQ(answers, (Lines{"added 1 parent 0 course 0 rows 0", "not stored", "added 0 parent 1 course 1 rows 1"}));
  EXPECT_EQ(answers, OneByOne(*one_by_one, blocks));
  EXPECT_EQ(AllRows(batched_), AllRows(one_by_one_));
}

// A failed ASSERT_TRUE leaves only this function, which must return void for it; the calling test
// goes on.
void Queue(PostgresBatch& batch, const Block& block) {
  if (block.original) {
    ASSERT_TRUE(batch.AddOriginalCourse(RowOf(block)));
  } else {
    ASSERT_TRUE(batch.AddCourseBlock(RowsOf(block)));
  }
}

// After blocks are taken off the front, the rest goes to the server, and
// takes more blocks, as a batch of those blocks alone would.
TEST(PostgresBatchQueueTest, TheBlocksLeftAfterTheFirstAreTakenOffAreABatchOfTheirOwn) {
  const std::vector<Block> blocks = {Original("OC1", "n\xc3\xa4me"), Course("C1", "OC1", {"a", "b"}),
                                     Original("OC2"), Course("C2", "OC2", {"c"}, "x"), Course("C1", "OC1")};
  const Block later = Course("C3", "OC2", {"d", "e", "f"});
  // Each list is a series of DropFirst calls: {2, 1} takes off two blocks and then one, which
  // leaves the last two. {5} empties the batch, and {7} asks for more than it holds.
  for (const std::vector<std::size_t>& drops : std::vector<std::vector<std::size_t>>{
           {0}, {1}, {2, 1}, {1, 1, 1}, {4}, {5}, {7}}) {
    PostgresBatch batch;
    for (const Block& block : blocks) Queue(batch, block);
    std::size_t dropped = 0;
    for (const std::size_t count : drops) {
      batch.DropFirst(count);
      // Mirrors a drop that goes past the end: for {7} the count stops at 5 and nothing is left to
      // queue in rest.
      dropped = std::min(dropped + count, blocks.size());
    }
    PostgresBatch rest;
    for (std::size_t i = dropped; i < blocks.size(); ++i) Queue(rest, blocks[i]);
    SCOPED_TRACE(dropped);
    EXPECT_EQ(batch.Size(), rest.Size());
    EXPECT_EQ(batch.Bytes(), rest.Bytes());
    EXPECT_EQ(batch.Parameters(), rest.Parameters());
    // One more block in both shows that the shortened batch also counts further additions as a
    // fresh one does.
    Queue(batch, later);
    Queue(rest, later);
    EXPECT_EQ(batch.Bytes(), rest.Bytes());
    EXPECT_EQ(batch.Parameters(), rest.Parameters());
  }
}

// The writers store a block that the batch could not row by row, before
// the blocks after it: a later block of the same course must not get in
// first and hide the refusal.
TEST_F(PostgresBatchTest, ABlockLeftToTheWritersGoesBeforeTheBlocksAfterIt) {
  Setup(R"(ALTER TABLE "ModuleNames" ADD CONSTRAINT no_bad CHECK ("Name" <> 'bad');)");
  const std::string definitions =
      "#NewOriginalCourse\nOriginalCourseID OC0\n#END\n"
      "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n"
      "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"bad\"\n#END\n"
      "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"x\"\n#END\n";
  Lines texts[2];
  // The same text goes through the whole load twice, each time into a database of its own: first
  // in batches, with its messages in texts[0], then row by row, with its messages in texts[1].
  for (const bool at_once : {true, false}) {
    DatabaseSettings settings;
    settings.session.blocks_at_once = at_once;
    testing::CapturingChannel channel;
    LoadDefinitionFile(MakeMemorySource(definitions), (at_once ? batched_ : one_by_one_).Uri(), channel, settings);
    texts[at_once ? 0 : 1] = channel.texts;
  }
  // A wrong order would show here: the rows could come out the same while the message about the
  // refused module was missing.
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(AllRows(batched_), AllRows(one_by_one_));
  // Module 1 of C1 is x, from the second block, since bad was refused in the first.
  EXPECT_EQ(AllRows(batched_), (Lines{"C (C1,,OC1,,,,,,)", "M (C1,1,x)", "O (OC0,,,)", "O (OC1,,,)"}));
}

TEST_F(PostgresBatchTest, AConnectionThatBrokeBeforeTheFlushIsMadeAgain) {
  Setup("");
  const std::vector<Block> blocks = {Original("OC1"), Course("C1", "OC1", {"a"})};
  const auto batched = OpenPostgresEngine(batched_.Uri(), std::chrono::milliseconds(1000));
  const Lines answers = Batched(*batched, blocks, [&] {
    // Ends every other connection to this database and spares the one that runs the query, so the
    // engine finds its connection dead only when it flushes.
    batched_.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                  " WHERE datname = current_database() AND pid <> pg_backend_pid()");
  });
  EXPECT_EQ(answers, (Lines{"added 1 parent 0 course 0 rows 0", "added 0 parent 1 course 1 rows 1"}));
  // One original course, one course and one module: the new attempt stored each of them once.
  EXPECT_EQ(AllRows(batched_).size(), 3u);
}

TEST_F(PostgresBatchTest, BlocksThatTheStatementCannotTakeGoRowByRow) {
  Setup("");
  const auto engine = OpenPostgresEngine(batched_.Uri(), std::chrono::milliseconds(1000));
  BlockStore& store = *engine->Blocks();
  // A false return means that the block was not queued and is left to the row-by-row way. Here the
  // causes are an empty ID, a very large number, an empty parent, an empty module name and too
  // many modules.
  EXPECT_FALSE(store.QueueOriginalCourse(RowOf(Original(""))));
  EXPECT_FALSE(store.QueueOriginalCourse({"OC1", "", 1 << 30, 0}));
  EXPECT_FALSE(store.QueueCourseBlock(RowsOf(Course("", "OC1"))));
  EXPECT_FALSE(store.QueueCourseBlock(RowsOf(Course("C1", ""))));
  EXPECT_FALSE(store.QueueCourseBlock(RowsOf(Course("C1", "OC1", {"a", ""}))));
  // 32768 is one more than a signed 16-bit number can hold.
  EXPECT_FALSE(store.QueueCourseBlock(RowsOf(Course("C1", "OC1", Lines(32768, "m")))));
  EXPECT_TRUE(store.QueueCourseBlock(RowsOf(Course("C1", "OC1", {"a"}))));
  // One answer for the one block taken: the six refused before it left nothing in the queue.
  EXPECT_EQ(store.Flush(true).answers.size(), 1u);

  // An empty text leaves out its column, which a default then fills.
  batched_.Exec(R"(ALTER TABLE "Course" ALTER COLUMN "Name" SET DEFAULT 'unnamed')");
  // The engine is opened after the default is set. The same block was taken above, so only the
  // default can be the cause of the refusal.
  const auto with_defaults = OpenPostgresEngine(batched_.Uri(), std::chrono::milliseconds(1000));
  EXPECT_FALSE(with_defaults->Blocks()->QueueCourseBlock(RowsOf(Course("C1", "OC1", {"a"}))));
}

}  // namespace
}  // namespace quorvane
