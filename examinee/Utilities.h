// File and system utilities of the viewer. Texts are ANSI (code page 949)
// byte strings unless said otherwise.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

BOOL CreateDirectories(std::string_view path);
BOOL DeleteDirectoryTree(std::string_view folder);
BOOL DeleteFileRobust(std::string_view file);

// The program's own file (full != 0) or its folder without a final
// backslash. Filled on the first call and never changed afterwards.
const std::string& GetModulePath(int full = 0);
// Forgets the cached texts so that tests can point the program elsewhere.
void ResetModulePathForTesting();
// The program folder's exam_data, offlineResult and log are shared with the
// PC's other examinee accounts (the install gives them to the data group):
// nothing there is reached through a link one of them planted, and what is
// made there is the owner's and the group's (see SetGuardedFolders).
void GuardSharedFolders();

std::string GetProgramVersionText();
HWND FindChildWindow(HWND parent, const char* className, const char* title);
BOOL IsProcessRunning(std::string_view exeName);
double GetFileVersionNumber(std::string_view path);
