// Resources carried in the program: the pages (RT_HTML) and their scripts
// (type "JS"), built from the files under pages/.
#pragma once

#include <string>
#include <string_view>

namespace platform::resources {

constexpr int RT_HTML = 23;

struct Resource {
  const char* type;  // "JS", or "23" for RT_HTML
  int id;
  const unsigned char* data;
  unsigned long size;
  const char* mimeType;
};

// The resource of that type ("JS", "HTML", "23" or "RT_HTML") and id, or null.
const Resource* Find(std::string_view type, int id);

}  // namespace platform::resources
