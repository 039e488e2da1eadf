#pragma once

#include <span>
#include <string>
#include <string_view>

#include "definition/ReaderReport.h"

namespace quorvane::check {

// A text of the definition file as a message shows it: in double quotes, as
// a load reads it (Windows-1252 when it is not UTF-8), with \" and \\ for
// quotes and backslashes, control characters escaped as in every
// diagnostic text (OneLineText) so that a finding stays on one line, and
// long texts cut short.
std::string Shown(std::string_view text);

// `text` as a load reads it, with its control characters escaped
// (OneLineText) so that it stays on one line.
std::string OneLine(std::string_view text);

// "course block of line 12", "original course block of line 3".
std::string BlockName(const BlockInfo& block);

// The kind of block alone: "course block", "original course block".
std::string_view KindName(BlockKind kind);

// "\"ON\", \"OFF\", \"AUTO\"".
std::string ShownList(std::span<const std::string_view> texts);

// "2 courses", "1 course".
std::string Counted(std::size_t count, std::string_view singular, std::string_view plural);

}  // namespace quorvane::check
