// The emulated system store: what the viewer changes or reads of the machine's
// settings where Linux has no counterpart, kept in one folder
// (GetSettings().systemStoreDir; tests point it at a temporary folder):
//  - registry hives HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and
//    HKEY_LOCAL_MACHINE, with typed values behind a Win32-style API;
//  - the taskbar's state (SHAppBarMessage);
//  - the accessibility records and the screen-saver switch
//    (SystemParametersInfo).
//
// On disk, every key is a folder under registry/<hive>/ (names with '/', '%',
// a leading '.' or bytes outside printable ASCII written as %XX), and its
// values are a text file ".values" in it, one value a line:
//   "ProxyEnable"=dword:00000000
//   "DisableTaskMgr"=sz:"1\0"
//   @=sz:"C:\\HNC\\Hwp.exe\0"           (@ is the key's default value)
//   "Other"=hex(3):01,02,03
// String data are shown byte for byte (C escapes, \xHH outside printable
// ASCII), so values keep exactly the bytes they were written with. The
// desktop state is the file "desktop" of key=value lines. Files are replaced
// atomically (written aside, then renamed), and one lock serialises the
// process's readers and writers. Key and value names compare without regard
// to case.
//
// Beside them the store keeps journals: small records that must outlive the
// process that wrote them (the lock-down's record of the settings it found),
// one file "<name>.journal" each of "key=value" lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/types.h"

namespace platform {

// ---- Registry ----

using LSTATUS = std::int32_t;
struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000U));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001U));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002U));

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key (never creates one); subKey null or empty opens the
// key itself again. ERROR_FILE_NOT_FOUND when the key does not exist,
// ERROR_ACCESS_DENIED when write access is asked of a write-protected key.
LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM samDesired, HKEY* result);
// Opens a key, creating it and the keys above it when missing.
LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, const char* className, DWORD options,
                       REGSAM samDesired, const void* securityAttributes, HKEY* result, DWORD* disposition);
// valueName null or empty: the key's default value. With data null, gives the
// size alone. A buffer too small gives ERROR_MORE_DATA and the size needed.
// ERROR_FILE_NOT_FOUND for a missing value.
LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                        DWORD* dataSize);
// Stores exactly dataSize bytes of data with the type (a string's terminating
// zero is part of the data only when the caller counts it).
LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                      DWORD dataSize);
LSTATUS RegDeleteValue(HKEY key, const char* valueName);
LSTATUS RegCloseKey(HKEY key);

// Stands in for a key's access control list: a write-protected key opens for
// reading only (as keys that need administrator rights do for a standard
// user). The key must exist.
LSTATUS RegSetKeyWriteProtected(HKEY key, const char* subKey, bool writeProtected);

// ---- Taskbar ----

constexpr DWORD ABM_GETSTATE = 0x4;
constexpr DWORD ABM_SETSTATE = 0xA;
constexpr UINT ABS_AUTOHIDE = 0x1;
constexpr UINT ABS_ALWAYSONTOP = 0x2;

struct APPBARDATA {
  DWORD cbSize = sizeof(APPBARDATA);
  HWND hWnd = nullptr;
  UINT uCallbackMessage = 0;
  UINT uEdge = 0;
  LPARAM lParam = 0;
};

// ABM_GETSTATE answers the state (ABS_* flags; at first ABS_ALWAYSONTOP);
// ABM_SETSTATE keeps data->lParam's ABS_* flags and answers TRUE. Other
// messages answer 0.
UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data);

// ---- Accessibility records and screen saver ----

constexpr UINT SPI_GETSCREENSAVEACTIVE = 0x0010;
constexpr UINT SPI_SETSCREENSAVEACTIVE = 0x0011;
constexpr UINT SPI_GETFILTERKEYS = 0x0032;
constexpr UINT SPI_SETFILTERKEYS = 0x0033;
constexpr UINT SPI_GETTOGGLEKEYS = 0x0034;
constexpr UINT SPI_SETTOGGLEKEYS = 0x0035;
constexpr UINT SPI_GETSTICKYKEYS = 0x003A;
constexpr UINT SPI_SETSTICKYKEYS = 0x003B;
constexpr UINT SPIF_UPDATEINIFILE = 0x1;
constexpr UINT SPIF_SENDCHANGE = 0x2;

constexpr DWORD SKF_STICKYKEYSON = 0x1;
constexpr DWORD SKF_AVAILABLE = 0x2;
constexpr DWORD SKF_HOTKEYACTIVE = 0x4;
constexpr DWORD SKF_CONFIRMHOTKEY = 0x8;
constexpr DWORD TKF_TOGGLEKEYSON = 0x1;
constexpr DWORD TKF_AVAILABLE = 0x2;
constexpr DWORD TKF_HOTKEYACTIVE = 0x4;
constexpr DWORD TKF_CONFIRMHOTKEY = 0x8;
constexpr DWORD FKF_FILTERKEYSON = 0x1;
constexpr DWORD FKF_AVAILABLE = 0x2;
constexpr DWORD FKF_HOTKEYACTIVE = 0x4;
constexpr DWORD FKF_CONFIRMHOTKEY = 0x8;

struct STICKYKEYS {
  UINT cbSize = sizeof(STICKYKEYS);
  DWORD dwFlags = 0;
};
struct TOGGLEKEYS {
  UINT cbSize = sizeof(TOGGLEKEYS);
  DWORD dwFlags = 0;
};
struct FILTERKEYS {
  UINT cbSize = sizeof(FILTERKEYS);
  DWORD dwFlags = 0;
  DWORD iWaitMSec = 0;
  DWORD iDelayMSec = 0;
  DWORD iRepeatMSec = 0;
  DWORD iBounceMSec = 0;
};
static_assert(sizeof(STICKYKEYS) == 8 && sizeof(TOGGLEKEYS) == 8 && sizeof(FILTERKEYS) == 24);

// The accessibility records (uiParam and the record's cbSize must both be the
// record's size) and the screen-saver switch (SPI_SETSCREENSAVEACTIVE takes it
// in uiParam; SPI_GETSCREENSAVEACTIVE writes a BOOL to pvParam). A machine
// never set has the system's defaults: sticky keys 0x1FE, toggle keys 0x3E,
// filter keys 0x7E with 1000/1000/500/0 ms, screen saver active. FALSE with
// ERROR_INVALID_PARAMETER for a wrong size, a null record or another action.
BOOL SystemParametersInfo(UINT action, UINT uiParam, void* pvParam, UINT winIni);

// ---- Journals ----

// A journal's entries: names and values of printable ASCII without '=' in
// names and without line breaks anywhere.
using JournalEntries = std::map<std::string, std::string>;

// Writes the journal whole as databases write theirs: a temporary file in the
// same folder, flushed to the disk, renamed over the old journal, the folder
// flushed; a reader (a later run after a crash included) finds the old
// journal or the new one, never a cut one. False when it could not be
// written or an entry is not of the form above.
bool WriteJournal(const std::string& name, const JournalEntries& entries);
// False when there is no journal of that name (or it cannot be read); lines
// that are no entry are skipped.
bool ReadJournal(const std::string& name, JournalEntries& entries);
// Removes the journal; true when none is left.
bool DeleteJournal(const std::string& name);

}  // namespace platform
