// Message boxes raised through the application framework: the program's name
// as caption, and when the type names no icon, the icon the framework adds
// for its buttons (the exclamation mark for OK and OK/Cancel, the question
// mark for Yes/No and Yes/No/Cancel).
#pragma once

#include <string_view>

#include "platform/msgbox.h"

int AppMessageBox(std::string_view textAnsi, UINT type, std::string_view appName, HWND owner = nullptr);
