/*
 * Turns a group of rows into the statement and byte stream of one PostgreSQL COPY. The constructor
 * settles once whether the binary form fits all the columns; Statement and Next both follow that
 * choice, so the announced format and the data agree. Next is called repeatedly and resumes at the
 * row where it last stopped, handing each row to the encoder of the chosen form.
 */
#include "database/postgres/PostgresCopyData.h"

#include <algorithm>

#include "database/CourseTables.h"
#include "database/postgres/PostgresBinaryArrays.h"
#include "database/postgres/PostgresPipeline.h"

namespace quorvane {
namespace {

using namespace postgres_types;

bool TextType(std::uint32_t type) { return type == kText || type == kVarchar || type == kBpchar; }
bool IntegerType(std::uint32_t type) { return type == kInt2 || type == kInt4 || type == kInt8; }

// High byte first, as COPY's binary form wants its integers: 258 becomes the bytes 01 02.
void AppendInt16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

void AppendInt64(std::string& out, std::uint64_t value) {
  AppendInt32(out, static_cast<std::uint32_t>(value >> 32));
  AppendInt32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
}

}  // namespace

// Keeps a reference to `rows`, which must therefore outlive this object.
CopyData::CopyData(const RowGroup& rows, std::vector<std::uint32_t> types) : rows_(rows), types_(std::move(types)) {
  const course_tables::Table& table = course_tables::Of(rows_.Table());
  for (std::size_t i = 0; i < rows_.Columns().size(); ++i) {
    const auto column = std::find_if(table.columns.begin(), table.columns.end(), [&](const course_tables::Column& c) {
      return c.name == rows_.Columns()[i];
    });
    const bool number = column != table.columns.end() && column->number;
    const std::uint32_t type = i < types_.size() ? types_[i] : 0;
    // One unfit column turns the whole group to text, for good. A missing type counts as 0, which
    // matches neither kind.
    binary_ = binary_ && (number ? IntegerType(type) : TextType(type));
  }
}

std::string CopyData::Statement() const {
  const course_tables::Table& table = course_tables::Of(rows_.Table());
  std::string sql = "COPY " + QuotedName(table.name, kPostgresDialect) + " (";
  for (std::size_t i = 0; i < rows_.Columns().size(); ++i) {
    if (i > 0) sql += ", ";
    sql += QuotedName(rows_.Columns()[i], kPostgresDialect);
  }
  return sql + (binary_ ? ") FROM STDIN (FORMAT binary)" : ") FROM STDIN");
}

bool CopyData::Next(std::string& piece) {
  piece.clear();
  if (ended_) return false;
  if (binary_ && next_row_ == 0) {
    // The length is given because the signature ends in a zero byte, which an append without it
    // would drop.
    piece.append("PGCOPY\n\377\r\n\0", 11);
    AppendInt32(piece, 0);  // flags
    AppendInt32(piece, 0);  // no header extension
  }
  std::vector<Parameter> row;
  // The size is checked only between rows, so a row is never split and a piece can run past
  // kPieceBytes by part of its last row.
  for (; next_row_ < rows_.Rows() && piece.size() < kPieceBytes; ++next_row_) {
    rows_.Values(next_row_, row);
    if (binary_) {
      AppendBinary(piece, row);
    } else {
      AppendText(piece, row);
    }
  }
  if (next_row_ == rows_.Rows()) {
    // A field count of -1 marks the end of binary data. With no rows, the first call still gives
    // header and end mark together.
    if (binary_) AppendInt16(piece, 0xFFFF);
    ended_ = true;
  }
  return true;
}

void CopyData::AppendBinary(std::string& out, const std::vector<Parameter>& row) const {
  AppendInt16(out, static_cast<std::uint16_t>(row.size()));
  std::string storage;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (const auto* number = std::get_if<std::int64_t>(&row[i])) {
      const auto value = static_cast<std::uint64_t>(*number);
      // The length sent must match the column's own width: 300 for a kInt4 column goes as 00 00 00
      // 04, then 00 00 01 2C. Indexing is in range since binary form requires a known type for
      // every column.
      switch (types_[i]) {
        case kInt2:
          AppendInt32(out, 2);
          AppendInt16(out, static_cast<std::uint16_t>(value));
          break;
        case kInt4:
          AppendInt32(out, 4);
          AppendInt32(out, static_cast<std::uint32_t>(value));
          break;
        default:
          AppendInt32(out, 8);
          AppendInt64(out, value);
      }
      continue;
    }
    const std::string_view text = CheckedText(std::get<std::string_view>(row[i]), storage);
    AppendInt32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
  }
}

void CopyData::AppendText(std::string& out, const std::vector<Parameter>& row) const {
  std::string storage;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out.push_back('\t');
    if (const auto* number = std::get_if<std::int64_t>(&row[i])) {
      out.append(std::to_string(*number));
      continue;
    }
    for (const char c : CheckedText(std::get<std::string_view>(row[i]), storage)) {
      switch (c) {
        // A bare tab or newline would end the field or row, and a text of \N would be read as
        // NULL; doubling the backslash keeps it literal.
        case '\\': out.append("\\\\"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        default: out.push_back(c);
      }
    }
  }
  out.push_back('\n');
}

}  // namespace quorvane
