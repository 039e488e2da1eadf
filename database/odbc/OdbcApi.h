#pragma once

// The ODBC headers: Windows' need <windows.h> before them; unixODBC's stand
// alone. Both define SQLWCHAR as a 16-bit unit, so texts are UTF-16 on
// every platform.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide texts must be UTF-16");
