#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/BulkStore.h"
#include "database/postgres/PostgresDialect.h"

namespace quorvane {

// Type ids (pg_type.oid) of the columns that COPY's binary form is written
// for here; a column of another type takes the text form.
namespace postgres_types {
inline constexpr std::uint32_t kInt2 = 21;
inline constexpr std::uint32_t kInt4 = 23;
inline constexpr std::uint32_t kInt8 = 20;
inline constexpr std::uint32_t kText = 25;
inline constexpr std::uint32_t kVarchar = 1043;
inline constexpr std::uint32_t kBpchar = 1042;
}  // namespace postgres_types

// The rows of a RowGroup as the data of one COPY ... FROM STDIN. `types`:
// each column's type on the server, 0 where unknown. Binary where every
// column is of a type whose binary form is written here (a text column of
// a text type, a number column of an integer type), else text, which the
// server reads by each column's own type as it reads a bound value.
class CopyData {
 public:
  CopyData(const RowGroup& rows, std::vector<std::uint32_t> types);

  // COPY "table" ("column", ...) FROM STDIN, in the form of the data.
  std::string Statement() const;
  // The next piece of the data into `piece` (its header first, its end
  // last), texts as the server stores them (AsStoredText); false once all
  // was given. Pieces are about kPieceBytes, so that the data is never
  // held whole. Throws DatabaseError for a text longer than the server
  // accepts.
  static constexpr std::size_t kPieceBytes = 256 << 10;
  bool Next(std::string& piece);

 private:
  void AppendBinary(std::string& out, const std::vector<Parameter>& row) const;
  void AppendText(std::string& out, const std::vector<Parameter>& row) const;

  const RowGroup& rows_;
  std::vector<std::uint32_t> types_;
  bool binary_ = true;
  std::size_t next_row_ = 0;
  bool ended_ = false;
};

}  // namespace quorvane
