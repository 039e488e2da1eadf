#include "database/RecordSet.h"

#include <charconv>

#include "database/DatabaseError.h"

namespace quorvane {
namespace {

class ColumnNames final : public FieldExchange {
 public:
  void Text(std::string_view column, std::string&) override { names.push_back(column); }
  void Short(std::string_view column, std::int16_t&) override { names.push_back(column); }
  std::vector<std::string_view> names;
};

// Copies a selected row into the members; NULL reads as empty or 0.
class LoadRow final : public FieldExchange {
 public:
  explicit LoadRow(const ColumnText* row) : next_(row) {}
  void Text(std::string_view, std::string& member) override {
    const ColumnText& value = *next_++;
    if (value) {
      member = *value;
    } else {
      member.clear();
    }
  }
  void Short(std::string_view, std::int16_t& member) override {
    const ColumnText& value = *next_++;
    member = 0;
    if (value) std::from_chars(value->data(), value->data() + value->size(), member);
  }

 private:
  const ColumnText* next_;
};

class ClearRow final : public FieldExchange {
 public:
  void Text(std::string_view, std::string& member) override { member.clear(); }
  void Short(std::string_view, std::int16_t& member) override { member = 0; }
};

// The values that store row writes: every one but an empty text.
class AssignedValues final : public FieldExchange {
 public:
  void Text(std::string_view column, std::string& member) override {
    if (member.empty()) return;
    columns.push_back(column);
    values.emplace_back(std::string_view(member));
  }
  void Short(std::string_view column, std::int16_t& member) override {
    columns.push_back(column);
    values.emplace_back(static_cast<std::int64_t>(member));
  }
  std::vector<std::string_view> columns;
  std::vector<Parameter> values;
};

}  // namespace

void CXRecordSet::Open(std::initializer_list<Condition> selection) {
  Close();
  if (connection_ == nullptr) connection_ = &engine_.Connect(GetDefaultDBName());
  ColumnNames columns;
  DoFieldExchange(columns);
  column_count_ = columns.names.size();
  row_count_ = connection_->SelectRows(GetDefaultSQL(), std::span(selection.begin(), selection.size()),
                                       columns.names, values_);
  current_ = 0;
  open_ = true;
  LoadCurrentRow();
}

void CXRecordSet::MoveNext() {
  if (current_ < row_count_) ++current_;
  LoadCurrentRow();
}

void CXRecordSet::LoadCurrentRow() {
  if (current_ >= row_count_) return;
  LoadRow load(values_.data() + current_ * column_count_);
  DoFieldExchange(load);
}

void CXRecordSet::AddNew() {
  if (!open_) throw DatabaseError("Add new row on a record set that is not open.", 0);
  ClearRow clear;
  DoFieldExchange(clear);
  adding_ = true;
}

bool CXRecordSet::Update() {
  if (!open_ || !adding_) throw DatabaseError("Store row without add new row.", 0);
  adding_ = false;
  AssignedValues assigned;
  DoFieldExchange(assigned);
  return connection_->InsertRow(GetDefaultSQL(), assigned.columns, assigned.values);
}

void CXRecordSet::Close() {
  open_ = false;
  adding_ = false;
  row_count_ = 0;
  current_ = 0;
  values_.clear();
}

std::size_t CXRecordSet::MaxTextLength() const {
  if (connection_ == nullptr) throw DatabaseError("Record set is not open.", 0);
  return connection_->MaxTextLength();
}

}  // namespace quorvane
