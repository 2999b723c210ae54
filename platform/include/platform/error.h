// The calling thread's last Win32 error code, and the system texts for codes.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

DWORD GetLastError();
void SetLastError(DWORD code);

// Maps an errno value to the Win32 error code that Windows would report.
DWORD ErrnoToWin32(int err);

// The system's text for a Win32 error code, in the ANSI code page, ending in
// CR LF as FormatMessage gives it. Unknown codes give an empty text.
std::string FormatSystemMessage(DWORD code);

}  // namespace platform
