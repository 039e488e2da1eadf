#include "database/postgres/PostgresUri.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace quorvane {
namespace {

constexpr std::array<std::string_view, 2> kSchemes = {"postgresql://", "postgres://"};

// The keywords that libpq takes in a connection string.
constexpr std::string_view kLibPqKeywords[] = {
    "application_name", "channel_binding", "client_encoding", "connect_timeout", "dbname", "fallback_application_name",
    "gssdelegation", "gssencmode", "gsslib", "host", "hostaddr", "keepalives", "keepalives_count", "keepalives_idle",
    "keepalives_interval", "krbsrvname", "load_balance_hosts", "options", "passfile", "password", "port",
    "replication", "require_auth", "requirepeer", "service", "ssl_max_protocol_version", "ssl_min_protocol_version",
    "sslcert", "sslcertmode", "sslcompression", "sslcrl", "sslcrldir", "sslkey", "sslmode", "sslnegotiation",
    "sslpassword", "sslrootcert", "sslsni", "target_session_attrs", "tcp_user_timeout", "user",
};

// libpq's own white space in connection strings (isspace in the C locale).
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` begins with `lower`, a text in lower case, in any case.
bool StartsWithInAnyCase(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() &&
         std::equal(lower.begin(), lower.end(), text.begin(), [](char a, char b) { return a == Lower(b); });
}

// The length of the URI scheme that `text` begins with; 0 if none.
std::size_t SchemeLength(std::string_view text) {
  for (const std::string_view scheme : kSchemes) {
    if (StartsWithInAnyCase(text, scheme)) return scheme.size();
  }
  return 0;
}

// libpq takes keywords in lower case only; a password given as Password=
// is refused by it, and still kept out of every text.
bool IsPasswordKeyword(std::string_view keyword) {
  return keyword.size() == 8 && StartsWithInAnyCase(keyword, "password");
}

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

// One keyword=value pair of a connection string, read as libpq reads it:
// white space may stand around '='; a value is either in single quotes or
// runs to the next white space, and a backslash takes the next character as
// it is.
struct ConnectionPair {
  std::size_t begin = 0;  // of the keyword
  std::size_t end = 0;    // past the value
  std::string_view keyword;
  std::string_view raw_value;
  std::string value;
  bool has_value = false;  // false: a word without '='
};

ConnectionPair ReadPair(std::string_view text, std::size_t at) {
  ConnectionPair pair;
  pair.begin = at;
  while (at < text.size() && !IsSpace(text[at]) && text[at] != '=') ++at;
  pair.keyword = text.substr(pair.begin, at - pair.begin);
  std::size_t after = at;
  while (after < text.size() && IsSpace(text[after])) ++after;
  if (after == text.size() || text[after] != '=') {
    pair.end = at;
    return pair;
  }
  pair.has_value = true;
  at = after + 1;
  while (at < text.size() && IsSpace(text[at])) ++at;
  const std::size_t value_begin = at;
  const bool quoted = at < text.size() && text[at] == '\'';
  if (quoted) ++at;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\\' && at + 1 < text.size()) {
      pair.value.push_back(text[at + 1]);
      at += 2;
      continue;
    }
    if (quoted ? c == '\'' : IsSpace(c)) break;
    pair.value.push_back(c);
    ++at;
  }
  if (quoted && at < text.size()) ++at;  // the closing quote
  pair.end = at;
  pair.raw_value = text.substr(value_begin, at - value_begin);
  return pair;
}

}  // namespace

bool IsPostgresDatabase(std::string_view database) {
  if (SchemeLength(database) > 0) return true;
  std::size_t at = 0;
  while (at < database.size() && IsSpace(database[at])) ++at;
  const ConnectionPair first = ReadPair(database, at);
  return first.has_value && std::ranges::find(kLibPqKeywords, first.keyword) != std::end(kLibPqKeywords);
}

std::string LibPqConnectionText(std::string_view database) {
  std::string text(database);
  const std::size_t scheme = SchemeLength(text);
  std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scheme), text.begin(), Lower);
  return text;
}

void ShownUri::AddSecret(std::string_view raw, std::string decoded) {
  if (!raw.empty()) secrets_.emplace_back(raw);
  if (!decoded.empty() && decoded != raw) secrets_.push_back(std::move(decoded));
}

ShownUri::ShownUri(std::string_view database) {
  const std::size_t scheme = SchemeLength(database);
  if (scheme == 0) {
    ShowConnectionString(database);
  } else {
    ShowUri(database, scheme);
  }
  if (secrets_.empty()) return;
  given_.emplace_back(database);
  if (std::string for_libpq = LibPqConnectionText(database); for_libpq != database) {
    given_.push_back(std::move(for_libpq));
  }
}

// A connection string, or an SQLite path that may be one given by mistake:
// each password=value pair is left out with the white space before it
// (after it, when nothing is kept before it).
void ShownUri::ShowConnectionString(std::string_view text) {
  std::size_t kept_until = 0;  // what lies before is in shown_ or left out
  std::size_t at = 0;
  while (true) {
    const std::size_t space = at;
    while (at < text.size() && IsSpace(text[at])) ++at;
    if (at == text.size()) break;
    const ConnectionPair pair = ReadPair(text, at);
    if (pair.has_value && IsPasswordKeyword(pair.keyword)) {
      const bool nothing_before = shown_.empty() && kept_until >= space;
      std::size_t cut_end = pair.end;
      if (nothing_before) {
        while (cut_end < text.size() && IsSpace(text[cut_end])) ++cut_end;
      }
      const std::size_t cut_begin = nothing_before ? kept_until : space;
      shown_.append(text.substr(kept_until, cut_begin - kept_until));
      kept_until = cut_end;
      AddSecret(pair.raw_value, pair.value);
    }
    at = pair.end;
  }
  shown_.append(text.substr(kept_until));
}

void ShownUri::ShowUri(std::string_view uri, std::size_t scheme) {
  shown_ = uri.substr(0, scheme);
  std::string_view rest = uri.substr(scheme);
  // libpq reads user[:password] from the text up to the first '@' that
  // comes before any '/'.
  const std::size_t at = rest.find_first_of("@/");
  if (at != std::string_view::npos && rest[at] == '@') {
    std::string_view user = rest.substr(0, at);
    const std::size_t colon = user.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view password = user.substr(colon + 1);
      AddSecret(password, PercentDecoded(password));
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
    if (IsPasswordKeyword(PercentDecoded(parameter.substr(0, equals)))) {
      if (equals != std::string_view::npos) {
        const std::string_view password = parameter.substr(equals + 1);
        AddSecret(password, PercentDecoded(password));
      }
    } else {
      if (!kept.empty()) kept.append("&");
      kept.append(parameter);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!kept.empty()) shown_.append("?").append(kept);
}

std::string ShownUri::Scrub(std::string message) const {
  const auto replace_all = [&message](const std::string& from, const std::string& to) {
    for (std::size_t at = message.find(from); at != std::string::npos; at = message.find(from, at + to.size())) {
      message.replace(at, from.size(), to);
    }
  };
  for (const std::string& text : given_) replace_all(text, shown_);
  for (const std::string& secret : secrets_) replace_all("\"" + secret + "\"", "\"***\"");
  return message;
}

}  // namespace quorvane
