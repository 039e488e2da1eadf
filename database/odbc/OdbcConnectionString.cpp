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
// brace ("}}" stands for a brace inside it); any other runs to one of
// `stops` or the end.
std::size_t ValueEnd(std::string_view text, std::size_t at, std::string_view stops) {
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
  const std::size_t end = text.find_first_of(stops, at);
  return end == std::string_view::npos ? text.size() : end;
}

// `text` with the value of every password pair masked; `secrets` gets each
// value as written. A keyword starts the text or follows one of `before`.
std::string MaskPairs(std::string_view text, std::string_view before, std::string_view stops,
                      std::vector<std::string>* secrets) {
  std::string masked;
  std::size_t kept = 0;
  std::size_t keyword = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (before.find(text[i]) != std::string_view::npos) {
      keyword = i + 1;
      continue;
    }
    if (text[i] != '=') continue;
    if (IsPasswordKeyword(text.substr(keyword, i - keyword))) {
      std::size_t value = i + 1;
      while (value < text.size() && text[value] == ' ') ++value;
      const std::size_t end = ValueEnd(text, value, stops);
      masked.append(text.substr(kept, value - kept)).append(kMask);
      if (secrets != nullptr && end > value) secrets->emplace_back(text.substr(value, end - value));
      kept = end;
      i = end - 1;
    }
    keyword = text.size();  // the next keyword begins after a separator
  }
  return masked.append(text.substr(std::min(kept, text.size())));
}

}  // namespace

bool IsOdbcDatabase(std::string_view database) {
  return database.size() >= kPrefix.size() && EqualInAnyCase(database.substr(0, kPrefix.size()), kPrefix);
}

std::string_view OdbcConnectionString(std::string_view database) {
  return IsOdbcDatabase(database) ? database.substr(kPrefix.size()) : database;
}

ShownOdbc::ShownOdbc(std::string_view database) {
  const std::string_view prefix = database.substr(0, IsOdbcDatabase(database) ? kPrefix.size() : 0);
  shown_ = std::string(prefix) + MaskPairs(database.substr(prefix.size()), ";", ";", &secrets_);
  // Drivers quote a braced password without its braces too.
  const std::size_t written = secrets_.size();
  for (std::size_t i = 0; i < written; ++i) {
    const std::string& secret = secrets_[i];
    if (secret.size() >= 2 && secret.front() == '{') secrets_.push_back(secret.substr(1, secret.size() - 2));
  }
}

std::string ShownOdbc::Scrub(std::string_view message) const {
  // In a message a pair ends also at white space or a quote.
  std::string scrubbed = MaskPairs(message, "; \t\"'({[,", "; \t\"')]},", nullptr);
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
