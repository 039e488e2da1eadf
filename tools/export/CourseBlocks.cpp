/*
 * Appends rows to one output string as definition blocks, checking each value against the key rule
 * of its column. An original course is a whole block from one call; a course needs BeginCourse,
 * then Module for each of its modules, then EndCourse, which share the course's key, the next
 * module number and whether the block was written. A row that proves unfit after its block has
 * begun is taken back by cutting the output to its former length. Values that cannot stand as they
 * are go through Report to the sink.
 */
#include "tools/export/CourseBlocks.h"

#include <charconv>
#include <limits>

#include "common/OneLineText.h"
#include "common/TextEncoding.h"
#include "definition/KeyTable.h"
#include "tools/export/KeyLines.h"

namespace quorvane::exporter {
namespace {

constexpr std::string_view kOriginalCourse = course_tables::Of(CourseTable::kOriginalCourse).name;
constexpr std::string_view kCourse = course_tables::Of(CourseTable::kCourse).name;
constexpr std::string_view kModuleNames = course_tables::Of(CourseTable::kModuleNames).name;
constexpr std::string_view kLeftOut = "left out";
constexpr std::string_view kNoValue = "written without a value, as NULL";
constexpr std::int64_t kHighestModule = std::numeric_limits<std::int16_t>::max();

// Key table entries by the export's column order.
const KeyRule& OriginalKey(std::size_t column) { return kOriginalCourseKeys[column]; }
// Works by position: kCourseColumns is built in the order of kCourseKeys, so one index names both
// the column and its rule.
const KeyRule& CourseKey(std::size_t column) { return kCourseKeys[column]; }
// Module passes the same index, 9, to TextLine for module names; the two must change together.
const KeyRule& kModuleNameKey = kCourseKeys[9];

// A value as a message shows it, on one line: each byte that is not part of
// a UTF-8 sequence as \xHH, as control characters are.
std::string Escaped(std::string_view text) {
  if (IsValidUtf8(text)) return OneLineText(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    // Looks for the shortest valid sequence that begins here. For the bytes C3 A9 length 1 fails
    // and length 2 fits; for FF none of 1 to 4 does, so the loop ends past 4 or past the end of
    // the text and the byte is shown as \xFF.
    std::size_t length = 1;
    while (length <= 4 && at + length <= text.size() && !IsValidUtf8(text.substr(at, length))) ++length;
    if (length <= 4 && at + length <= text.size()) {
      AppendOneLineText(shown, text.substr(at, length));
      at += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[at++]);
    shown.append("\\x").push_back(kHex[byte >> 4]);
    shown.push_back(kHex[byte & 0xF]);
  }
  return shown;
}

std::string Shown(std::string_view text) { return "\"" + Escaped(text) + "\""; }
std::string ShownValue(const ColumnText& value) { return value ? Shown(*value) : "NULL"; }

std::string ShownList(std::span<const std::string_view> texts) {
  std::string list;
  for (const std::string_view text : texts) list += (list.empty() ? "" : ", ") + std::string(text);
  return list;
}

// A text written in its nearest form, as the message shows it: long ones
// cut short, where a UTF-8 sequence begins.
std::string ShownNearest(std::string_view text) {
  constexpr std::size_t kShown = 60;
  if (text.size() <= kShown) return "written as " + Shown(text);
  // A byte of the form 10xxxxxx continues a sequence, so the cut moves back to the byte that
  // begins it. With a three-byte character at bytes 59 to 61, the cut goes from 60 to 59 and the
  // character is dropped whole. text[60] exists, as shorter texts have returned.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "written as " + Shown(text.substr(0, cut)) + "...";
}

// Characters of a text: UTF-8 sequences, or bytes when it is not UTF-8.
std::int64_t Characters(std::string_view text) {
  if (!IsValidUtf8(text)) return static_cast<std::int64_t>(text.size());
  std::int64_t count = 0;
  // Counts the bytes that do not continue a sequence: the three bytes C3 A9 30 are two characters.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

void AppendCutMark(std::string& out, std::string_view why) {
  out.append("; quorvane-export stopped here, before the end of the database: ");
  // The reason is made one line, as a line break in it would end the comment and leave the rest to
  // be read as definition text.
  AppendOneLineText(out, why);
  out.append("\n; The file is cut. The block below is left open, so that a load and quorvane-check say so.\n"
             "#NewOriginalCourse\n");
}

void CourseBlocks::Comment(std::string_view text) { out_.append("; ").append(OneLineText(text)).append("\n\n"); }

void CourseBlocks::Report(std::string_view table, const std::string& key, std::string_view column,
                          std::string_view what, std::string_view outcome) {
  std::string text;
  // `column` is empty when the problem is with the row as a whole; the text then begins with
  // `what`.
  if (!column.empty()) text.append(column).push_back(' ');
  text.append(what).append("; ").append(outcome);
  problems_.Problem(table, key, text);
}

bool CourseBlocks::IdFits(std::string_view table, const std::string& key, std::string_view column,
                          const KeyRule& rule, const ColumnText& id, std::string_view outcome) {
  if (!id) {
    Report(table, key, column, "has no value (NULL)", outcome);
    return false;
  }
  // Unlike TextLine, this tries no nearest form: a changed ID would name another row. The callers
  // have written the block's marker by now and must take it back on false.
  if (const Misfit misfit = AppendKeyLine(out_, rule, *id); misfit != Misfit::kNone) {
    Report(table, key, column, MisfitText(misfit), outcome);
    return false;
  }
  return true;
}

// NULL needs no line and counts as success. False means that a problem was reported, which
// includes the case where the nearest form was written.
bool CourseBlocks::TextLine(std::string_view table, const std::string& key, std::string_view column,
                            std::size_t key_index, const ColumnText& value, bool course) {
  if (!value) return true;
  const KeyRule& rule = course ? CourseKey(key_index) : OriginalKey(key_index);
  const Misfit misfit = AppendKeyLine(out_, rule, *value);
  if (misfit == Misfit::kNone) return true;
  // An empty value and one outside a fixed list have no nearest form, so the key line is omitted
  // and a load sees no value.
  if (misfit == Misfit::kEmpty || rule.form == ValueForm::kEnumerated) {
    const std::string what = rule.form == ValueForm::kEnumerated && misfit != Misfit::kEmpty
                                 ? Shown(std::string_view(*value)) + " is not one of " + ShownList(rule.allowed)
                                 : std::string(MisfitText(misfit));
    Report(table, key, column, what, kNoValue);
    return false;
  }
  const std::string nearest = NearestQuotedText(*value);
  // The nearest form may break the rule too. Either way the report names what was wrong with the
  // value itself, not with its nearest form.
  if (AppendKeyLine(out_, rule, nearest) != Misfit::kNone) {
    Report(table, key, column, MisfitText(misfit), kNoValue);
    return false;
  }
  Report(table, key, column, MisfitText(misfit), ShownNearest(nearest));
  return false;
}

void CourseBlocks::StatesLine(const std::string& key, std::string_view column, std::size_t key_index,
                              const ColumnText& value) {
  const KeyRule& rule = OriginalKey(key_index);
  if (!value) {
    AppendCountLine(out_, rule, 0);
    return;
  }
  if (value->empty()) {
    Report(kOriginalCourse, key, column, MisfitText(Misfit::kEmpty), "written as 0 states, which a load stores as NULL");
    AppendCountLine(out_, rule, 0);
    return;
  }
  // Only the length survives in a count line. "000" gives 3 without a report; "0x0" gives 3 as
  // well, but is reported because its "x" is lost.
  const std::int64_t count = Characters(*value);
  if (value->find_first_not_of('0') != std::string::npos) {
    Report(kOriginalCourse, key, column, "is not all \"0\"",
           "written as " + std::to_string(count) + " states, one \"0\" for each of its characters");
  }
  AppendCountLine(out_, rule, count);
}

bool CourseBlocks::OriginalCourse(std::span<const ColumnText> row) {
  const std::string key = "OriginalCourseID " + ShownValue(row[0]);
  // Compares with the last original course written only, so rows with equal IDs must arrive next
  // to each other. For A, A, B the second A is left out; for A, B, A the last one would not be
  // noticed.
  if (row[0] && have_last_original_ && *row[0] == last_original_) {
    Report(kOriginalCourse, key, "", "is the key of a row before it too", "left out, as a load keeps the first");
    return false;
  }
  const std::size_t start = out_.size();
  out_.append("#NewOriginalCourse\n");
  if (!IdFits(kOriginalCourse, key, kOriginalCourseColumns[0], OriginalKey(0), row[0], kLeftOut)) {
    out_.resize(start);
    return false;
  }
  // IdFits has returned true, so row[0] has a value. A row left out above is not remembered, and a
  // second one with its ID is then reported for the same misfit.
  last_original_ = *row[0];
  have_last_original_ = true;
  TextLine(kOriginalCourse, key, kOriginalCourseColumns[1], 1, row[1], /*course=*/false);
  StatesLine(key, kOriginalCourseColumns[2], 2, row[2]);
  StatesLine(key, kOriginalCourseColumns[3], 3, row[3]);
  out_.append("#END\n\n");
  return true;
}

bool CourseBlocks::BeginCourse(std::span<const ColumnText> row, bool original_missing) {
  // Reset before anything can fail, so that after an early return Module reports this course's
  // modules as left out instead of adding them to the output.
  course_written_ = false;
  next_module_ = 1;
  course_key_ = "CourseID " + ShownValue(row[0]);
  const std::size_t start = out_.size();
  out_.append("#NewCourse\n");
  constexpr std::string_view kWithModules = "left out, and its modules with it";
  if (!IdFits(kCourse, course_key_, kCourseColumns[0], CourseKey(0), row[0], kWithModules)) {
    out_.resize(start);
    return false;
  }
  TextLine(kCourse, course_key_, kCourseColumns[1], 1, row[1], /*course=*/true);
  if (row[2]) {
    // This ID ties the course to its original course, so a misfit drops the whole block instead of
    // only the line. NULL writes no line here and the course goes on.
    if (const Misfit misfit = AppendKeyLine(out_, CourseKey(2), *row[2]); misfit != Misfit::kNone) {
      out_.resize(start);
      Report(kCourse, course_key_, kCourseColumns[2], MisfitText(misfit), kWithModules);
      return false;
    }
  }
  if (original_missing) {
    Report(kCourse, course_key_, "",
           row[2] ? "belongs to the original course " + Shown(std::string_view(*row[2])) + ", which is not in [OriginalCourse]"
                  : std::string("belongs to no original course ([OriginalCourseID] is NULL)"),
           "written last, where a load refuses it unless the database has that original course");
  }
  // Columns 0 to 2 are written above, since a misfit in two of them drops the course. In the rest
  // it costs at most the one line.
  for (std::size_t column = 3; column < std::size(kCourseColumns); ++column) {
    TextLine(kCourse, course_key_, kCourseColumns[column], column, row[column], /*course=*/true);
  }
  course_written_ = true;
  return true;
}

void CourseBlocks::Module(std::span<const ColumnText> row) {
  // The key is shown only with a problem: most modules have none.
  const auto key = [&] { return course_key_ + ", ModuleNumber " + (row[0] ? Escaped(*row[0]) : "NULL"); };
  if (!course_written_) {
    Report(kModuleNames, key(), "", "belongs to a course that is left out", kLeftOut);
    return;
  }
  std::int64_t number = 0;
  // from_chars must stop exactly at the end of the text: "2a" stops at the "a" and is not whole,
  // while "-1" is whole and is turned down below for being under 1.
  const bool whole = row[0] && !row[0]->empty() &&
                     std::from_chars(row[0]->data(), row[0]->data() + row[0]->size(), number).ptr ==
                         row[0]->data() + row[0]->size();
  if (!whole || number != next_module_) {
    // The expected number moves on only when a module is accepted. For 1, 2, 2, 4, 5 it stands at
    // 3 after the first 2: the second 2 is a repeated key, and 4 and 5 both lie behind the gap.
    // The repeated key is tested first, and only once a module was accepted, so that a 0 at the
    // start is reported as below 1.
    std::string why;
    if (!whole) {
      why = "[ModuleNumber] is not a whole number";
    } else if (next_module_ > 1 && number == next_module_ - 1) {
      why = "is the key of a row before it too, and a load keeps the first";
    } else if (number < 1) {
      why = "[ModuleNumber] is below 1, and a load numbers modules from 1";
    } else if (number > kHighestModule) {
      why = "[ModuleNumber] is above " + std::to_string(kHighestModule) + ", the highest a load numbers";
    } else {
      why = next_module_ == 1 ? std::string("the course has no module 1")
                              : "the course's modules stop at " + std::to_string(next_module_ - 1) + " before it";
      why += ", and a load numbers modules from 1 without gaps";
    }
    Report(kModuleNames, key(), "", why, kLeftOut);
    return;
  }
  ++next_module_;
  // Every module takes a line, for its number; an empty name is how a
  // module without one is written.
  const std::size_t start = out_.size();
  // The usual case ends here without building the key text. After a misfit TextLine goes through
  // the value again, to report it and to try the nearest form.
  if (row[1] && AppendKeyLine(out_, kModuleNameKey, *row[1]) == Misfit::kNone) return;
  if (row[1]) TextLine(kModuleNames, key(), kModuleColumns[1], 9, row[1], /*course=*/true);
  // No line was added: the name is NULL or has no form that fits. Without this line the modules
  // after it would each be read back with a number one too low.
  if (out_.size() == start) out_.append(kModuleNameKey.key).append(" \"\"\n");
}

void CourseBlocks::EndCourse() {
  // A course left out has no marker in the output, so an "#END" here would close a block that was
  // never opened.
  if (course_written_) out_.append("#END\n\n");
  course_written_ = false;
}

// Only reports; nothing goes to the output, as a module can be written only inside its course's
// block.
void CourseBlocks::ModuleWithoutCourse(const ColumnText& course_id, const ColumnText& number) {
  Report(kModuleNames, "CourseID " + ShownValue(course_id) + ", ModuleNumber " + (number ? Escaped(*number) : "NULL"), "",
         "belongs to no course: no [Course] row has its CourseID", kLeftOut);
}

// Leaves no row out, unlike the check in OriginalCourse: the blocks come from BeginCourse, which
// does not compare keys.
void CourseBlocks::CourseKeyTwice(const std::string& course_id) {
  Report(kCourse, "CourseID " + Shown(std::string_view(course_id)), "", "is the key of more than one row",
         "each is written, and a load stores the first and finds it there at the others");
}

}  // namespace quorvane::exporter
