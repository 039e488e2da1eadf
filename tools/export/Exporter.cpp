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
const Statement kModulesOfCourse{kSelect, kModuleNames, kModuleColumns, kCourseIdColumn, kByNumber};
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
  std::int64_t number = 0;
  const char* end = text->data() + text->size();
  if (const auto read = std::from_chars(text->data(), end, number); read.ec != std::errc() || read.ptr != end) {
    return std::nullopt;
  }
  if (std::to_string(number) != *text) return std::nullopt;
  return number;
}

// Whether a scan of `statement` gives its rows in the order that the walk
// needs: each column's texts by their bytes, NULL first; with
// `number_last`, the last column holds integers, in number order.
bool ScanInOrder(Engine& engine, const Statement& statement, bool number_last) {
  const std::unique_ptr<RowCursor> cursor = Scan(engine, statement, {});
  std::vector<ColumnText> previous;
  std::vector<ColumnText> row;
  const std::size_t texts = statement.columns.size() - (number_last ? 1 : 0);
  for (bool first = true; cursor->Next(row); first = false) {
    std::optional<std::int64_t> number;
    if (number_last && row.back() && !(number = Integer(row.back()))) return false;
    if (!first) {
      int order = 0;
      for (std::size_t i = 0; i < texts && order == 0; ++i) order = Compare(previous[i], row[i]);
      if (order > 0) return false;
      if (order == 0 && number_last && previous.back()) {
        if (!number || *Integer(previous.back()) > *number) return false;
      }
    }
    previous.swap(row);
  }
  return true;
}

// Whether every scan of the walk comes in its order from `engine`: not so
// where a collation, an encoding or a column's type orders otherwise, or
// where module numbers are not stored as integers.
bool ScansInOrder(Engine& engine) {
  return ScanInOrder(engine, kOriginalCourseKeys, false) && ScanInOrder(engine, kCourseKeysByParent, false) &&
         ScanInOrder(engine, kCourseIds, false) && ScanInOrder(engine, kModuleKeys, true);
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

// The rows of one scan, with a check that they come in the order the
// merges below rely on: engines and collations that order otherwise would
// put rows in the wrong blocks without a word.
class OrderedRows {
 public:
  // `keys`: the columns of the order, most significant first.
  OrderedRows(std::unique_ptr<RowCursor> cursor, std::string_view table, std::initializer_list<std::size_t> keys)
      : cursor_(std::move(cursor)), table_(table), keys_(keys) {
    Next();
  }

  bool Has() const { return has_; }
  const std::vector<ColumnText>& Row() const { return row_; }
  const ColumnText& operator[](std::size_t column) const { return row_[column]; }

  void Next() {
    previous_.swap(row_);
    has_ = cursor_->Next(row_);
    if (!has_ || previous_.empty()) return;
    for (const std::size_t i : keys_) {
      const int order = Compare(previous_[i], row_[i]);
      if (order < 0) return;
      if (order > 0) {
        throw ExportError("the database gives the rows of " + std::string(table_) + " in another order than the "
                          "bytes of their keys (" + OneLineText(previous_[i].value_or("NULL")) + " before " +
                          OneLineText(row_[i].value_or("NULL")) + ")");
      }
    }
  }

 private:
  std::unique_ptr<RowCursor> cursor_;
  std::string_view table_;
  std::vector<std::size_t> keys_;
  std::vector<ColumnText> row_;
  std::vector<ColumnText> previous_;
  bool has_ = false;
};

class Walk {
 public:
  Walk(Engine& engine, ProblemSink& problems, const std::function<void(std::string_view)>& output)
      : engine_(engine), blocks_(text_, problems), output_(output) {}

  void Export(std::string_view source, std::span<const std::string> courses) {
    for (const std::string& id : courses) FindCourse(id);
    blocks_.Comment("quorvane-export of " + std::string(source));
    if (Blocks(/*orphans=*/false)) Blocks(/*orphans=*/true);
    if (courses.empty()) RowsOfNoBlock();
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
      while (modules->Next(module_)) blocks_.Module(module_);
    }
    blocks_.EndCourse();
    FlushWhenFull();
  }

  // Rows that no block holds: modules whose course is not there, and
  // courses that share their key with another.
  void RowsOfNoBlock() {
    OrderedRows courses(Scan(engine_, kCourseIds, {}), kCourse, {0});
    OrderedRows modules(Scan(engine_, kModuleKeys, {}), kModuleNames, {0});
    ColumnText last_course;
    const auto next_course = [&] {
      last_course = courses[0];
      courses.Next();
      if (courses.Has() && SameKey(courses[0], last_course)) blocks_.CourseKeyTwice(*last_course);
    };
    for (; modules.Has(); modules.Next()) {
      while (courses.Has() && Compare(courses[0], modules[0]) < 0) next_course();
      if (!(courses.Has() && SameKey(courses[0], modules[0]))) blocks_.ModuleWithoutCourse(modules[0], modules[1]);
    }
    while (courses.Has()) next_course();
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
};

}  // namespace

void Exporter::Run(std::string_view source, std::span<const std::string> courses) {
  std::unique_ptr<Engine> copy;  // outlives the transaction on it
  // One transaction, so that every scan reads the same state of the database.
  std::optional<TransactionGuard> transaction(engine_);
  Engine* rows = &engine_;
  bool in_order = false;
  try {
    in_order = ScansInOrder(engine_);
  } catch (const DatabaseError& error) {
    // A database that cannot sort a column as asked: PostgreSQL takes no
    // collation for a column of numbers. Its transaction may have failed
    // with the scan; the copy reads in a new one.
    if (error.GetKind() == DatabaseError::Kind::kTransactionLost ||
        error.GetKind() == DatabaseError::Kind::kConnectionLost) {
      throw;
    }
    transaction.reset();
    transaction.emplace(engine_);
  }
  if (!in_order) {
    // The copy orders them; the database is let go once it is read.
    copy = OrderedCopy(engine_);
    transaction.reset();
    transaction.emplace(*copy);
    rows = copy.get();
  }
  Walk walk(*rows, problems_, output_);
  walk.Export(source, courses);
}

}  // namespace quorvane::exporter
