/*
 * Gathers the diagnostic records of an ODBC handle into one line of UTF-8 text and a list of
 * SQLSTATEs that callers can test. ReadDiagnostics asks for records from 1 upward until a call
 * yields none, joins their messages with ";" and masks passwords in the joined text.
 */
#include "database/odbc/OdbcDiagnostics.h"

#include <algorithm>

#include "common/Utf16Text.h"

namespace quorvane {
namespace {

// Messages end lines of their own ("...;\nError while executing the
// query"): each run of white space becomes one space.
void AppendOneLine(std::string& line, std::string_view message) {
  // A space is owed, and written only before a further character, so trailing white space
  // vanishes: "a;" and "\nb\n" give "a; b".
  bool space = !line.empty();
  for (const char c : message) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = true;
      continue;
    }
    if (space && !line.empty()) line.push_back(' ');
    space = false;
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
    // become spaces.
    line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  }
}

}  // namespace

bool OdbcDiagnostics::HasState(std::string_view state) const {
  return std::find(states.begin(), states.end(), state) != states.end();
}

bool OdbcDiagnostics::ConnectionLost() const {
  // SQLSTATE class 08 holds the connection exceptions, such as 08S01.
  return std::any_of(states.begin(), states.end(), [](const std::string& state) { return state.starts_with("08"); });
}

OdbcDiagnostics ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle, SQLRETURN rc, const ShownOdbc& shown) {
  OdbcDiagnostics diagnostics;
  std::string text;
  for (SQLSMALLINT record = 1; handle != SQL_NULL_HANDLE; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::u16string message(512, u'\0');
    SQLSMALLINT length = 0;
    SQLRETURN got = SQLGetDiagRecW(handle_type, handle, record, state, &native,
                                   reinterpret_cast<SQLWCHAR*>(message.data()),
                                   static_cast<SQLSMALLINT>(message.size()), &length);
    // The length leaves out the terminator, so 512 units already overflow a buffer of 512; the
    // same record is then read again with room for 513.
    if (got == SQL_SUCCESS_WITH_INFO && static_cast<std::size_t>(length) >= message.size()) {
      message.assign(static_cast<std::size_t>(length) + 1, u'\0');
      got = SQLGetDiagRecW(handle_type, handle, record, state, &native, reinterpret_cast<SQLWCHAR*>(message.data()),
                           static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (got != SQL_SUCCESS && got != SQL_SUCCESS_WITH_INFO) break;
    message.resize(std::min(message.size() - 1, static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0))));
    diagnostics.states.push_back(Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5)));
    if (record == 1) diagnostics.native_code = static_cast<int>(native);
    if (!text.empty()) text.append(";");
    AppendOneLine(text, Utf16ToUtf8(message));
  }
  // Also reached with a null handle, for which the loop never runs.
  if (text.empty()) text = "ODBC call failed with return code " + std::to_string(rc);
  diagnostics.text = shown.Scrub(text);
  return diagnostics;
}

}  // namespace quorvane
