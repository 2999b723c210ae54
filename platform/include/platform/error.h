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

// Socket errors as Winsock numbers them.
constexpr DWORD WSAEACCES = 10013;
constexpr DWORD WSAEINVAL = 10022;
constexpr DWORD WSAEMFILE = 10024;
constexpr DWORD WSAEAFNOSUPPORT = 10047;
constexpr DWORD WSAEADDRINUSE = 10048;
constexpr DWORD WSAEADDRNOTAVAIL = 10049;
constexpr DWORD WSAENETDOWN = 10050;
constexpr DWORD WSAENETUNREACH = 10051;
constexpr DWORD WSAENETRESET = 10052;
constexpr DWORD WSAECONNABORTED = 10053;
constexpr DWORD WSAECONNRESET = 10054;
constexpr DWORD WSAENOBUFS = 10055;
constexpr DWORD WSAENOTCONN = 10057;
constexpr DWORD WSAETIMEDOUT = 10060;
constexpr DWORD WSAECONNREFUSED = 10061;
constexpr DWORD WSAEHOSTDOWN = 10064;
constexpr DWORD WSAEHOSTUNREACH = 10065;

// The code Windows reports for the errno of a failed socket call: a Winsock
// code for the network errors, ERROR_OPERATION_ABORTED for a cancelled
// operation, else ErrnoToWin32's code.
DWORD SocketErrnoToWin32(int err);
// The system's text for a socket error code, like FormatSystemMessage
// (which it falls back on for codes that are not Winsock's).
std::string FormatSocketMessage(DWORD code);

}  // namespace platform
