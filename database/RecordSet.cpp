/*
 * Runs selections and inserts on one table through a Session, moving values between a derived
 * class's members and the statements by way of DoFieldExchange. Each task is a small visitor
 * passed to it, and all of them rely on one unchanging column order, because bit i of every mask
 * means bound column i. An open closes the set, binds the columns if that is not yet done, then
 * runs Select, which buffers all rows and loads the first. MoveNext only steps through that
 * buffer, and each Update needs its own AddNew on an open set.
 */
#include "database/RecordSet.h"

#include <algorithm>
#include <charconv>

#include "database/DatabaseError.h"

namespace quorvane {
namespace {

// The bound column names, as many as `names` holds; Count() tells all.
template <typename Names>
class ColumnNames final : public FieldExchange {
 public:
  ColumnNames(Names& names, std::size_t room) : names_(names), room_(room) {}
  void Text(std::string_view column, std::string&) override { Add(column); }
  void Short(std::string_view column, std::int16_t&) override { Add(column); }
  std::size_t Count() const { return count_; }

 private:
  // Counts past the room but stores no more, so that StartOpen can report too many columns itself
  // before the list's at() throws.
  void Add(std::string_view column) {
    if (count_++ < room_) names_.push_back(column);
  }

  Names& names_;
  std::size_t room_;
  std::size_t count_ = 0;
};

// Copies a selected row into the members of the columns read, in binding
// order; NULL and columns not read give empty or 0. Bit i of `reads` tells
// whether bound column i was read.
class LoadRow final : public FieldExchange {
 public:
  LoadRow(const ColumnText* row, std::uint32_t reads) : next_(row), reads_(reads) {}
  void Text(std::string_view, std::string& member) override {
    const ColumnText* value = Next();
    if (value != nullptr && *value) {
      member = **value;
    } else {
      member.clear();
    }
  }
  void Short(std::string_view, std::int16_t& member) override {
    const ColumnText* value = Next();
    // Set first because from_chars leaves the member alone on failure: a text that is no number,
    // or one out of range such as 40000, gives 0.
    member = 0;
    if (value != nullptr && *value) std::from_chars((*value)->data(), (*value)->data() + (*value)->size(), member);
  }

 private:
  // A row holds no gaps for columns not read, so the pointer advances only on a set bit. With
  // reads 0b101 and two values, the first column gets value 0, the second null and the third value
  // 1.
  const ColumnText* Next() {
    const bool read = (reads_ & 1) != 0;
    reads_ >>= 1;
    return read ? next_++ : nullptr;
  }

  const ColumnText* next_;
  std::uint32_t reads_;
};

class ClearRow final : public FieldExchange {
 public:
  void Text(std::string_view, std::string& member) override { member.clear(); }
  void Short(std::string_view, std::int16_t& member) override { member = 0; }
};

// The values that store row writes: every one but an empty text. Bit i of
// Assigned() tells whether bound column i is among them.
template <typename Columns, typename Values>
class AssignedValues final : public FieldExchange {
 public:
  AssignedValues(Columns& columns, Values& values)
      : columns_(columns), values_(values) {
    columns_.clear();
    values_.clear();
  }
  void Text(std::string_view column, std::string& member) override {
    // The view points into the member, which must stay unchanged until the insert has run.
    if (!member.empty()) Assign(column, std::string_view(member));
    // Skipped columns count too, or later bits would name the wrong column: "A", an empty text and
    // a short give 0b101.
    ++index_;
  }
  void Short(std::string_view column, std::int16_t& member) override {
    Assign(column, static_cast<std::int64_t>(member));
    ++index_;
  }
  std::uint32_t Assigned() const { return assigned_; }

 private:
  void Assign(std::string_view column, Parameter value) {
    columns_.push_back(column);
    values_.push_back(value);
    assigned_ |= std::uint32_t{1} << index_;
  }

  Columns& columns_;
  Values& values_;
  std::uint32_t assigned_ = 0;
  unsigned index_ = 0;
};

}  // namespace

RecordSet::RecordSet(DatabaseSessions& databases, CourseTable table)
    : databases_(databases), table_(course_tables::Of(table)) {}

void RecordSet::Open(std::initializer_list<Condition> selection) {
  StartOpen();
  ReadAllColumns();
  Select(selection);
  // Not reached when the selection throws, so a failed open never lets later ones read fewer
  // columns.
  session_->NoteAllColumnsFound(table_.name);
}

void RecordSet::Open(std::initializer_list<Condition> selection, std::initializer_list<std::string_view> columns) {
  StartOpen();
  for (const std::string_view column : columns) {
    if (std::find(bound_.begin(), bound_.end(), column) == bound_.end()) {
      throw DatabaseError("Column " + std::string(column) + " is not bound by the record set.", 0);
    }
  }
  if (!session_->AllColumnsFound(table_.name)) {
    // The first time, a full selection: a missing column fails as it would.
    ReadAllColumns();
    Select(selection);
    session_->NoteAllColumnsFound(table_.name);
    return;
  }
  read_.clear();
  reads_ = 0;
  // Walks the bound columns, not the caller's list, because LoadRow needs binding order. With A,
  // B, C bound and {C, A} asked for, read_ becomes A, C and reads_ 0b101.
  for (std::size_t i = 0; i < bound_.size(); ++i) {
    if (std::find(columns.begin(), columns.end(), bound_[i]) == columns.end()) continue;
    read_.push_back(bound_[i]);
    reads_ |= std::uint32_t{1} << i;
  }
  Select(selection);
}

void RecordSet::ReadAllColumns() {
  read_ = bound_;
  // Three columns give 0b111; kMaxBound keeps the shift well below 32.
  reads_ = (std::uint32_t{1} << bound_.size()) - 1;
}

void RecordSet::StartOpen() {
  Close();
  // Once connected, the set ignores a later SetDatabase.
  if (session_ == nullptr) session_ = &databases_.Connect(database_);
  if (bound_.empty()) {
    ColumnNames names(bound_, kMaxBound);
    DoFieldExchange(names);
    if (names.Count() > kMaxBound) {
      // Emptied so that the next open checks again instead of taking the truncated list as bound.
      bound_.clear();
      throw DatabaseError("A record set binds at most " + std::to_string(kMaxBound) + " columns.", 0);
    }
    binds_table_columns_ = std::ranges::equal(bound_, table_.columns, {}, {}, &course_tables::Column::name);
  }
}

void RecordSet::Select(std::initializer_list<Condition> selection) {
  // The selection's columns in binding order, so that conditions in any
  // order make one statement.
  selected_.clear();
  selection_values_.clear();
  std::uint32_t selected = 0;
  for (std::size_t i = 0; i < bound_.size(); ++i) {
    for (const Condition& condition : selection) {
      if (condition.column != bound_[i]) continue;
      // A repeated column is taken once, which leaves selected_ shorter than the selection: two
      // conditions on one column give 1 against 2, and the check below throws.
      if ((selected & (std::uint32_t{1} << i)) == 0) {
        selected |= std::uint32_t{1} << i;
        selected_.push_back(bound_[i]);
        selection_values_.push_back(condition.value);
      }
    }
  }
  if (selected_.size() != selection.size()) {
    throw DatabaseError("A selection names a column that the record set does not bind, or one twice.", 0);
  }
  Statement statement{Statement::Kind::kSelect, table_.name, read_, selected_};
  if (binds_table_columns_) statement.key = CourseTableKey(statement.kind, table_.table, reads_, selected);
  row_count_ = session_->Select(statement, selection_values_, values_);
  current_ = 0;
  // Set only after the session's call returns, so a throw leaves the set closed.
  open_ = true;
  LoadCurrentRow();
}

void RecordSet::MoveNext() {
  if (current_ < row_count_) ++current_;
  LoadCurrentRow();
}

void RecordSet::LoadCurrentRow() {
  // Past the last row the members keep what they held.
  if (current_ >= row_count_) return;
  // Rows lie end to end: with 3 columns read, row 2 starts at value 6.
  LoadRow load(values_.data() + current_ * read_.size(), reads_);
  DoFieldExchange(load);
}

void RecordSet::AddNew() {
  if (!open_) throw DatabaseError("Add new row on a record set that is not open.", 0);
  ClearRow clear;
  DoFieldExchange(clear);
  adding_ = true;
}

void RecordSet::Update() {
  if (!open_ || !adding_) throw DatabaseError("Store row without add new row.", 0);
  // Cleared before the insert, so even a refused row needs a new AddNew.
  adding_ = false;
  AssignedValues assigned(assigned_columns_, assigned_values_);
  DoFieldExchange(assigned);
  Statement statement{Statement::Kind::kInsert, table_.name, assigned_columns_, {}};
  if (binds_table_columns_) statement.key = CourseTableKey(statement.kind, table_.table, assigned.Assigned(), 0);
  session_->Insert(statement, assigned_values_);
}

// Keeps the bound columns and the connection for the next open, and leaves the members as they
// are.
void RecordSet::Close() {
  open_ = false;
  adding_ = false;
  row_count_ = 0;
  current_ = 0;
  values_.clear();
}

std::size_t RecordSet::MaxTextLength() const {
  if (session_ == nullptr) throw DatabaseError("Record set is not open.", 0);
  return session_->MaxTextLength();
}

}  // namespace quorvane
