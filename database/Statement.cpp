#include "database/Statement.h"

namespace quorvane {
namespace {

void AppendParameter(std::string& sql, std::size_t index, const SqlDialect& dialect) {
  if (dialect.numbered_parameters) {
    sql.append("$").append(std::to_string(index + 1));
  } else {
    sql.append("?");
  }
}

void AppendNames(std::string& sql, std::span<const std::string_view> names, const SqlDialect& dialect) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) sql.append(",");
    sql.append(QuotedName(names[i], dialect));
  }
}

}  // namespace

std::string QuotedName(std::string_view name, const SqlDialect& dialect) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  std::string quoted(1, dialect.open_quote);
  for (const char c : name) {
    if (c == dialect.close_quote) quoted.push_back(c);
    quoted.push_back(c);
  }
  quoted.push_back(dialect.close_quote);
  return quoted;
}

std::string StatementText(const Statement& statement, const SqlDialect& dialect) {
  std::string sql;
  if (statement.kind == Statement::Kind::kSelect) {
    sql.append("SELECT ");
    if (statement.columns.empty()) sql.append("1");
    AppendNames(sql, statement.columns, dialect);
    sql.append(" FROM ").append(QuotedName(statement.table, dialect));
    for (std::size_t i = 0; i < statement.selection.size(); ++i) {
      sql.append(i == 0 ? " WHERE " : " AND ").append(QuotedName(statement.selection[i], dialect)).append("=");
      AppendParameter(sql, i, dialect);
    }
    for (std::size_t i = 0; i < statement.order.size(); ++i) {
      const SortKey& key = statement.order[i];
      sql.append(i == 0 ? " ORDER BY " : ",").append(QuotedName(key.column, dialect));
      if (key.text) sql.append(dialect.byte_order);
      sql.append(dialect.nulls_first);
    }
    return sql;
  }
  sql.append("INSERT INTO ").append(QuotedName(statement.table, dialect));
  if (statement.columns.empty()) return sql.append(" DEFAULT VALUES");
  sql.append(" (");
  AppendNames(sql, statement.columns, dialect);
  sql.append(") VALUES (");
  for (std::size_t i = 0; i < statement.columns.size(); ++i) {
    if (i > 0) sql.append(",");
    AppendParameter(sql, i, dialect);
  }
  return sql.append(")");
}

}  // namespace quorvane
