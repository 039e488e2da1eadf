#include "database/sqlite/SqliteSelection.h"

#include <algorithm>

namespace quorvane {
namespace {

constexpr SqlDialect kSqlite{'[', ']', false};

bool Names(std::string_view type, std::string_view word) {
  return std::search(type.begin(), type.end(), word.begin(), word.end(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         }) != type.end();
}

// `parameter` as each value that SQLite writes as its text: the text
// itself, and the integer and the real it spells where either reads back as
// that text (a CASE without a match is NULL, which matches nothing).
std::string EveryForm(const std::string& parameter) {
  const std::string text = "CAST(" + parameter + " AS TEXT)";
  const auto as = [&](std::string_view type) {
    const std::string value = "CAST(" + parameter + " AS " + std::string(type) + ")";
    return "CASE WHEN CAST(" + value + " AS TEXT)=" + text + " THEN " + value + " END";
  };
  return " IN (" + text + "," + as("INTEGER") + "," + as("REAL") + ")";
}

}  // namespace

bool HasNoAffinity(std::string_view declared_type) {
  if (Names(declared_type, "INT") || Names(declared_type, "CHAR") || Names(declared_type, "CLOB") ||
      Names(declared_type, "TEXT")) {
    return false;
  }
  return declared_type.empty() || Names(declared_type, "BLOB");
}

std::string SqliteSelectText(const Statement& statement, std::uint64_t untyped) {
  if (statement.kind != Statement::Kind::kSelect || untyped == 0) {
    return StatementText(statement, kSqlite);
  }
  // The selection goes between the columns' part and the order's, which
  // StatementText writes as ever. Parameters are numbered, as each of them
  // may stand several times.
  const std::string head = StatementText({Statement::Kind::kSelect, statement.table, statement.columns, {}}, kSqlite);
  const std::string ordered =
      StatementText({Statement::Kind::kSelect, statement.table, statement.columns, {}, statement.order}, kSqlite);
  std::string sql = head;
  for (std::size_t i = 0; i < statement.selection.size(); ++i) {
    const std::string parameter = "?" + std::to_string(i + 1);
    sql.append(i == 0 ? " WHERE " : " AND ").append(QuotedName(statement.selection[i], kSqlite));
    sql.append(i < 64 && (untyped >> i & 1) != 0 ? EveryForm(parameter) : "=" + parameter);
  }
  return sql.append(ordered, head.size());
}

}  // namespace quorvane
