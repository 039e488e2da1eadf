#include "tools/export/KeyLines.h"

#include <cstring>

#include "common/TextEncoding.h"
#include "definition/Text.h"
#include "definition/ValueReaders.h"

namespace quorvane::exporter {
namespace {

constexpr char kEndMark = 26;

// The first byte of `text` that a line cannot hold as it is, or null:
// a line feed, which ends the line, or the mark where reading a file ends.
// A carriage return ends nothing on its own (one right before the line
// feed goes with it, and ReadsBack sees one at a word's end trimmed). Two
// sweeps of memchr beat one of find_first_of, which tests each byte on its
// own.
const char* FirstLineByte(std::string_view text) {
  const char* first = nullptr;
  for (const char c : {'\n', kEndMark}) {
    const std::size_t length = first != nullptr ? static_cast<std::size_t>(first - text.data()) : text.size();
    if (const auto* at = static_cast<const char*>(std::memchr(text.data(), c, length))) first = at;
  }
  return first;
}

// What the definition reader makes of `line` (without its line end).
bool ReadsBack(std::string_view line, const KeyRule& rule, std::string_view text) {
  const std::string_view trimmed = TrimWhiteSpace(line);
  if (!LineCarriesKey(trimmed, rule.key)) return false;
  const KeyLineRead read = ReadKeyValue(trimmed, rule);
  return !read.failure && read.value.text == text;
}

}  // namespace

std::string_view MisfitText(Misfit misfit) {
  switch (misfit) {
    case Misfit::kNone: return "";
    case Misfit::kEmpty: return "is an empty text, which a load never writes";
    case Misfit::kEnds: return "has white space at an end, which a load takes off";
    case Misfit::kLineBreak: return "holds a line break";
    case Misfit::kEndMark: return "holds a byte 26, where a load stops reading the file";
    case Misfit::kNotUtf8: return "is not UTF-8, and a load reads such bytes as Windows-1252";
    case Misfit::kNotAllowed: return "is not one of the key's allowed values";
  }
  return "";
}

Misfit AppendKeyLine(std::string& out, const KeyRule& rule, std::string_view text) {
  if (text.empty()) return Misfit::kEmpty;
  if (const char* at = FirstLineByte(text)) return *at == kEndMark ? Misfit::kEndMark : Misfit::kLineBreak;
  if (!IsValidUtf8(text)) return Misfit::kNotUtf8;
  const std::size_t start = out.size();
  const bool quoted = rule.form == ValueForm::kQuotedText;
  out.append(rule.key).push_back(' ');
  if (quoted) out.push_back('"');
  out.append(text);
  if (quoted) out.push_back('"');
  if (ReadsBack(std::string_view(out).substr(start), rule, text)) {
    out.push_back('\n');
    return Misfit::kNone;
  }
  out.resize(start);
  return rule.form == ValueForm::kEnumerated ? Misfit::kNotAllowed : Misfit::kEnds;
}

void AppendCountLine(std::string& out, const KeyRule& rule, std::int64_t count) {
  out.append(rule.key).append(" ").append(std::to_string(count)).push_back('\n');
}

std::string NearestQuotedText(std::string_view text) {
  std::string nearest;
  nearest.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kEndMark) continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: one break
    nearest.push_back(c == '\n' ? ' ' : c);
  }
  std::string storage;
  return std::string(AsStoredText(nearest, storage));
}

}  // namespace quorvane::exporter
