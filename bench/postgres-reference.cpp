// quorvane-bench-postgres-reference [--staged] SCALE URI: the server's own
// speed. Copies exactly the rows that loading the generated file of SCALE
// stores into the empty course tables of the database at URI, with COPY in
// one transaction and no lookups. --staged loads as an expert's idempotent
// bulk load does, also into tables that hold the rows already: COPY into
// temporary tables, then INSERT ... SELECT ... ON CONFLICT DO NOTHING, all
// in one transaction. The tables are found by name whatever their
// letter case, so that they are exactly those quorvane-createdb made.
#include <libpq-fe.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Workload.h"

namespace {

using quorvane::bench::CourseRow;
using quorvane::bench::ModuleRow;
using quorvane::bench::OriginalCourseRow;

struct ConnectionCloser {
  void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
struct ResultClearer {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

Result Run(PGconn* db, const std::string& sql, const std::vector<std::string>& parameters = {},
           ExecStatusType expected = PGRES_TUPLES_OK) {
  std::vector<const char*> values;
  for (const auto& parameter : parameters) values.push_back(parameter.c_str());
  Result result(PQexecParams(db, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0));
  if (PQresultStatus(result.get()) != expected) throw std::runtime_error(PQerrorMessage(db));
  return result;
}

// The quoted name of the visible table called `name` in any letter case.
std::string TableName(PGconn* db, const std::string& name) {
  const auto result = Run(db,
                          "SELECT c.oid::regclass::text FROM pg_class c WHERE c.relkind IN ('r', 'p')"
                          " AND lower(c.relname) = lower($1) AND pg_table_is_visible(c.oid)",
                          {name});
  if (PQntuples(result.get()) != 1) throw std::runtime_error("no table " + name + " (run quorvane-createdb first)");
  return PQgetvalue(result.get(), 0, 0);
}

std::string ColumnList(PGconn* db, const std::string& table, const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) {
    const auto result = Run(db,
                            "SELECT quote_ident(attname) FROM pg_attribute WHERE attrelid = $1::regclass"
                            " AND lower(attname) = lower($2) AND attnum > 0 AND NOT attisdropped",
                            {table, name});
    if (PQntuples(result.get()) != 1) throw std::runtime_error("no column " + name + " in " + table);
    list += (list.empty() ? "" : ",") + std::string(PQgetvalue(result.get(), 0, 0));
  }
  return list;
}

// Builds COPY text rows and sends them in large pieces.
class CopyStream {
 public:
  CopyStream(PGconn* db, const std::string& table, const std::string& columns) : db_(db) {
    Run(db, "COPY " + table + " (" + columns + ") FROM STDIN", {}, PGRES_COPY_IN);
  }

  // An empty text stands for NULL, as quorvane never writes an empty text.
  void Field(const std::string& value) {
    if (!at_row_start_) buffer_.push_back('\t');
    at_row_start_ = false;
    if (value.empty()) {
      buffer_.append("\\N");
      return;
    }
    for (const char c : value) {
      switch (c) {
        case '\\': buffer_.append("\\\\"); break;
        case '\t': buffer_.append("\\t"); break;
        case '\n': buffer_.append("\\n"); break;
        case '\r': buffer_.append("\\r"); break;
        default: buffer_.push_back(c);
      }
    }
  }
  void EndRow() {
    buffer_.push_back('\n');
    at_row_start_ = true;
    if (buffer_.size() >= 1 << 16) Send();
  }
  void Finish() {
    Send();
    if (PQputCopyEnd(db_, nullptr) != 1) throw std::runtime_error(PQerrorMessage(db_));
    Result result(PQgetResult(db_));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) throw std::runtime_error(PQerrorMessage(db_));
    while (Result(PQgetResult(db_))) {
    }
  }

 private:
  void Send() {
    if (!buffer_.empty() && PQputCopyData(db_, buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
      throw std::runtime_error(PQerrorMessage(db_));
    }
    buffer_.clear();
  }

  PGconn* db_;
  std::string buffer_;
  bool at_row_start_ = true;
};

// Hands the rows of one table to `copy`; the others are skipped. One pass per
// table keeps parents before children and memory flat.
class TableRows final : public quorvane::bench::RowSink {
 public:
  std::function<void(const OriginalCourseRow&)> original;
  std::function<void(const CourseRow&)> course;
  std::function<void(const ModuleRow&)> module;

  void OriginalCourse(const OriginalCourseRow& row) override {
    if (original) original(row);
  }
  void Course(const CourseRow& row) override {
    if (course) course(row);
  }
  void Module(const ModuleRow& row) override {
    if (module) module(row);
  }
};

// Where COPY goes for `table`: the table itself, or a temporary table like
// it whose rows join the table at Finish.
class Target {
 public:
  Target(PGconn* db, std::string table, std::string columns, bool staged)
      : db_(db), table_(std::move(table)), columns_(std::move(columns)), staged_(staged) {
    if (staged_) {
      staging_ = "staged_" + std::to_string(++made_);
      Run(db_, "CREATE TEMP TABLE " + staging_ + " (LIKE " + table_ + ") ON COMMIT DROP", {}, PGRES_COMMAND_OK);
    }
  }
  const std::string& Name() const { return staged_ ? staging_ : table_; }
  const std::string& Columns() const { return columns_; }
  void Finish() const {
    if (!staged_) return;
    Run(db_, "INSERT INTO " + table_ + " (" + columns_ + ") SELECT " + columns_ + " FROM " + staging_ +
                 " ON CONFLICT DO NOTHING",
        {}, PGRES_COMMAND_OK);
  }

 private:
  PGconn* db_;
  std::string table_, columns_, staging_;
  bool staged_;
  static inline int made_ = 0;
};

void CopyAll(PGconn* db, const quorvane::bench::Scale& scale, bool staged) {
  {
    const std::string table = TableName(db, "OriginalCourse");
    const Target target(db, table,
                        ColumnList(db, table, {"OriginalCourseID", "Name", "BlankTopicStates", "BlankActionStates"}),
                        staged);
    CopyStream copy(db, target.Name(), target.Columns());
    TableRows rows;
    rows.original = [&](const OriginalCourseRow& row) {
      for (const auto* value : {&row.id, &row.name, &row.blank_topic_states, &row.blank_action_states}) {
        copy.Field(*value);
      }
      copy.EndRow();
    };
    quorvane::bench::GenerateRows(scale, rows);
    copy.Finish();
    target.Finish();
  }
  {
    const std::string table = TableName(db, "Course");
    const Target target(db, table,
                        ColumnList(db, table,
                                   {"CourseID", "Name", "OriginalCourseID", "RecommendedAssistantStatus",
                                    "RecommendedAudioMode", "RecommendedFeedbackLevel", "RecommendedPrePostStatus",
                                    "RecommendedQuizStatus", "RecommendedToolbarDisplay"}),
                        staged);
    CopyStream copy(db, target.Name(), target.Columns());
    TableRows rows;
    rows.course = [&](const CourseRow& row) {
      for (const auto* value : {&row.id, &row.name, &row.original_course_id, &row.assistant, &row.audio_mode,
                                &row.feedback_level, &row.pre_post_status, &row.quiz_status, &row.toolbar_display}) {
        copy.Field(*value);
      }
      copy.EndRow();
    };
    quorvane::bench::GenerateRows(scale, rows);
    copy.Finish();
    target.Finish();
  }
  {
    const std::string table = TableName(db, "ModuleNames");
    const Target target(db, table, ColumnList(db, table, {"CourseID", "ModuleNumber", "Name"}), staged);
    CopyStream copy(db, target.Name(), target.Columns());
    TableRows rows;
    rows.module = [&](const ModuleRow& row) {
      copy.Field(row.course_id);
      copy.Field(std::to_string(row.number));
      copy.Field(row.name);
      copy.EndRow();
    };
    quorvane::bench::GenerateRows(scale, rows);
    copy.Finish();
    target.Finish();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool staged = argc > 1 && std::string(argv[1]) == "--staged";
  const int first = staged ? 2 : 1;
  const auto scale = argc == first + 2 ? quorvane::bench::ParseScale(argv[first]) : std::nullopt;
  if (!scale) {
    std::fputs("Usage: quorvane-bench-postgres-reference [--staged] S|L|OxCxM URI\n", stderr);
    return 2;
  }
  std::unique_ptr<PGconn, ConnectionCloser> db(PQconnectdb(argv[first + 1]));
  try {
    if (PQstatus(db.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(db.get()));
    Run(db.get(), "BEGIN", {}, PGRES_COMMAND_OK);
    CopyAll(db.get(), *scale, staged);
    Run(db.get(), "COMMIT", {}, PGRES_COMMAND_OK);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvane-bench-postgres-reference: %s\n", error.what());
    return 1;
  }
  return 0;
}
