// The version reader on any file: the PE headers and resource directories
// that lead to the version block, and the block itself (the input is also
// parsed as a bare block). Every string the reader reports must be found by
// its query, and the queries must hold up on whatever was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/error.h"
#include "platform/version.h"

namespace {

void CheckQueries(const platform::VersionInfo& info) {
  platform::VS_FIXEDFILEINFO fixed;
  fuzzsupport::Check(platform::VerQueryFixedFileInfo(info, fixed) == info.hasFixedInfo,
                     "the fixed information query disagrees with the block");
  std::vector<platform::VersionTranslation> translations;
  fuzzsupport::Check(platform::VerQueryTranslations(info, translations) == !info.translations.empty(),
                     "the translation query disagrees with the block");
  for (const auto& table : info.stringTables) {
    for (const auto& [name, text] : table.strings) {
      std::string value;
      const std::string query = "\\StringFileInfo\\" + table.key + "\\" + name;
      const bool found = platform::VerQueryValueString(info, query, value);
      if (!table.key.empty() && !name.empty() && table.key.find('\\') == std::string::npos &&
          name.find('\\') == std::string::npos) {
        fuzzsupport::Check(found, "a string of the block is not found by its query: " + query);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = fuzzsupport::FreshFolder("version") + "/program.exe";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzzsupport::WriteFile(file, bytes);

  platform::VersionInfo info;
  if (platform::GetFileVersionInfo(file, info)) {
    CheckQueries(info);
  } else {
    const DWORD error = platform::GetLastError();
    fuzzsupport::Check(error == ERROR_BAD_EXE_FORMAT || error == ERROR_RESOURCE_TYPE_NOT_FOUND ||
                           error == ERROR_INVALID_DATA,
                       "an unexpected error for a readable file: " + std::to_string(error));
  }

  platform::VersionInfo block;
  if (platform::ParseVersionBlock(bytes, block)) CheckQueries(block);
  return 0;
}
