#include "database/Statement.h"

#include <mutex>
#include <unordered_map>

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

// Every part with its length before it, so that no two statements read alike.
void AppendPart(std::string& description, std::string_view part) {
  description.append(std::to_string(part.size())).append(":").append(part);
}

void AppendParts(std::string& description, char tag, std::span<const std::string_view> parts) {
  description.push_back(tag);
  description.append(std::to_string(parts.size()));
  for (const std::string_view part : parts) AppendPart(description, part);
}

}  // namespace

std::uint64_t StatementKey(const Statement& statement) {
  // The description the key stands for, built where it can keep its memory.
  thread_local std::string description;
  description.clear();
  description.push_back(statement.kind == Statement::Kind::kSelect ? 'S' : 'I');
  AppendPart(description, statement.table);
  AppendParts(description, 'C', statement.columns);
  AppendParts(description, 'W', statement.selection);
  description.push_back('O');
  for (const SortKey& key : statement.order) {
    description.push_back(key.text ? 't' : 'n');
    AppendPart(description, key.column);
  }
  static std::mutex mutex;
  static std::unordered_map<std::string, std::uint64_t> keys;
  const std::lock_guard lock(mutex);
  if (const auto found = keys.find(description); found != keys.end()) return found->second;
  return keys.emplace(description, keys.size() + 1).first->second;
}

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
