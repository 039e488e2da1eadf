#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Every diagnostic text is one line, also when a path, URI or value that it
// shows holds a control character: line feed and carriage return are
// written as \n and \r, every other byte below 0x20 and 0x7F as \xHH. Other
// bytes (UTF-8 sequences among them) are kept as they are, and so is the
// backslash, which Windows paths are full of.
std::string OneLineText(std::string_view text);

// The same, appended to `line`.
void AppendOneLineText(std::string& line, std::string_view text);

// True when OneLineText would change `text`.
bool HoldsControlCharacter(std::string_view text);

}  // namespace quorvane
