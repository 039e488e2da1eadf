#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "definition/KeyTable.h"

namespace quorvane::exporter {

// Why a value cannot stand on its key line as it is.
enum class Misfit {
  kNone,
  kEmpty,        // a load never writes an empty text
  kEnds,         // a word with white space at an end, which a load trims
  kLineBreak,    // a line feed, which ends the line
  kEndMark,      // a byte 26, where a load's reading of the file ends
  kNotUtf8,      // a load reads such bytes as Windows-1252
  kNotAllowed,   // a setting outside its key's allowed texts
};

// Why, for the message that names the row.
std::string_view MisfitText(Misfit misfit);

// Appends the key line of `rule` with `text` and its line end to `out`, when
// the definition reader reads that line back as `text` and a load stores
// that text byte for byte. Otherwise appends nothing and says why.
Misfit AppendKeyLine(std::string& out, const KeyRule& rule, std::string_view text);

// Appends the key line of an integer key.
void AppendCountLine(std::string& out, const KeyRule& rule, std::int64_t count);

// The text nearest to `text` that a quoted value holds as it is: each line
// feed (with a carriage return right before it) a space, bytes 26 left out,
// and a text that is not UTF-8 read as Windows-1252, as a load would store
// it. A carriage return on its own stays: a line holds it.
std::string NearestQuotedText(std::string_view text);

}  // namespace quorvane::exporter
