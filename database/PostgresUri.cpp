#include "database/PostgresUri.h"

#include <algorithm>

namespace quorvane {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; a malformed one is kept as it stands.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

}  // namespace

bool IsPostgresUri(std::string_view database) {
  return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

ShownUri::ShownUri(std::string_view uri) {
  if (!IsPostgresUri(uri)) {
    shown_ = uri;
    return;
  }
  const auto add_secret = [this](std::string_view raw) {
    if (raw.empty()) return;
    secrets_.emplace_back(raw);
    std::string decoded = PercentDecoded(raw);
    if (!decoded.empty() && decoded != raw) secrets_.push_back(std::move(decoded));
  };

  const std::size_t start = uri.find("://") + 3;
  shown_ = uri.substr(0, start);
  std::string_view rest = uri.substr(start);
  // libpq reads user[:password] from the text up to the first '@' that
  // comes before any '/'.
  const std::size_t at = rest.find_first_of("@/");
  if (at != std::string_view::npos && rest[at] == '@') {
    std::string_view user = rest.substr(0, at);
    const std::size_t colon = user.find(':');
    if (colon != std::string_view::npos) {
      add_secret(user.substr(colon + 1));
      user = user.substr(0, colon);
    }
    shown_.append(user).append("@");
    rest.remove_prefix(at + 1);
  }

  const std::size_t question = rest.find('?');
  shown_.append(rest.substr(0, question));
  if (question == std::string_view::npos) return;
  std::string kept;
  std::string_view query = rest.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view parameter = query.substr(0, amp);
    const std::size_t equals = parameter.find('=');
    if (PercentDecoded(parameter.substr(0, equals)) == "password") {
      if (equals != std::string_view::npos) add_secret(parameter.substr(equals + 1));
    } else {
      if (!kept.empty()) kept.append("&");
      kept.append(parameter);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!kept.empty()) shown_.append("?").append(kept);
  // Longest first, so that no part of a longer secret is left behind.
  std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string ShownUri::Scrub(std::string message) const {
  for (const std::string& secret : secrets_) {
    for (std::size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 3)) {
      message.replace(at, secret.size(), "***");
    }
  }
  return message;
}

}  // namespace quorvane
