// Version resources (VS_VERSIONINFO) of Windows program files, read by a small
// portable reader of the PE format: the fixed file information, the
// translation table (VarFileInfo\Translation) and the string tables
// (StringFileInfo). Strings are handed out in the ANSI code page.
//
// The viewer's own program file is no PE file on Linux; GetOwnVersionInfo
// gives its built-in version block instead.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace platform {

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature = 0;
  DWORD dwStrucVersion = 0;
  DWORD dwFileVersionMS = 0;
  DWORD dwFileVersionLS = 0;
  DWORD dwProductVersionMS = 0;
  DWORD dwProductVersionLS = 0;
  DWORD dwFileFlagsMask = 0;
  DWORD dwFileFlags = 0;
  DWORD dwFileOS = 0;
  DWORD dwFileType = 0;
  DWORD dwFileSubtype = 0;
  DWORD dwFileDateMS = 0;
  DWORD dwFileDateLS = 0;
};

struct VersionTranslation {
  WORD language = 0;  // for example 0x0412, Korean
  WORD codePage = 0;  // for example 1200 (UTF-16) or 949
};

struct VersionStringTable {
  // The table's key as stored: language and code page as eight hexadecimal
  // digits, for example "041204b0".
  std::string key;
  // Name and value of each string, in stored order.
  std::vector<std::pair<std::string, std::string>> strings;
};

struct VersionInfo {
  bool hasFixedInfo = false;
  VS_FIXEDFILEINFO fixed;
  std::vector<VersionTranslation> translations;
  std::vector<VersionStringTable> stringTables;
};

// Reads the version resource of a program file (ANSI path). FALSE with the last
// error set when the file cannot be read (the file system's code),
// is no PE file (ERROR_BAD_EXE_FORMAT), carries no version resource
// (ERROR_RESOURCE_TYPE_NOT_FOUND) or a malformed one (ERROR_INVALID_DATA).
bool GetFileVersionInfo(std::string_view ansiPath, VersionInfo& info);

// Parses a VS_VERSIONINFO block as it lies in a resource. False when the block
// is not one.
bool ParseVersionBlock(std::string_view block, VersionInfo& info);

// The value of a string query of the form
// "\\StringFileInfo\\<language><code page>\\<name>", names compared without
// regard to case. False when the table or the string is missing.
bool VerQueryValueString(const VersionInfo& info, std::string_view subBlock, std::string& value);
// The query "\\": the fixed file information. False when the block has none.
bool VerQueryFixedFileInfo(const VersionInfo& info, VS_FIXEDFILEINFO& fixed);
// The query "\\VarFileInfo\\Translation": the (language, code page) pairs in
// stored order. False when the block has no translation or an empty one.
bool VerQueryTranslations(const VersionInfo& info, std::vector<VersionTranslation>& translations);

// The viewer's own version block: file and product version 2.0.1.0, Korean
// (0x0412) with code page 1200, and the usual strings.
const VersionInfo& GetOwnVersionInfo();

}  // namespace platform
