/*
 * Builds the pieces of text that finding messages are made of. Texts from the definition file pass
 * through AsStoredText first, then have their control characters escaped; Shown also quotes and
 * shortens them.
 */
#include "tools/check/MessageText.h"

#include "common/OneLineText.h"
#include "common/TextEncoding.h"

namespace quorvane::check {
namespace {

constexpr std::size_t kLongestShown = 80;

// Cuts before `limit` bytes without splitting a UTF-8 sequence.
std::string_view Cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] exists because the text is longer than `limit`. If a two-byte character fills bytes
  // 79 and 80, a limit of 80 starts on its second byte and steps back to 79, leaving the character
  // out whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string storage;
  return OneLineText(AsStoredText(text, storage));
}

std::string Shown(std::string_view text) {
  std::string storage;
  const std::string_view as_read = AsStoredText(text, storage);
  const std::string_view cut = Cut(as_read, kLongestShown);
  std::string shown = "\"";
  // The cut was made on the unescaped text, so escapes can make the result longer than
  // kLongestShown, but none is ever cut in half.
  for (const char c : cut) {
    if (c == '"' || c == '\\') shown += '\\';
    AppendOneLineText(shown, std::string_view(&c, 1));
  }
  // The dots stand inside the closing quote.
  if (cut.size() < as_read.size()) shown += "...";
  shown += '"';
  return shown;
}

std::string_view KindName(BlockKind kind) {
  return kind == BlockKind::kCourse ? "course block" : "original course block";
}

std::string BlockName(const BlockInfo& block) {
  return std::string(KindName(block.kind)) + " of line " + std::to_string(block.marker_line);
}

std::string ShownList(std::span<const std::string_view> texts) {
  std::string list;
  for (const std::string_view text : texts) {
    if (!list.empty()) list += ", ";
    list += Shown(text);
  }
  return list;
}

std::string Counted(std::size_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

}  // namespace quorvane::check
