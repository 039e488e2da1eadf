#include "database/odbc/OdbcConnectionString.h"

#include <algorithm>

namespace quorvane {
namespace {

constexpr std::string_view kPrefix = "odbc:";
constexpr std::string_view kMask = "***";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualInAnyCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(lower.begin(), lower.end(), text.begin(), [](char a, char b) { return a == Lower(b); });
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsPasswordKeyword(std::string_view keyword) {
  while (!keyword.empty() && IsSpace(keyword.front())) keyword.remove_prefix(1);
  while (!keyword.empty() && IsSpace(keyword.back())) keyword.remove_suffix(1);
  return EqualInAnyCase(keyword, "pwd") || EqualInAnyCase(keyword, "password");
}

// Where a value that begins at `at` ends. A braced value runs to its closing
// brace ("}}" stands for a brace inside it); with `quotes`, as in libpq's
// conninfo, one in single quotes runs to its closing quote (a backslash
// escapes the next character); any other runs to one of `stops` or the end.
std::size_t ValueEnd(std::string_view text, std::size_t at, std::string_view stops, bool quotes) {
  if (at < text.size() && text[at] == '{') {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] != '}') continue;
      if (i + 1 < text.size() && text[i + 1] == '}') {
        ++i;
      } else {
        return i + 1;
      }
    }
    return text.size();
  }
  if (quotes && at < text.size() && text[at] == '\'') {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '\'') {
        return i + 1;
      }
    }
    return text.size();
  }
  const std::size_t end = text.find_first_of(stops, at);
  return end == std::string_view::npos ? text.size() : end;
}

// How the pairs of a text are written.
struct PairSyntax {
  std::string_view before;  // a keyword starts the text or follows one of these
  std::string_view stops;   // an unbraced value ends at one of these
  bool quotes = false;      // values may stand in single quotes
};

// A braced value of another keyword may hold a libpq conninfo that the
// driver passes on (psqlodbc's pqopt={password=... sslmode=...}).
constexpr PairSyntax kConninfo{" \t\r\n", " \t\r\n", true};

// `text` with the value of every password pair masked, also inside the
// braced values of other pairs; `secrets` gets each value as written.
std::string MaskPairs(std::string_view text, const PairSyntax& syntax, std::vector<std::string>* secrets) {
  std::string masked;
  std::size_t kept = 0;
  std::size_t floor = 0;  // where the text after the last masked value begins
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') continue;
    // The keyword: the word before the '=', white space around it aside.
    std::size_t end = i;
    while (end > floor && IsSpace(text[end - 1])) --end;
    std::size_t begin = end;
    while (begin > floor && syntax.before.find(text[begin - 1]) == std::string_view::npos) --begin;
    const std::string_view keyword = text.substr(begin, end - begin);
    std::size_t value = i + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    if (IsPasswordKeyword(keyword)) {
      const std::size_t value_end = ValueEnd(text, value, syntax.stops, syntax.quotes);
      masked.append(text.substr(kept, value - kept)).append(kMask);
      if (secrets != nullptr && value_end > value) secrets->emplace_back(text.substr(value, value_end - value));
      kept = floor = value_end;
      i = value_end - 1;
    } else if (!keyword.empty() && value < text.size() && text[value] == '{') {
      const std::size_t value_end = ValueEnd(text, value, syntax.stops, syntax.quotes);
      const std::size_t inner_end = value_end > value + 1 && text[value_end - 1] == '}' ? value_end - 1 : value_end;
      masked.append(text.substr(kept, value + 1 - kept))
          .append(MaskPairs(text.substr(value + 1, inner_end - value - 1), kConninfo, secrets));
      kept = inner_end;
      floor = value_end;
      i = value_end - 1;
    }
  }
  return masked.append(text.substr(std::min(kept, text.size())));
}

// A secret as a driver would quote it: without its braces or quotes.
std::string Unwrapped(const std::string& secret) {
  if (secret.size() >= 2 && ((secret.front() == '{' && secret.back() == '}') ||
                             (secret.front() == '\'' && secret.back() == '\''))) {
    return secret.substr(1, secret.size() - 2);
  }
  return {};
}

}  // namespace

bool IsOdbcDatabase(std::string_view database) {
  return database.size() >= kPrefix.size() && EqualInAnyCase(database.substr(0, kPrefix.size()), kPrefix);
}

std::string_view OdbcConnectionString(std::string_view database) {
  return IsOdbcDatabase(database) ? database.substr(kPrefix.size()) : database;
}

std::string OdbcValue(std::string_view value) {
  if (value.find_first_of(";{}= \t") == std::string_view::npos) return std::string(value);
  std::string braced = "{";
  for (const char c : value) {
    braced.push_back(c);
    if (c == '}') braced.push_back('}');
  }
  return braced + "}";
}

ShownOdbc::ShownOdbc(std::string_view database) {
  const std::string_view prefix = database.substr(0, IsOdbcDatabase(database) ? kPrefix.size() : 0);
  shown_ = std::string(prefix) + MaskPairs(database.substr(prefix.size()), {";", ";"}, &secrets_);
  // Drivers quote a braced or quoted password without its braces too.
  const std::size_t written = secrets_.size();
  for (std::size_t i = 0; i < written; ++i) {
    if (std::string bare = Unwrapped(secrets_[i]); !bare.empty()) secrets_.push_back(std::move(bare));
  }
}

std::string ShownOdbc::Scrub(std::string_view message) const {
  // In a message a pair ends also at white space or a quote.
  std::string scrubbed = MaskPairs(message, {"; \t\"'({[,", "; \t\"')]},"}, nullptr);
  for (const std::string& secret : secrets_) {
    if (secret.empty()) continue;
    for (const char quote : {'"', '\''}) {
      const std::string quoted = quote + secret + quote;
      const std::string replacement = quote + std::string(kMask) + quote;
      for (std::size_t at = scrubbed.find(quoted); at != std::string::npos;
           at = scrubbed.find(quoted, at + replacement.size())) {
        scrubbed.replace(at, quoted.size(), replacement);
      }
    }
  }
  return scrubbed;
}

}  // namespace quorvane
