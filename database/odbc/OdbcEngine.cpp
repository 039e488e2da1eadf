#include "database/odbc/OdbcEngine.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "common/TextEncoding.h"
#include "database/DatabaseError.h"
#include "database/odbc/OdbcApi.h"
#include "database/odbc/OdbcConnectionString.h"
#include "database/odbc/OdbcDiagnostics.h"
#include "common/Utf16Text.h"

namespace quorvane {
namespace {

template <SQLSMALLINT kType>
struct HandleFree {
  void operator()(SQLHANDLE handle) const noexcept { SQLFreeHandle(kType, handle); }
};
using EnvironmentHandle = std::unique_ptr<void, HandleFree<SQL_HANDLE_ENV>>;
using StatementHandle = std::unique_ptr<void, HandleFree<SQL_HANDLE_STMT>>;

// A connection handle that is disconnected before it is freed.
struct ConnectionFree {
  void operator()(SQLHANDLE handle) const noexcept {
    SQLDisconnect(handle);
    SQLFreeHandle(SQL_HANDLE_DBC, handle);
  }
};
using ConnectionHandle = std::unique_ptr<void, ConnectionFree>;

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Jet: a Text column holds at most 255 characters, and the Access driver
// takes a longer value only as a Memo, bound as long text and sent with
// SQLPutData. Other drivers take long text the same way.
constexpr std::size_t kLongTextFrom = 256;
// UTF-16 units per SQLPutData piece, and per SQLGetData read.
constexpr std::size_t kPieceUnits = 4096;

// Ints in 32 bits as SQL_INTEGER. Jet: the Access driver knows no BIGINT.
bool FitsInInteger(std::int64_t value) {
  return value >= std::numeric_limits<SQLINTEGER>::min() && value <= std::numeric_limits<SQLINTEGER>::max();
}

// The value of one parameter, kept until the statement has run.
struct BoundValue {
  std::string storage;  // the UTF-8 text, when it had to be converted
  std::u16string text;
  SQLINTEGER integer = 0;
  SQLBIGINT big_integer = 0;
  SQLLEN indicator = 0;
};

// Closes a statement's cursor, and ends a data-at-execution that an error
// cut short, when a call is done with it.
class CloseGuard {
 public:
  explicit CloseGuard(SQLHSTMT statement) : statement_(statement) {}
  ~CloseGuard() {
    if (statement_ == SQL_NULL_HSTMT) return;
    if (cancel_) SQLCancel(statement_);
    SQLFreeStmt(statement_, SQL_CLOSE);
  }
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;
  void CancelToo() { cancel_ = true; }
  // The statement ran and its cursor is wanted: leave it open.
  void Dismiss() { statement_ = SQL_NULL_HSTMT; }

 private:
  SQLHSTMT statement_;
  bool cancel_ = false;
};

class OdbcEngine final : public Engine {
 public:
  OdbcEngine(const std::string& database, bool to_read, const std::string& shown)
      : shown_(database), name_(shown.empty() ? shown_.Text() : shown) {
    const std::string connection_string(OdbcConnectionString(database));
    Connect(Utf8ToUtf16(connection_string));
    if (!to_read) return;
    // Scans read every row of a table: again, with the driver told to fetch
    // rows as they are asked for, where it would hold them all otherwise.
    if (const std::string options = RowsAsAskedFor(connection_string); !options.empty()) {
      connection_.reset();
      Connect(Utf8ToUtf16(connection_string + (connection_string.ends_with(';') ? "" : ";") + options));
    }
    ReadOneState();
  }

  ~OdbcEngine() override {
    statements_.clear();
    Rollback();
  }

  std::size_t Select(const Statement& shape, std::span<const Parameter> selection,
                     std::vector<ColumnText>& rows) override {
    const SQLHSTMT statement = Prepared(shape);
    CloseGuard guard(statement);
    Execute(statement, selection, guard);
    rows.clear();
    std::size_t count = 0;
    for (;;) {
      const SQLRETURN rc = SQLFetch(statement);
      if (rc == SQL_NO_DATA) return count;
      if (!Succeeded(rc)) Fail(SQL_HANDLE_STMT, statement, rc);
      ++count;
      for (std::size_t i = 0; i < shape.columns.size(); ++i) {
        rows.push_back(ColumnValue(statement, static_cast<SQLUSMALLINT>(i + 1)));
      }
    }
  }

  // Each scan has a statement of its own, so that several can be open at
  // once, even of one shape.
  std::unique_ptr<RowCursor> Scan(const Statement& shape, std::span<const Parameter> selection) override;

  void Insert(const Statement& shape, std::span<const Parameter> values) override {
    const SQLHSTMT statement = Prepared(shape);
    CloseGuard guard(statement);
    Execute(statement, values, guard);
    did_work_ = true;
  }

  // The transaction begins with the first statement after a commit or a
  // rollback (autocommit is off).
  void Begin() override {
    in_transaction_ = true;
    did_work_ = false;
  }

  // ODBC has no say over durability: every commit is the driver's own.
  CommitOutcome Commit(bool /*durable*/) override {
    in_transaction_ = false;
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_COMMIT);
    if (Succeeded(rc)) return {};
    const OdbcDiagnostics diagnostics = ReadDiagnostics(SQL_HANDLE_DBC, connection_.get(), rc, shown_);
    if (diagnostics.ConnectionLost()) return {CommitOutcome::Kind::kInDoubt, diagnostics.text};
    SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_ROLLBACK);
    return {CommitOutcome::Kind::kRolledBack, diagnostics.text};
  }

  void Rollback() noexcept override {
    in_transaction_ = false;
    if (connection_) SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_ROLLBACK);
  }

  // Nothing portable tells how a driver locks; what a transaction saw is
  // looked up again.
  TransactionScope Scope() const override { return TransactionScope::kBatch; }
  // Batches of blocks: a commit per block costs a file database a flush
  // per block.
  // Jet's Memo and SQLite's text both end at about a gigabyte.
  std::size_t MaxTextLength() const override { return 1'000'000'000; }

 private:
  friend class OdbcCursor;

  // Where the driver knows them: nothing is written, and a transaction's
  // reads all see the state of its start. A driver that refuses either
  // keeps its own.
  void ReadOneState() {
    SQLSetConnectAttrW(connection_.get(), SQL_ATTR_ACCESS_MODE,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_MODE_READ_ONLY)), SQL_IS_UINTEGER);
    SQLSetConnectAttrW(connection_.get(), SQL_ATTR_TXN_ISOLATION,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_REPEATABLE_READ)), SQL_IS_UINTEGER);
  }

  void Connect(const std::u16string& connection_string) {
    SQLHANDLE raw = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw))) {
      throw DatabaseError("Cannot open course database " + name_ + ": no ODBC driver manager environment", 0);
    }
    environment_.reset(raw);
    OpenCheck(SQL_HANDLE_ENV, environment_.get(),
              SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    raw = SQL_NULL_HANDLE;
    OpenCheck(SQL_HANDLE_ENV, environment_.get(), SQLAllocHandle(SQL_HANDLE_DBC, environment_.get(), &raw));
    // Freed without a disconnect until the connection is made.
    std::unique_ptr<void, HandleFree<SQL_HANDLE_DBC>> unconnected(raw);
    // ODBC passes the string's length as an SQLSMALLINT: a longer one
    // would reach the driver cut short, and open some other database.
    constexpr auto kLongest = static_cast<std::size_t>(std::numeric_limits<SQLSMALLINT>::max());
    if (connection_string.size() > kLongest) {
      throw DatabaseError("Cannot open course database " + name_ + ": its ODBC connection string is " +
                              std::to_string(connection_string.size()) + " UTF-16 units long, and ODBC passes at most " +
                              std::to_string(kLongest) + " to a driver",
                          0);
    }
    std::u16string text = connection_string;
    SQLSMALLINT out_length = 0;
    const SQLRETURN connected =
        SQLDriverConnectW(raw, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLSMALLINT>(text.size()),
                          nullptr, 0, &out_length, SQL_DRIVER_NOPROMPT);
    if (!Succeeded(connected)) {
      OdbcDiagnostics diagnostics = ReadDiagnostics(SQL_HANDLE_DBC, raw, connected, shown_);
      throw OdbcConnectError("Cannot open course database " + name_ + ": " + diagnostics.text,
                             diagnostics.native_code, std::move(diagnostics.states), diagnostics.text);
    }
    connection_.reset(unconnected.release());
    OpenCheck(SQL_HANDLE_DBC, connection_.get(),
              SQLSetConnectAttrW(connection_.get(), SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)),
                                 SQL_IS_UINTEGER));
    dialect_ = DriverDialect();
  }

  // Names in the driver's identifier quote (PostgreSQL's double quote,
  // Jet's backquote); brackets when the driver names none.
  SqlDialect DriverDialect() {
    SQLWCHAR quote[8] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetInfoW(connection_.get(), SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length);
    if (!Succeeded(rc) || length != static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)) || quote[0] == u' ' ||
        quote[0] >= 0x80) {
      return SqlDialect{'[', ']', false};
    }
    const char c = static_cast<char>(quote[0]);
    SqlDialect dialect{c, c, false};
    // Scans that sort texts by their bytes, NULL first, as on the native
    // engines. Other databases sort as they do by themselves.
    const std::string dbms = DbmsName();
    if (dbms == "PostgreSQL") {
      dialect.byte_order = " COLLATE \"C\"";
      dialect.nulls_first = " NULLS FIRST";
    } else if (dbms != "SQLite") {
      dialect.byte_order = "";
    }
    return dialect;
  }

  // The option that makes the connected driver fetch a query's rows as they
  // are asked for, unless the connection string sets it itself: psqlodbc
  // reads a whole result at once without UseDeclareFetch (then a cursor,
  // 100 rows a fetch). Debian's SQLite driver holds whole results either way.
  std::string RowsAsAskedFor(std::string_view connection_string) {
    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetInfoW(connection_.get(), SQL_DRIVER_NAME, name, sizeof name, &length))) return {};
    const auto units = std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), std::size(name) - 1);
    const std::string driver = LowerCase(Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name), units)));
    if (driver.find("psqlodbc") != std::string::npos &&
        LowerCase(connection_string).find("usedeclarefetch") == std::string::npos) {
      return "UseDeclareFetch=1";
    }
    return {};
  }

  static std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
  }

  std::string DbmsName() {
    SQLWCHAR name[64] = {};
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetInfoW(connection_.get(), SQL_DBMS_NAME, name, sizeof name, &length))) return {};
    const auto units = std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), std::size(name) - 1);
    return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name), units));
  }

  void OpenCheck(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) {
    if (Succeeded(rc)) return;
    const OdbcDiagnostics diagnostics = ReadDiagnostics(type, handle, rc, shown_);
    throw DatabaseError("Cannot open course database " + name_ + ": " + diagnostics.text,
                        diagnostics.native_code);
  }

  // The statement prepared once per connection, found by its key.
  SQLHSTMT Prepared(const Statement& shape) {
    const std::uint64_t key = StatementKey(shape);
    if (const auto found = statements_.find(key); found != statements_.end()) return found->second.get();
    return statements_.emplace(key, NewStatement(shape)).first->second.get();
  }

  StatementHandle NewStatement(const Statement& shape) {
    if (StatementKey(shape) != ContentKey(shape)) throw DatabaseError("A statement's key does not fit the statement.", 0);
    SQLHANDLE raw = SQL_NULL_HANDLE;
    const SQLRETURN allocated = SQLAllocHandle(SQL_HANDLE_STMT, connection_.get(), &raw);
    if (!Succeeded(allocated)) Fail(SQL_HANDLE_DBC, connection_.get(), allocated);
    StatementHandle statement(raw);
    std::u16string sql = Utf8ToUtf16(StatementText(shape, dialect_));
    const SQLRETURN rc = SQLPrepareW(raw, reinterpret_cast<SQLWCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
    if (!Succeeded(rc)) Fail(SQL_HANDLE_STMT, raw, rc);
    return statement;
  }

  // Binds every value and runs the statement, sending long texts in pieces
  // as the driver asks for them.
  void Execute(SQLHSTMT statement, std::span<const Parameter> values, CloseGuard& guard) {
    Bind(statement, values);
    SQLRETURN rc = SQLExecute(statement);
    if (rc == SQL_NEED_DATA) {
      guard.CancelToo();
      SQLPOINTER token = nullptr;
      while ((rc = SQLParamData(statement, &token)) == SQL_NEED_DATA) {
        PutPieces(statement, bound_[reinterpret_cast<std::size_t>(token) - 1].text);
      }
    }
    // An insert or a search that touched no row.
    if (rc == SQL_NO_DATA) return;
    if (!Succeeded(rc)) Fail(SQL_HANDLE_STMT, statement, rc);
  }

  void PutPieces(SQLHSTMT statement, std::u16string_view text) {
    while (!text.empty()) {
      std::size_t units = std::min(text.size(), kPieceUnits);
      // A surrogate pair stays in one piece.
      if (units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
      const SQLRETURN rc = SQLPutData(statement, const_cast<char16_t*>(text.data()),
                                      static_cast<SQLLEN>(units * sizeof(char16_t)));
      if (!Succeeded(rc)) Fail(SQL_HANDLE_STMT, statement, rc);
      text.remove_prefix(units);
    }
  }

  // The values live in bound_ until the statement has run; it is sized
  // before the first is bound, so that growing it never moves one.
  void Bind(SQLHSTMT statement, std::span<const Parameter> values) {
    if (bound_.size() < values.size()) bound_.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      BoundValue& value = bound_[i];
      const auto number = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (const auto* text = std::get_if<std::string_view>(&values[i])) {
        value.text = Utf8ToUtf16(AsStoredText(*text, value.storage));
        const std::size_t units = value.text.size();
        const auto bytes = static_cast<SQLLEN>(units * sizeof(char16_t));
        if (units >= kLongTextFrom) {
          value.indicator = SQL_LEN_DATA_AT_EXEC(bytes);
          rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, units, 0,
                                reinterpret_cast<SQLPOINTER>(static_cast<std::size_t>(number)), 0, &value.indicator);
        } else {
          value.indicator = bytes;
          rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                std::max<std::size_t>(units, 1), 0, value.text.data(), bytes, &value.indicator);
        }
      } else if (const std::int64_t integer = std::get<std::int64_t>(values[i]); FitsInInteger(integer)) {
        value.integer = static_cast<SQLINTEGER>(integer);
        value.indicator = 0;
        rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value.integer, 0,
                              &value.indicator);
      } else {
        value.big_integer = integer;
        value.indicator = 0;
        rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                              &value.big_integer, 0, &value.indicator);
      }
      if (!Succeeded(rc)) Fail(SQL_HANDLE_STMT, statement, rc);
    }
  }

  // A column of the current row as text, read in pieces whatever its length.
  ColumnText ColumnValue(SQLHSTMT statement, SQLUSMALLINT column) {
    std::u16string text;
    std::u16string piece(kPieceUnits + 1, u'\0');
    const auto capacity = static_cast<SQLLEN>(piece.size() * sizeof(char16_t));
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(statement, column, SQL_C_WCHAR, piece.data(), capacity, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!Succeeded(rc)) Fail(SQL_HANDLE_STMT, statement, rc);
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      // Truncated: the piece is full but for its terminator.
      const bool whole = rc == SQL_SUCCESS && indicator != SQL_NO_TOTAL && indicator < capacity;
      const std::size_t units = whole ? static_cast<std::size_t>(indicator) / sizeof(char16_t) : kPieceUnits;
      text.append(piece, 0, units);
      if (whole) break;
    }
    return Utf16ToUtf8(text);
  }

  // The one place where a failed ODBC call becomes a DatabaseError. A
  // unique key is SQLSTATE 23000 for most drivers (which name any integrity
  // constraint so; the writers look the row up before they call it found),
  // 23505 for PostgreSQL's.
  [[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) {
    const OdbcDiagnostics diagnostics = ReadDiagnostics(type, handle, rc, shown_);
    auto kind = DatabaseError::Kind::kGeneral;
    if (diagnostics.HasState("23000") || diagnostics.HasState("23505")) kind = DatabaseError::Kind::kUniqueViolation;
    if (diagnostics.HasState("HYT00") || diagnostics.HasState("40001")) kind = DatabaseError::Kind::kBusy;
    if (diagnostics.HasState("42S02")) kind = DatabaseError::Kind::kTableMissing;  // base table not found
    if (diagnostics.HasState("25006")) kind = DatabaseError::Kind::kReadOnly;      // read-only transaction
    if (diagnostics.ConnectionLost()) {
      kind = DatabaseError::Kind::kConnectionLost;
      in_transaction_ = false;
    }
    throw DatabaseError(diagnostics.text, diagnostics.native_code, kind);
  }

  ShownOdbc shown_;
  std::string name_;  // the database as texts name it
  EnvironmentHandle environment_;
  ConnectionHandle connection_;
  SqlDialect dialect_;
  std::unordered_map<std::uint64_t, StatementHandle> statements_;
  std::vector<BoundValue> bound_;
  bool in_transaction_ = false;
  bool did_work_ = false;
};

// A scan's rows, fetched one at a time from the driver.
class OdbcCursor final : public RowCursor {
 public:
  OdbcCursor(OdbcEngine& engine, StatementHandle statement, std::size_t columns)
      : engine_(engine), statement_(std::move(statement)), columns_(columns) {}
  ~OdbcCursor() override { SQLFreeStmt(statement_.get(), SQL_CLOSE); }

  bool Next(std::vector<ColumnText>& row) override {
    if (ended_) return false;
    const SQLRETURN rc = SQLFetch(statement_.get());
    if (rc == SQL_NO_DATA) {
      ended_ = true;
      return false;
    }
    if (!Succeeded(rc)) engine_.Fail(SQL_HANDLE_STMT, statement_.get(), rc);
    row.resize(columns_);
    for (std::size_t i = 0; i < columns_; ++i) row[i] = engine_.ColumnValue(statement_.get(), static_cast<SQLUSMALLINT>(i + 1));
    return true;
  }

 private:
  OdbcEngine& engine_;
  StatementHandle statement_;
  std::size_t columns_;
  bool ended_ = false;
};

std::unique_ptr<RowCursor> OdbcEngine::Scan(const Statement& shape, std::span<const Parameter> selection) {
  // Only a transaction keeps the scans to one state of the database.
  if (!in_transaction_) throw DatabaseError("A scan needs an open transaction.", 0);
  StatementHandle statement = NewStatement(shape);
  CloseGuard guard(statement.get());
  Execute(statement.get(), selection, guard);
  guard.Dismiss();
  return std::make_unique<OdbcCursor>(*this, std::move(statement), shape.columns.size());
}

}  // namespace

std::unique_ptr<Engine> OpenOdbcEngine(const std::string& database, bool to_read, const std::string& shown) {
  return std::make_unique<OdbcEngine>(database, to_read, shown);
}

// Windows' driver manager says IM002. unixODBC, which Wine's odbc32 calls,
// takes a name that no odbcinst.ini entry has for the driver's library, and
// says that it cannot open that.
bool OdbcConnectError::DriverMissing(std::string_view driver) const {
  if (std::find(states_.begin(), states_.end(), "IM002") != states_.end()) return true;
  return messages_.find("Can't open lib '" + std::string(driver) + "'") != std::string::npos;
}

}  // namespace quorvane
