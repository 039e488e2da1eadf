#include "tools/export/Exporter.h"

#include <charconv>
#include <set>

#include "common/OneLineText.h"
#include "database/sqlite/ScratchCourseCopy.h"

namespace quorvane::exporter {
namespace {

constexpr std::string_view kCourseIdColumn[] = {"[CourseID]"};
constexpr std::string_view kCourseAndParent[] = {"[CourseID]", "[OriginalCourseID]"};
constexpr SortKey kByOriginalCourse[] = {{"[OriginalCourseID]"}};
constexpr SortKey kByParentAndCourse[] = {{"[OriginalCourseID]"}, {"[CourseID]"}};
constexpr SortKey kByCourse[] = {{"[CourseID]"}};
constexpr SortKey kByNumber[] = {{"[ModuleNumber]", /*text=*/false}};
constexpr SortKey kByCourseAndNumber[] = {{"[CourseID]"}, {"[ModuleNumber]", /*text=*/false}};

constexpr auto kSelect = Statement::Kind::kSelect;
constexpr std::string_view kOriginalCourse = course_tables::Of(CourseTable::kOriginalCourse).name;
constexpr std::string_view kCourse = course_tables::Of(CourseTable::kCourse).name;
constexpr std::string_view kModuleNames = course_tables::Of(CourseTable::kModuleNames).name;
const Statement kOriginalCourses{kSelect, kOriginalCourse, kOriginalCourseColumns, {}, kByOriginalCourse};
const Statement kCourses{kSelect, kCourse, kCourseColumns, {}, kByParentAndCourse};
// Run once for every course: its key is found once, not at every run.
const Statement kModulesOfCourse = [] {
  Statement statement{kSelect, kModuleNames, kModuleColumns, kCourseIdColumn, kByNumber};
  statement.key = StatementKey(statement);
  return statement;
}();
const Statement kCourseById{kSelect, kCourse, kCourseAndParent, kCourseIdColumn};
const Statement kCourseIds{kSelect, kCourse, kCourseIdColumn, {}, kByCourse};
const Statement kModuleKeys{kSelect, kModuleNames, course_tables::kModuleNamesKey, {}, kByCourseAndNumber};
// The keys of the scans above, to see whether the database gives them in
// the order that the export needs.
constexpr std::string_view kParentAndCourse[] = {"[OriginalCourseID]", "[CourseID]"};
const Statement kOriginalCourseKeys{kSelect, kOriginalCourse, course_tables::kOriginalCourseKey, {}, kByOriginalCourse};
const Statement kCourseKeysByParent{kSelect, kCourse, kParentAndCourse, {}, kByParentAndCourse};
// Every row, in any order, for a copy.
const Statement kAllOriginalCourses{kSelect, kOriginalCourse, kOriginalCourseColumns, {}};
const Statement kAllCourses{kSelect, kCourse, kCourseColumns, {}};
const Statement kAllModules{kSelect, kModuleNames, course_tables::kColumnNames<CourseTable::kModuleNames>, {}};

// A scan whose errors name its table: a database that another program made
// may lack a column in one of them.
class TableCursor final : public RowCursor {
 public:
  TableCursor(std::unique_ptr<RowCursor> cursor, std::string_view table) : cursor_(std::move(cursor)), table_(table) {}

  static DatabaseError InTable(const DatabaseError& error, std::string_view table) {
    return DatabaseError("table " + std::string(table) + ": " + error.DiagnosticText(), error.Code(), error.GetKind());
  }

  bool Next(std::vector<ColumnText>& row) override {
    try {
      return cursor_->Next(row);
    } catch (const DatabaseError& error) {
      throw InTable(error, table_);
    }
  }

 private:
  std::unique_ptr<RowCursor> cursor_;
  std::string_view table_;
};

std::unique_ptr<RowCursor> Scan(Engine& engine, const Statement& statement, std::span<const Parameter> selection) {
  try {
    return std::make_unique<TableCursor>(engine.Scan(statement, selection), statement.table);
  } catch (const DatabaseError& error) {
    throw TableCursor::InTable(error, statement.table);
  }
}

// Pieces of at least this size go to the output.
constexpr std::size_t kOutputChunk = 1 << 20;

// The order of the scans: NULL first, texts by their bytes.
int Compare(const ColumnText& a, const ColumnText& b) {
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return a->compare(*b);
}

// A module number as the engines give an integer column: decimal digits,
// a minus sign for a negative one, no leading zero.
std::optional<std::int64_t> Integer(const ColumnText& text) {
  if (!text || text->empty()) return std::nullopt;
  const std::string_view digits = std::string_view(*text).substr(text->front() == '-' ? 1 : 0);
  if (digits.empty() || (digits.front() == '0' && text->size() > 1)) return std::nullopt;  // also "-0"
  std::int64_t number = 0;
  const char* end = text->data() + text->size();
  if (const auto read = std::from_chars(text->data(), end, number); read.ec != std::errc() || read.ptr != end) {
    return std::nullopt;
  }
  return number;
}

// The three tables of `engine` in a scratch copy, whose scans come in order.
std::unique_ptr<Engine> OrderedCopy(Engine& engine) {
  ScratchCourseCopy copy;
  const std::pair<ScratchCourseCopy::Table, const Statement*> tables[] = {
      {ScratchCourseCopy::Table::kOriginalCourse, &kAllOriginalCourses},
      {ScratchCourseCopy::Table::kCourse, &kAllCourses},
      {ScratchCourseCopy::Table::kModuleNames, &kAllModules}};
  std::vector<ColumnText> row;
  for (const auto& [table, statement] : tables) {
    const std::unique_ptr<RowCursor> cursor = Scan(engine, *statement, {});
    while (cursor->Next(row)) copy.Add(table, statement->columns, row);
  }
  return copy.Finish("Cannot copy the course tables to put their rows in order");
}

// A key that a row refers to: NULL refers to nothing.
bool SameKey(const ColumnText& a, const ColumnText& b) { return a && b && *a == *b; }

// What a scan does with rows out of the order that the merges below rely
// on: throw, as engines and collations that order otherwise would put rows
// in the wrong blocks without a word; or stop, marked, for a check.
enum class OnDisorder { kThrow, kStop };

// The rows of one scan, with a check that they come in their order.
class OrderedRows {
 public:
  // `keys`: the columns of the order, most significant first. With
  // `number_column`, that column holds integers, in number order after the
  // keys.
  OrderedRows(std::unique_ptr<RowCursor> cursor, std::string_view table, std::initializer_list<std::size_t> keys,
              OnDisorder on_disorder = OnDisorder::kThrow, std::optional<std::size_t> number_column = std::nullopt)
      : cursor_(std::move(cursor)),
        table_(table),
        keys_(keys),
        on_disorder_(on_disorder),
        number_column_(number_column) {
    Next();
  }

  bool Has() const { return has_; }
  bool InOrder() const { return in_order_; }
  const std::vector<ColumnText>& Row() const { return row_; }
  const ColumnText& operator[](std::size_t column) const { return row_[column]; }

  void Next() {
    previous_.swap(row_);
    previous_number_ = number_;
    has_ = cursor_->Next(row_);
    if (!has_) return;
    if (number_column_) {
      number_.reset();
      if (row_[*number_column_] && !(number_ = Integer(row_[*number_column_]))) return Disordered();
    }
    if (previous_.empty()) return;
    for (const std::size_t i : keys_) {
      const int order = Compare(previous_[i], row_[i]);
      if (order < 0) return;
      if (order > 0) return Disordered(i);
    }
    if (previous_number_ && (!number_ || *previous_number_ > *number_)) Disordered();
  }

 private:
  // `key`: the column found out of order; none: the number column.
  void Disordered(std::optional<std::size_t> key = std::nullopt) {
    if (on_disorder_ == OnDisorder::kStop) {
      in_order_ = has_ = false;
      return;
    }
    const std::size_t i = key ? *key : *number_column_;
    const std::string found = OneLineText(row_[i].value_or("NULL"));
    throw ExportError("the database gives the rows of " + std::string(table_) + " in another order than " +
                      (key ? "the bytes of their keys" : "the numbers of their keys") + " (" +
                      (previous_.empty() ? found + " first"
                                         : OneLineText(previous_[i].value_or("NULL")) + " before " + found) +
                      ")");
  }

  std::unique_ptr<RowCursor> cursor_;
  std::string_view table_;
  std::vector<std::size_t> keys_;
  OnDisorder on_disorder_;
  std::optional<std::size_t> number_column_;
  std::vector<ColumnText> row_;
  std::vector<ColumnText> previous_;
  // Those of the number column, where there is one.
  std::optional<std::int64_t> number_;
  std::optional<std::int64_t> previous_number_;
  bool has_ = false;
  bool in_order_ = true;
};

// Rows that no block holds, from [Course] by key and [ModuleNames] by course
// side by side: modules whose course is not there, and courses that share
// their key with another, each told to `found` (CourseBlocks names them).
// Returns how many modules the courses' blocks hold: each module once for
// every course row of its key.
template <typename Found>
std::uint64_t FindRowsOfNoBlock(OrderedRows& courses, OrderedRows& modules, Found& found) {
  ColumnText last_course;
  const auto next_course = [&] {
    last_course = courses[0];
    courses.Next();
    if (courses.Has() && SameKey(courses[0], last_course)) found.CourseKeyTwice(*last_course);
  };
  std::uint64_t modules_of_blocks = 0;
  // The key of the courses passed last, and how many rows have it.
  ColumnText passed_key;
  std::uint64_t passed_rows = 0;
  for (; modules.Has(); modules.Next()) {
    while (courses.Has() && Compare(courses[0], modules[0]) <= 0) {
      if (!SameKey(courses[0], passed_key)) {
        passed_key = courses[0];
        passed_rows = 0;
      }
      ++passed_rows;
      next_course();
    }
    if (SameKey(passed_key, modules[0])) {
      modules_of_blocks += passed_rows;
    } else {
      found.ModuleWithoutCourse(modules[0], modules[1]);
    }
  }
  while (courses.Has()) next_course();
  return modules_of_blocks;
}

// Whether any row is one that no block holds.
struct AnyRowOfNoBlock {
  void CourseKeyTwice(const std::string&) { found = true; }
  void ModuleWithoutCourse(const ColumnText&, const ColumnText&) { found = true; }
  bool found = false;
};

// What one reading of the walk's scans found.
struct ScanCheck {
  // Every scan of the walk comes in its order from the engine: not so
  // where a collation, an encoding or a column's type orders otherwise, or
  // where module numbers are not stored as integers.
  bool in_order = false;
  // Where they do: whether any row is one that no block holds, so that
  // the walk need not read the keys again to find none.
  bool rows_of_no_block = true;
  // And how many modules the blocks of all courses hold, as their keys'
  // bytes match: what the walk must find when it asks for each course's
  // modules by its key.
  std::uint64_t modules_of_blocks = 0;
};

// Whether a scan gives its rows in the order of `keys`; read to its end.
bool InOrder(Engine& engine, const Statement& statement, std::initializer_list<std::size_t> keys) {
  OrderedRows rows(Scan(engine, statement, {}), statement.table, keys, OnDisorder::kStop);
  while (rows.Has()) rows.Next();
  return rows.InOrder();
}

ScanCheck CheckScans(Engine& engine) {
  if (!InOrder(engine, kOriginalCourseKeys, {0}) || !InOrder(engine, kCourseKeysByParent, {0, 1})) return {};
  OrderedRows courses(Scan(engine, kCourseIds, {}), kCourse, {0}, OnDisorder::kStop);
  OrderedRows modules(Scan(engine, kModuleKeys, {}), kModuleNames, {0}, OnDisorder::kStop, /*number_column=*/1);
  AnyRowOfNoBlock any;
  const std::uint64_t modules_of_blocks = FindRowsOfNoBlock(courses, modules, any);
  if (!courses.InOrder() || !modules.InOrder()) return {};
  return {true, any.found, modules_of_blocks};
}

class Walk {
 public:
  Walk(Engine& engine, ProblemSink& problems, const std::function<void(std::string_view)>& output)
      : engine_(engine), blocks_(text_, problems), output_(output) {}

  // `check`: what a check of the scans found, where it read these rows.
  void Export(std::string_view source, std::span<const std::string> courses, const std::optional<ScanCheck>& check) {
    for (const std::string& id : courses) FindCourse(id);
    blocks_.Comment("quorvane-export of " + std::string(source));
    if (Blocks(/*orphans=*/false)) Blocks(/*orphans=*/true);
    if (courses.empty() && check && modules_read_ != check->modules_of_blocks) {
      // An engine whose equality differs from that of the keys' bytes (a
      // column type, a collation) would lose or repeat modules unseen.
      throw ExportError("asked for each course's modules by its key, the database gave " +
                        std::to_string(modules_read_) + " [ModuleNames] rows, where " +
                        std::to_string(check->modules_of_blocks) +
                        " have the bytes of a course's key: it compares keys otherwise than by their bytes (a key"
                        " stored as a number or as bytes, where its column does not make it a text, say)");
    }
    if (courses.empty() && (!check || check->rows_of_no_block)) RowsOfNoBlock();
    Flush();
  }

 private:
  // A course asked for, and its original course, are wanted.
  void FindCourse(const std::string& id) {
    const Parameter key[] = {std::string_view(id)};
    std::vector<ColumnText> row;
    if (!Scan(engine_, kCourseById, key)->Next(row)) {
      throw ExportError("the database has no course \"" + OneLineText(id) + "\"");
    }
    wanted_courses_.insert(id);
    if (row[1]) wanted_originals_.insert(*row[1]);
  }

  bool WantedCourse(const ColumnText& id) const {
    return filtered() ? id && wanted_courses_.contains(*id) : true;
  }
  bool WantedOriginal(const ColumnText& id) const {
    return filtered() ? id && wanted_originals_.contains(*id) : true;
  }
  bool filtered() const { return !wanted_courses_.empty(); }

  // One walk through [OriginalCourse] and [Course] side by side: each
  // original course and its courses, or, with `orphans`, only the courses
  // whose original course is missing. Returns whether there are such.
  bool Blocks(bool orphans) {
    constexpr std::size_t kParent = 2;
    OrderedRows originals(Scan(engine_, kOriginalCourses, {}), kOriginalCourse, {0});
    OrderedRows courses(Scan(engine_, kCourses, {}), kCourse, {kParent, 0});
    bool orphans_found = false;
    while (originals.Has() || courses.Has()) {
      if (courses.Has() && (!originals.Has() || Compare(courses[kParent], originals[0]) < 0)) {
        if (WantedCourse(courses[0])) {
          orphans_found = true;
          if (orphans) Course(courses.Row(), /*original_missing=*/true);
        }
        courses.Next();
        continue;
      }
      if (!orphans && WantedOriginal(originals[0])) {
        blocks_.OriginalCourse(originals.Row());
        FlushWhenFull();
      }
      for (; courses.Has() && SameKey(courses[kParent], originals[0]); courses.Next()) {
        if (!orphans && WantedCourse(courses[0])) Course(courses.Row(), /*original_missing=*/false);
      }
      originals.Next();
    }
    return orphans_found;
  }

  void Course(const std::vector<ColumnText>& row, bool original_missing) {
    blocks_.BeginCourse(row, original_missing);
    if (row[0]) {
      const Parameter key[] = {std::string_view(*row[0])};
      const std::unique_ptr<RowCursor> modules = Scan(engine_, kModulesOfCourse, key);
      while (modules->Next(module_)) {
        ++modules_read_;
        blocks_.Module(module_);
      }
    }
    blocks_.EndCourse();
    FlushWhenFull();
  }

  void RowsOfNoBlock() {
    OrderedRows courses(Scan(engine_, kCourseIds, {}), kCourse, {0});
    OrderedRows modules(Scan(engine_, kModuleKeys, {}), kModuleNames, {0});
    FindRowsOfNoBlock(courses, modules, blocks_);
  }

  void FlushWhenFull() {
    if (text_.size() >= kOutputChunk) Flush();
  }

  void Flush() {
    if (text_.empty()) return;
    output_(text_);
    text_.clear();
  }

  Engine& engine_;
  std::string text_;
  CourseBlocks blocks_;
  const std::function<void(std::string_view)>& output_;
  std::set<std::string> wanted_courses_;
  std::set<std::string> wanted_originals_;
  std::vector<ColumnText> module_;
  std::uint64_t modules_read_ = 0;  // by the lookups of every course
};

}  // namespace

void Exporter::Run(std::string_view source, std::span<const std::string> courses) {
  bool wrote = false;
  bool output_failed = false;
  const std::function<void(std::string_view)> output = [&](std::string_view text) {
    try {
      output_(text);
    } catch (...) {
      output_failed = true;
      throw;
    }
    wrote = true;
  };
  try {
    Export(source, courses, output);
  } catch (const std::exception& error) {
    // What went out ends at a block's end and would pass for a whole file.
    if (wrote && !output_failed) {
      std::string mark;
      AppendCutMark(mark, error.what());
      try {
        output_(mark);
      } catch (...) {
        // The reason the export stopped is the one to tell.
      }
    }
    throw;
  }
}

void Exporter::Export(std::string_view source, std::span<const std::string> courses,
                      const std::function<void(std::string_view)>& output) {
  std::unique_ptr<Engine> copy;  // outlives the transaction on it
  // One transaction, so that every scan reads the same state of the database.
  auto transaction = std::make_unique<TransactionGuard>(engine_);
  Engine* rows = &engine_;
  ScanCheck check;
  try {
    check = CheckScans(engine_);
  } catch (const DatabaseError& error) {
    // A database that cannot sort a column as asked: PostgreSQL takes no
    // collation for a column of numbers. Its transaction may have failed
    // with the scan; the copy reads in a new one.
    if (error.GetKind() == DatabaseError::Kind::kTransactionLost ||
        error.GetKind() == DatabaseError::Kind::kConnectionLost) {
      throw;
    }
    transaction.reset();
    transaction = std::make_unique<TransactionGuard>(engine_);
  }
  if (!check.in_order) {
    // The copy orders them; the database is let go once it is read.
    copy = OrderedCopy(engine_);
    transaction.reset();
    transaction = std::make_unique<TransactionGuard>(*copy);
    rows = copy.get();
  }
  Walk walk(*rows, problems_, output);
  walk.Export(source, courses, check.in_order ? std::optional<ScanCheck>(check) : std::nullopt);
}

}  // namespace quorvane::exporter
