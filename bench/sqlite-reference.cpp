// quorvane-bench-sqlite-reference SCALE DATABASE: the engine's own speed.
// Inserts exactly the rows that loading the generated file of SCALE stores,
// with prepared statements in one transaction and no lookups, into an empty
// course database made by quorvane-createdb.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/Workload.h"

namespace {

using quorvane::bench::CourseRow;
using quorvane::bench::ModuleRow;
using quorvane::bench::OriginalCourseRow;

struct DatabaseCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares each INSERT once and reruns it for the rows GenerateRows hands over. A failed step
// throws through GenerateRows to main, which ends the run. The connection is borrowed and has to
// outlive this object.
class Inserter final : public quorvane::bench::RowSink {
 public:
  explicit Inserter(sqlite3* db)
      : db_(db),
        original_(Prepare("INSERT INTO [OriginalCourse] ([OriginalCourseID],[Name],[BlankTopicStates],"
                          "[BlankActionStates]) VALUES (?,?,?,?)")),
        course_(Prepare("INSERT INTO [Course] ([CourseID],[Name],[OriginalCourseID],[RecommendedAssistantStatus],"
                        "[RecommendedAudioMode],[RecommendedFeedbackLevel],[RecommendedPrePostStatus],"
                        "[RecommendedQuizStatus],[RecommendedToolbarDisplay]) VALUES (?,?,?,?,?,?,?,?,?)")),
        module_(Prepare("INSERT INTO [ModuleNames] ([CourseID],[ModuleNumber],[Name]) VALUES (?,?,?)")) {}

  void OriginalCourse(const OriginalCourseRow& row) override {
    Text(original_, 1, row.id);
    Text(original_, 2, row.name);
    Text(original_, 3, row.blank_topic_states);
    Text(original_, 4, row.blank_action_states);
    Step(original_);
  }
  void Course(const CourseRow& row) override {
    int i = 0;
    // Values are bound by position, so this order has to match the column list of the INSERT: the
    // assistant is parameter 4, the audio mode 5.
    for (const std::string* value : {&row.id, &row.name, &row.original_course_id, &row.assistant, &row.audio_mode,
                                     &row.feedback_level, &row.pre_post_status, &row.quiz_status,
                                     &row.toolbar_display}) {
      Text(course_, ++i, *value);
    }
    Step(course_);
  }
  void Module(const ModuleRow& row) override {
    Text(module_, 1, row.course_id);
    sqlite3_bind_int64(module_.get(), 2, row.number);
    Text(module_, 3, row.name);
    Step(module_);
  }

 private:
  Statement Prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    return statement;
  }
  // An empty text stands for NULL, as quorvane never writes an empty text.
  static void Text(const Statement& statement, int index, const std::string& value) {
    // Bindings survive sqlite3_reset, so NULL is bound explicitly; skipping it would leave an
    // earlier row's pointer in place.
    if (value.empty()) {
      sqlite3_bind_null(statement.get(), index);
    } else {
      // SQLITE_STATIC makes SQLite use the text without copying it. The row lives until Step has
      // run, and the next row rebinds each parameter before its own Step.
      sqlite3_bind_text(statement.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }
  }
  void Step(const Statement& statement) {
    const int rc = sqlite3_step(statement.get());
    // Resets on failure too; without a reset the statement would refuse the bindings of the next
    // row.
    sqlite3_reset(statement.get());
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }

  // Declared ahead of the statements: members are initialized in this order, and Prepare already
  // uses db_.
  sqlite3* db_;
  Statement original_;
  Statement course_;
  Statement module_;
};

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace

int main(int argc, char** argv) {
  const auto scale = argc == 3 ? quorvane::bench::ParseScale(argv[1]) : std::nullopt;
  if (!scale) {
    std::fputs("Usage: quorvane-bench-sqlite-reference S|L|OxCxM DATABASE\n", stderr);
    return 2;
  }
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE a missing database is an error, not a new empty file.
  const int rc = sqlite3_open_v2(argv[2], &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned even when the open failed, as SQLite usually hands back a handle then too, and its
  // message is read below. The handle is null when SQLite could not allocate it, hence
  // sqlite3_errstr.
  std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
  try {
    if (rc != SQLITE_OK) throw std::runtime_error(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
    // One transaction spares a commit per row. An exception skips COMMIT, and closing the
    // connection then rolls the rows back.
    Exec(db.get(), "BEGIN");
    {
      Inserter inserter(db.get());
      quorvane::bench::GenerateRows(*scale, inserter);
    }
    Exec(db.get(), "COMMIT");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvane-bench-sqlite-reference: %s: %s\n", argv[2], error.what());
    return 1;
  }
  return 0;
}
