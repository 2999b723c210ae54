// Globally unique identifiers (CoCreateGuid with StringFromGUID2's text).
#pragma once

#include <string>

namespace platform {

// A fresh random GUID in its braced, hyphenated, upper-case form of 38
// characters: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string CreateGuidText();

}  // namespace platform
