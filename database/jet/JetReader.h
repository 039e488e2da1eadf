#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "database/Engine.h"
#include "definition/FunctionRef.h"

namespace quorvane {

// A column that a Jet table must have: a text (Text or Memo) or a number
// that fits 16 bits (Byte or Integer).
struct JetColumn {
  std::string_view name;
  bool number = false;
};

struct JetTable {
  std::string_view name;
  std::span<const JetColumn> columns;
};

// The tables of a Jet database, read through libmdb. Table and column names
// are found in any letter case, as Jet finds them.
class JetReader {
 public:
  // Opens `path` read-only and checks that it holds `tables`, each with its
  // columns of their types; further tables and columns are left alone.
  // Throws DatabaseError.
  JetReader(const std::string& path, std::span<const JetTable> tables);
  ~JetReader();
  JetReader(const JetReader&) = delete;
  JetReader& operator=(const JetReader&) = delete;

  // Every row of tables[table], its columns in that table's order: texts as
  // UTF-8, numbers in decimal, NULL as nullopt. Throws DatabaseError.
  void ReadRows(std::size_t table, FunctionRef<void(std::span<const ColumnText>)> row);

 private:
  struct Handles;
  std::string path_;
  std::span<const JetTable> tables_;
  std::unique_ptr<Handles> handles_;
  std::uint64_t pages_ = 0;  // the file's
};

}  // namespace quorvane
