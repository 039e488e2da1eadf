/*
 * Turns the reader's calls about one file into worded errors and warnings. A block goes through
 * BlockBegun, then KeyRead and LineSkipped for its lines, then BlockRead or BlockAbandoned, and at
 * last BlockStored, which needs what BlockRead noted in `state_.block`. Skipped lines outside
 * blocks share one finding through `run_`; its index holds only until findings are handed on, so
 * CloseRun comes before each HandOn. Where a line fits several explanations, the first test that
 * matches words the finding.
 */
#include "tools/check/ReaderFindings.h"

#include <array>
#include <cctype>
#include <charconv>

#include "common/TextEncoding.h"
#include "definition/ValueReaders.h"
#include "tools/check/MessageText.h"
#include "tools/check/NearestName.h"

namespace quorvane::check {
namespace {

constexpr std::string_view kEnd = "#END";
constexpr std::array<std::string_view, 2> kMarkers{"#NewOriginalCourse", "#NewCourse"};

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The text up to the first space or tab.
std::string_view FirstWord(std::string_view text) { return text.substr(0, text.find_first_of(" \t")); }

bool IsMarker(std::string_view text) { return text == kMarkers[0] || text == kMarkers[1]; }

const KeyRule* FindKey(std::span<const KeyRule> keys, std::string_view name) {
  for (const KeyRule& rule : keys) {
    if (rule.key == name) return &rule;
  }
  return nullptr;
}

// A count as the decimal rule reads it only when it is exactly a number.
bool IsWholeNumber(std::string_view text) {
  // std::from_chars takes a minus but no plus. The plus is dropped only before a digit: "+12"
  // becomes "12", while "+-3" keeps it and fails.
  if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests count: "12a" parses as 12 but stops before its end, and "3000000000" uses all its
  // digits but is out of range for 32 bits. An empty text fails as invalid.
  return error == std::errc() && end == text.data() + text.size();
}

// The end of a finding about a key line that a load skips: a module's
// costs the modules after it their numbers.
std::string SkippedKeyLine(const KeyRule& key) {
  if (std::holds_alternative<AppendsModuleName>(key.target)) {
    return "; the line is skipped, and with it a module: the modules after it are numbered one lower";
  }
  return "; the line is skipped";
}

// kValueNotAllowed needs a key, since it reads the allowed list. kEndOfFile gives an empty text,
// as BlockAbandoned words that case itself and returns before it would call this.
std::string Reason(AbandonReason reason, const KeyRule* key, std::string_view value_text) {
  const std::string name = key != nullptr ? Quoted(key->key) : std::string();
  switch (reason) {
    case AbandonReason::kKeyWithoutValue:
      return name + " has no value";
    case AbandonReason::kKeyFollowedByTab:
      return "a tab separates " + name + " from its value, where only a space may";
    case AbandonReason::kQuotesMissing:
      return "the value of " + name + " must begin and end with a double quote: " + Shown(value_text);
    case AbandonReason::kValueNotAllowed: {
      std::string text = Shown(value_text) + " is not allowed for " + name + "; allowed: " + ShownList(key->allowed);
      if (const auto nearest = NearestName(value_text, key->allowed)) {
        text += " (did you mean " + Quoted(*nearest) + "?)";
      }
      return text;
    }
    case AbandonReason::kEndOfFile:
      break;
  }
  return {};
}

}  // namespace

void ReaderFindings::BlockBegun(const BlockInfo& block) {
  CloseRun();
  // Every finding from here on stands at the marker's line or after it.
  state_.file.findings.HandOn();
  // Drops the lines, lacks and writer texts of the block before, so BlockStored must have been
  // called for that one by now.
  state_.block = BlockState{};
  state_.block.info = block;
}

void ReaderFindings::KeyRead(const BlockInfo& /*block*/, std::size_t line, const KeyRule& key,
                             std::string_view value_text) {
  state_.block.KeyRead(key, line);

  if (key.form == ValueForm::kInteger) {
    if (!IsWholeNumber(value_text)) {
      state_.Warning(line, "the value of " + Quoted(key.key) + " is not a whole number; a load reads " +
                               Shown(value_text) + " as " + std::to_string(DecimalValue(value_text)));
    }
  } else if (!IsValidUtf8(value_text)) {
    const std::string_view value = key.form == ValueForm::kQuotedText ? *UnquoteValue(value_text) : value_text;
    state_.Warning(
        line, "the value of " + Quoted(key.key) + " is not UTF-8; a load reads it as Windows-1252: " + Shown(value));
  }
}

void ReaderFindings::LineSkipped(std::size_t line, std::string_view trimmed, const BlockInfo* block) {
  if (block != nullptr) {
    SkippedInBlock(line, trimmed);
  } else {
    SkippedOutside(line, trimmed);
  }
}

// Gives a skipped line one finding at most. The spelling guess over the keys comes after the exact
// matches, so that a real key of the other kind of block is not called a misspelling.
void ReaderFindings::SkippedInBlock(std::size_t line, std::string_view text) {
  BlockState& current = state_.block;
  const std::string block = BlockName(current.info);
  const std::string_view word = FirstWord(text);
  // A marker, or what looks like one: the block lacks its "#END", and the
  // block that was meant to begin here is read into it.
  std::string marker;
  // Even an exact marker lands here when it stands inside a block. "#NewCourse 7" has a marker as
  // its first word only and is shown whole; "#NewCuorse", with two letters swapped, gets the
  // suggestion.
  if (IsMarker(text)) {
    marker = Quoted(text);
  } else if (IsMarker(word)) {
    marker = Shown(text);
  } else if (const auto nearest = NearestName(word, kMarkers)) {
    marker = Shown(text) + " (did you mean " + Quoted(*nearest) + "?)";
  }
  if (!marker.empty()) {
    // A further marker still gets its own error, since the flag is looked at only after the marker
    // tests; other skipped lines of the block then stay silent.
    current.marker_inside = true;
    state_.Error(line, marker + " inside the " + block + ", which lacks its \"#END\": the lines after it, " +
                           "up to the next \"#END\", are read as part of that block");
    return;
  }
  // The lines of a block read into another are explained by the error above.
  if (current.marker_inside) return;

  if (word == kEnd) {
    // What it costs is found where it costs: a block read into this one,
    // or the end of the file inside it.
    state_.Warning(line, "\"#END\" must stand alone on its line to end the " + block + "; the line is skipped");
    return;
  }
  const auto keys = current.Keys();
  for (const KeyRule& rule : keys) {
    // Catches a key run together with its value: for the key "CourseID", the word "CourseID=12"
    // has '=' after the key and matches, while "CourseIDs" goes on to the tests below. The cast is
    // needed because std::isalnum is undefined for a negative char.
    if (word.size() > rule.key.size() && word.starts_with(rule.key) &&
        !std::isalnum(static_cast<unsigned char>(word[rule.key.size()]))) {
      state_.Error(line, Quoted(rule.key) + " must be followed by a space" + SkippedKeyLine(rule));
      return;
    }
  }
  const std::span<const KeyRule> other_keys =
      current.info.kind == BlockKind::kCourse ? std::span<const KeyRule>(kOriginalCourseKeys) : kCourseKeys;
  if (FindKey(other_keys, word) != nullptr) {
    const BlockKind other = current.info.kind == BlockKind::kCourse ? BlockKind::kOriginalCourse : BlockKind::kCourse;
    state_.Error(line, Quoted(word) + " is a key of " + std::string(KindName(other)) + "s, not of the " + block +
                           "; the line is skipped");
    return;
  }
  std::vector<std::string_view> names;
  for (const KeyRule& rule : keys) names.push_back(rule.key);
  // A candidate too, so that a misspelt "#END" is not taken for a key. It has no KeyRule, hence
  // its own branch below.
  names.push_back(kEnd);
  if (const auto nearest = NearestName(word, names)) {
    if (*nearest == kEnd) {
      state_.Warning(line,
                     Shown(text) + " does not end the " + block + " (did you mean \"#END\"?); the line is skipped");
    } else {
      state_.Error(line, "unknown key " + Shown(word) + " in the " + block + " (did you mean " + Quoted(*nearest) +
                             "?)" + SkippedKeyLine(*FindKey(keys, *nearest)));
    }
    return;
  }
  state_.Warning(line, "line without a key in the " + block + " is skipped");
}

// The first line of a run decides wording and severity; later ones, even key lines, only move its
// end. So a misspelt marker with its block below it gives one error and not one per line.
void ReaderFindings::SkippedOutside(std::size_t line, std::string_view text) {
  if (run_) {
    run_->last_line = line;
  } else {
    const std::string_view word = FirstWord(text);
    // A block that a marker was meant to begin, and the key lines of one,
    // are lost; other text is only unusual.
    Severity severity = Severity::kError;
    std::string message;
    if (text == kEnd) {
      severity = Severity::kWarning;
      message = "\"#END\" outside any block is skipped";
    } else if (IsMarker(word)) {
      message = Shown(text) + " is not a block marker, which stands alone on its line; skipped";
    } else if (const auto nearest = NearestName(word, kMarkers)) {
      message = Shown(text) + " is not a block marker (did you mean " + Quoted(*nearest) + "?); skipped";
    } else if (FindKey(kCourseKeys, word) != nullptr || FindKey(kOriginalCourseKeys, word) != nullptr) {
      message = Quoted(word) + " outside any block (is a block marker missing?); skipped";
    } else {
      severity = Severity::kWarning;
      message = "text outside blocks is skipped";
    }
    run_ = SkippedRun{state_.file.findings.Add(line, severity, std::move(message)), line, line};
  }
  // Comes after the update above, so that the "#END" counts in the range. A lone "#END" opens a
  // run and closes it at once.
  if (text == kEnd) CloseRun();
}

void ReaderFindings::CloseRun() {
  if (run_ && run_->finding && run_->last_line > run_->first_line) {
    state_.file.findings.Extend(*run_->finding, " through line " + std::to_string(run_->last_line));
  }
  run_.reset();
}

void ReaderFindings::BlockAbandoned(const BlockInfo& block, std::size_t line, AbandonReason reason, const KeyRule* key,
                                    std::string_view value_text) {
  if (reason == AbandonReason::kEndOfFile) {
    state_.Error(line, "the file ends before the \"#END\" of the " + BlockName(block) + "; the block is not loaded");
    return;
  }
  state_.Error(line, Reason(reason, key, value_text) + "; the " + BlockName(block) + " is not loaded");
  // The rest of the block, up to its "#END", is skipped by the walk.
  run_ = SkippedRun{std::nullopt, line, line};
}

// Counts the block and only notes what it lacks: whether a lack is an error depends on the
// writers' result, which BlockStored gets later. A line of 0 from KeyLine means that the key was
// not read.
void ReaderFindings::BlockRead(const BlockInfo& block, std::size_t /*end_line*/) {
  BlockState& current = state_.block;
  current.read = true;
  FileTally& tally = state_.file.tally;
  const auto lacks = [&](std::string_view key, bool needed, std::string_view consequence = {}) {
    if (current.KeyLine(key) == 0) current.lacks.push_back({key, needed, consequence});
  };
  if (block.kind == BlockKind::kOriginalCourse) {
    ++tally.original_courses;
    lacks("OriginalCourseID", true);
    lacks("NoOfBlankTopicsStates", false, "; a load counts 0");
    lacks("NoOfBlankActionStates", false, "; a load counts 0");
  } else {
    ++tally.courses;
    tally.modules += current.module_lines.size();
    lacks("CourseID", true);
    lacks("ParentCourseID", true, "; a course is stored only with its original course");
  }
}

void ReaderFindings::BlockStored(const BlockInfo& block, bool result) {
  const BlockState& current = state_.block;
  // An abandoned block has its error from BlockAbandoned already.
  if (!current.read) return;
  const std::string name = BlockName(block);
  // A missing count costs the block nothing; a missing ID or parent is why
  // the writers fail it, where they do, and what their texts would say
  // less clearly.
  bool explained = false;
  // A course without "CourseID" whose writers failed gets an error here, and `explained` then
  // keeps the writers' texts out. With `result` true the same lack is a warning.
  for (const BlockState::Lack& lack : current.lacks) {
    const std::string text = "the " + name + " has no " + Quoted(lack.key) + std::string(lack.consequence);
    if (!lack.needed || result) {
      state_.Warning(block.marker_line, text);
    } else {
      state_.Error(block.marker_line, text + (lack.consequence.empty() ? "; the block is not loaded"
                                                                       : ", so the block is not loaded"));
      explained = true;
    }
  }
  if (result || explained) return;
  const std::string failed = "the " + name + " fails to load: ";
  // A failure without any text must still leave an error, or the block would be lost unreported.
  if (current.writer_texts.empty()) {
    state_.Error(block.marker_line, failed + "a record writer failed");
  }
  for (const std::string& text : current.writer_texts) state_.Error(block.marker_line, failed + OneLine(text));
}

void ReaderFindings::FileEnded() {
  CloseRun();
  state_.file.findings.HandOn();
}

}  // namespace quorvane::check
