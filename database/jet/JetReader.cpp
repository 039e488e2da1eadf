#include "database/jet/JetReader.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "database/DatabaseError.h"
#include "database/jet/LibMdb.h"

namespace quorvane {
namespace {

// A row's start on its page, without the flags in the top bits.
constexpr int kRowStartMask = 0x1FFF;
// A memo's stored length, without its flags.
constexpr std::uint32_t kMemoLengthMask = 0x3FFFFFFF;
constexpr std::uint32_t kMemoInline = 0x80000000;
// Stored bytes of one value beyond which a file is taken for damaged.
constexpr std::size_t kMaxStoredBytes = std::size_t{32} << 20;

struct MdbCloser {
  void operator()(MdbHandle* mdb) const noexcept { Mdb().mdb_close(mdb); }
};
struct TableFreer {
  void operator()(MdbTableDef* table) const noexcept { Mdb().mdb_free_tabledef(table); }
};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view wanted, const char* name) {
  const std::string_view given(name);
  if (given.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (AsciiLower(given[i]) != AsciiLower(wanted[i])) return false;
  }
  return true;
}

// The type as Access names it.
std::string TypeName(int type) {
  switch (type) {
    case MDB_BOOL: return "Yes/No";
    case MDB_BYTE: return "Byte";
    case MDB_INT: return "Integer";
    case MDB_LONGINT: return "Long Integer";
    case MDB_MONEY: return "Currency";
    case MDB_FLOAT: return "Single";
    case MDB_DOUBLE: return "Double";
    case MDB_DATETIME: return "Date/Time";
    case MDB_BINARY: return "Binary";
    case MDB_TEXT: return "Text";
    case MDB_OLE: return "OLE Object";
    case MDB_MEMO: return "Memo";
    case MDB_REPID: return "Replication ID";
    case MDB_NUMERIC: return "Decimal";
    default: return "type " + std::to_string(type);
  }
}

bool TypeFits(const JetColumn& column, int type) {
  return column.number ? type == MDB_INT || type == MDB_BYTE : type == MDB_TEXT || type == MDB_MEMO;
}

}  // namespace

struct JetReader::Handles {
  std::unique_ptr<MdbHandle, MdbCloser> mdb;
  // Freed before the file is closed.
  std::vector<std::unique_ptr<MdbTableDef, TableFreer>> tables;
  // Per table: for each of libmdb's columns, the wanted column it is, or -1.
  std::vector<std::vector<int>> slots;
};

namespace {

DatabaseError Unreadable(const std::string& path, const std::string& reason) {
  return DatabaseError("Cannot read Jet database " + path + ": " + reason, 0);
}

}  // namespace

JetReader::JetReader(const std::string& path, std::span<const JetTable> tables)
    : path_(path), tables_(tables), handles_(std::make_unique<Handles>()) {
  // libmdb converts texts into the character set that MDB_ICONV names when
  // it opens a file; the program's texts are UTF-8.
  ::setenv("MDB_ICONV", "UTF-8", 1);
  handles_->mdb.reset(Mdb().mdb_open(path.c_str(), MDB_NOFLAGS));
  MdbHandle* mdb = handles_->mdb.get();
  if (mdb == nullptr) throw Unreadable(path_, "libmdb cannot open it");
  if (mdb->f->jet_version != MDB_VER_JET3 && mdb->f->jet_version != MDB_VER_JET4) {
    throw Unreadable(path_, "it is an Access 2007 or later database (.accdb); only Jet 3 and Jet 4 (.mdb) "
                            "databases are read");
  }
  // libmdb reads a page past the end, or the part of one that is there, as
  // if the rest were zeros: a file cut short would give rows of NULLs.
  struct stat status {};
  const auto page_size = static_cast<std::uint64_t>(mdb->fmt->pg_size);
  if (::fstat(::fileno(mdb->f->stream), &status) != 0) throw Unreadable(path_, "its size is unknown");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size % page_size != 0) {
    throw Unreadable(path_, "it is " + std::to_string(size) + " bytes long, not whole pages of " +
                                std::to_string(page_size) + " bytes; the file is cut short or damaged");
  }
  pages_ = size / page_size;
  if (Mdb().mdb_read_catalog(mdb, MDB_TABLE) == nullptr) {
    throw Unreadable(path_, "libmdb cannot read its list of tables");
  }
  for (const JetTable& wanted : tables_) {
    MdbCatalogEntry* entry = nullptr;
    for (unsigned i = 0; i < mdb->num_catalog && entry == nullptr; ++i) {
      auto* candidate = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
      if (candidate->object_type == MDB_TABLE && SameName(wanted.name, candidate->object_name)) entry = candidate;
    }
    const std::string table_name = "[" + std::string(wanted.name) + "]";
    if (entry == nullptr) throw Unreadable(path_, "it has no table " + table_name);
    MdbTableDef* table = Mdb().mdb_read_table(entry);
    if (table == nullptr) throw Unreadable(path_, "libmdb cannot read table " + table_name);
    handles_->tables.emplace_back(table);
    if (Mdb().mdb_read_columns(table) == nullptr) {
      throw Unreadable(path_, "libmdb cannot read the columns of " + table_name);
    }
    std::vector<int>& slots = handles_->slots.emplace_back(table->num_cols, -1);
    for (std::size_t slot = 0; slot < wanted.columns.size(); ++slot) {
      const JetColumn& column = wanted.columns[slot];
      const std::string column_name = table_name + ".[" + std::string(column.name) + "]";
      unsigned found = table->num_cols;
      for (unsigned i = 0; i < table->num_cols && found == table->num_cols; ++i) {
        if (SameName(column.name, static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i))->name)) found = i;
      }
      if (found == table->num_cols) throw Unreadable(path_, "it has no column " + column_name);
      const int type = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, found))->col_type;
      if (!TypeFits(column, type)) {
        throw Unreadable(path_, "column " + column_name + " is of type " + TypeName(type) + ", where " +
                                    (column.number ? "an Integer or a Byte (16 bits at most)" : "a Text or a Memo") +
                                    " is read");
      }
      slots[found] = static_cast<int>(slot);
    }
  }
}

JetReader::~JetReader() = default;

void JetReader::ReadRows(std::size_t index, FunctionRef<void(std::span<const ColumnText>)> row) {
  MdbHandle* mdb = handles_->mdb.get();
  MdbTableDef* table = handles_->tables.at(index).get();
  const JetTable& wanted = tables_[index];
  const std::vector<int>& slots = handles_->slots[index];
  const std::string table_name = "[" + std::string(wanted.name) + "]";
  std::vector<MdbField> fields(table->num_cols);
  std::vector<ColumnText> values(wanted.columns.size());
  std::size_t rows_read = 0;
  Mdb().mdb_rewind_table(table);
  while (Mdb().mdb_fetch_row(table)) {
    ++rows_read;
    // libmdb's bound values give NULL and an empty text alike; the row's own
    // null mask tells them apart. The row read last is the one before
    // cur_row, on the page in pg_buf.
    int start = 0;
    std::size_t size = 0;
    if (Mdb().mdb_find_row(mdb, static_cast<int>(table->cur_row) - 1, &start, &size) != 0) {
      throw Unreadable(path_, "libmdb cannot find a row of " + table_name);
    }
    const int count = Mdb().mdb_crack_row(table, start & kRowStartMask, size, fields.data());
    if (count < 0) throw Unreadable(path_, "libmdb cannot read a row of " + table_name);
    for (ColumnText& value : values) value.reset();
    for (int f = 0; f < count && f < static_cast<int>(fields.size()); ++f) {
      const MdbField& field = fields[f];
      if (field.is_null || field.colnum < 0 || field.colnum >= static_cast<int>(slots.size())) continue;
      const int slot = slots[field.colnum];
      if (slot < 0) continue;
      const auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, field.colnum));
      std::string& value = values[slot].emplace();
      if (column->col_type == MDB_INT) {
        value = std::to_string(static_cast<std::int16_t>(Mdb().mdb_get_int16(mdb->pg_buf, field.start)));
        continue;
      }
      if (column->col_type == MDB_BYTE) {
        value = std::to_string(Mdb().mdb_get_byte(mdb->pg_buf, field.start));
        continue;
      }
      const std::string column_name = table_name + ".[" + std::string(wanted.columns[slot].name) + "]";
      std::size_t stored = field.siz > 0 ? static_cast<std::size_t>(field.siz) : 0;
      if (column->col_type == MDB_MEMO && field.siz >= MDB_MEMO_OVERHEAD) {
        const auto header = static_cast<std::uint32_t>(Mdb().mdb_get_int32(mdb->pg_buf, field.start));
        if ((header & kMemoInline) == 0) {
          stored = header & kMemoLengthMask;
          // Elsewhere, from the page that the next 32 bits name (above the row's 8).
          const auto page = static_cast<std::uint32_t>(Mdb().mdb_get_int32(mdb->pg_buf, field.start + 4)) >> 8;
          if (page >= pages_) {
            throw Unreadable(path_, "a value of " + column_name + " lies past the end of the file; the file is cut "
                                    "short or damaged");
          }
        }
      }
      if (stored > kMaxStoredBytes) throw Unreadable(path_, "a value of " + column_name + " is longer than 32 MiB");
      // libmdb writes a text into room of the bind size and cuts it there
      // (16 KiB unless raised). A stored byte gives at most three of UTF-8.
      const std::size_t room = stored * 3 + 2;
      Mdb().mdb_set_bind_size(mdb, room);
      char* text = Mdb().mdb_col_to_string(mdb, mdb->pg_buf, field.start, column->col_type, field.siz);
      if (text == nullptr) throw Unreadable(path_, "libmdb cannot read a value of " + column_name);
      value.assign(text);
      Mdb().g_free(text);
      if (value.size() + 1 >= room) throw Unreadable(path_, "a value of " + column_name + " was cut short");
    }
    row(values);
  }
  // A page that cannot be read ends libmdb's walk early, without a word.
  if (rows_read != table->num_rows) {
    throw Unreadable(path_, "libmdb read " + std::to_string(rows_read) + " of the " + std::to_string(table->num_rows) +
                                " rows of " + table_name + "; the file may be damaged");
  }
}

}  // namespace quorvane
