// The ODBC API (unixODBC on POSIX, Windows' own driver manager on Windows, whose headers need
// the system's types first).
#pragma once

#ifdef _WIN32
#include "platform/win32/utf16.h"
#endif

// clang-format off
#include <sql.h>
#include <sqlext.h>
// clang-format on
