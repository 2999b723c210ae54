// The emulated system store's files as a hand edit or a damaged disk may leave
// them: a key's values file and the desktop file, read through the registry
// and SystemParametersInfo calls. A write keeps every value it read, byte for
// byte, and a key of any name holds only the values written to it.
//
// Input: a key name, the values file, then the desktop file (split by the
// fuzzer's data provider).
#include <fuzzer/FuzzedDataProvider.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/settings.h"
#include "platform/store.h"

namespace {

using namespace platform;
namespace stdfs = std::filesystem;

constexpr char kMarker[] = "examora-fuzz-marker";

struct Read {
  LSTATUS status = 0;
  DWORD type = 0;
  std::string data;
  bool operator==(const Read&) const = default;
};

Read Query(HKEY key, const char* name) {
  Read read;
  DWORD size = 0;
  read.status = RegQueryValueEx(key, name, nullptr, &read.type, nullptr, &size);
  if (read.status != ERROR_SUCCESS) return read;
  read.data.resize(size);
  read.status = RegQueryValueEx(key, name, nullptr, &read.type, reinterpret_cast<BYTE*>(read.data.data()), &size);
  read.data.resize(size);
  return read;
}

// Names that the lines of a values file seem to give (quoted, no escapes).
std::vector<std::string> NamesIn(const std::string& text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    if (text[at] == '"') {
      const std::size_t close = text.find('"', at + 1);
      if (close != std::string::npos && close < eol) {
        const std::string name = text.substr(at + 1, close - at - 1);
        if (name.find('\\') == std::string::npos && name.find('\0') == std::string::npos) names.push_back(name);
      }
    }
    at = eol + 1;
  }
  return names;
}

void SetMarker(HKEY key, DWORD number) {
  fuzzsupport::Check(RegSetValueEx(key, kMarker, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                   sizeof number) == ERROR_SUCCESS,
                     "cannot write a value to a key that opened for writing");
}

// Every value read back unchanged after the key's file was rewritten.
void CheckValues(const std::string& storeDir, const std::string& valuesText) {
  const std::string folder = storeDir + "/registry/HKEY_CURRENT_USER/Fuzz";
  stdfs::create_directories(folder);
  fuzzsupport::WriteFile(folder + "/.values", valuesText);
  HKEY key = nullptr;
  fuzzsupport::Check(RegOpenKeyEx(HKEY_CURRENT_USER, "Fuzz", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS,
                     "cannot open the key");
  std::vector<std::string> names = NamesIn(valuesText);
  names.push_back("");
  std::map<std::string, Read> before;
  for (const std::string& name : names) before[name] = Query(key, name.c_str());

  SetMarker(key, 1);
  const std::string first = fuzzsupport::ReadFile(folder + "/.values");
  for (const std::string& name : names) {
    if (name.size() == sizeof kMarker - 1 && strcasecmp(name.c_str(), kMarker) == 0) continue;
    fuzzsupport::Check(Query(key, name.c_str()) == before[name], "a rewrite changed the value \"" + name + "\"");
  }
  // The rewritten file is read and written again as it stands.
  SetMarker(key, 1);
  fuzzsupport::Check(fuzzsupport::ReadFile(folder + "/.values") == first,
                     "a file the store wrote reads back as other values");
  RegCloseKey(key);
}

// A key made under any name holds the one value written to it, and no other
// key holds any.
void CheckKeyName(const std::string& storeDir, const std::string& name) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  const char text[] = "x";
  if (RegSetValueEx(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text) == ERROR_SUCCESS) {
    fuzzsupport::Check(Query(key, "v") == Read{ERROR_SUCCESS, REG_SZ, std::string(text, sizeof text)},
                       "the value written does not read back");
    std::size_t lines = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(storeDir + "/registry/HKEY_LOCAL_MACHINE")) {
      if (entry.path().filename() != ".values") continue;
      const std::string content = fuzzsupport::ReadFile(entry.path().string());
      std::size_t at = 0;
      while (at < content.size()) {
        std::size_t eol = content.find('\n', at);
        if (eol == std::string::npos) eol = content.size();
        if (eol > at && content[at] != ';' && content[at] != '#') ++lines;
        at = eol + 1;
      }
    }
    fuzzsupport::Check(lines == 1, "the key's name wrote lines that read as values: " + name);
  }
  RegCloseKey(key);
}

template <typename Record>
Record Get(UINT action) {
  Record record;
  fuzzsupport::Check(SystemParametersInfo(action, sizeof record, &record, 0) == TRUE, "a record cannot be read");
  return record;
}

// What the desktop file gives is written back and read again unchanged.
void CheckDesktop(const std::string& storeDir, const std::string& desktopText) {
  fuzzsupport::WriteFile(storeDir + "/desktop", desktopText);
  APPBARDATA bar;
  SHAppBarMessage(ABM_GETSTATE, &bar);
  BOOL saver = FALSE;
  fuzzsupport::Check(SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &saver, 0) == TRUE, "no screen saver flag");
  auto sticky = Get<STICKYKEYS>(SPI_GETSTICKYKEYS);
  const auto toggle = Get<TOGGLEKEYS>(SPI_GETTOGGLEKEYS);
  const auto filter = Get<FILTERKEYS>(SPI_GETFILTERKEYS);
  fuzzsupport::Check(SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof sticky, &sticky, SPIF_UPDATEINIFILE) == TRUE,
                     "the sticky keys record cannot be written");
  BOOL saverAgain = FALSE;
  SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &saverAgain, 0);
  const auto stickyAgain = Get<STICKYKEYS>(SPI_GETSTICKYKEYS);
  const auto toggleAgain = Get<TOGGLEKEYS>(SPI_GETTOGGLEKEYS);
  const auto filterAgain = Get<FILTERKEYS>(SPI_GETFILTERKEYS);
  fuzzsupport::Check(saver == saverAgain && sticky.dwFlags == stickyAgain.dwFlags &&
                         toggle.dwFlags == toggleAgain.dwFlags && filter.dwFlags == filterAgain.dwFlags &&
                         filter.iWaitMSec == filterAgain.iWaitMSec && filter.iDelayMSec == filterAgain.iDelayMSec &&
                         filter.iRepeatMSec == filterAgain.iRepeatMSec &&
                         filter.iBounceMSec == filterAgain.iBounceMSec,
                     "a desktop record changed when the file was written back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GetSettings().systemStoreDir = fuzzsupport::Scratch() + "/store";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string storeDir = fuzzsupport::FreshFolder("store");
  FuzzedDataProvider provider(data, size);
  const std::string keyName = provider.ConsumeRandomLengthString(300);
  const std::string valuesText = provider.ConsumeRandomLengthString(size);
  const std::string desktopText = provider.ConsumeRemainingBytesAsString();
  CheckValues(storeDir, valuesText);
  CheckKeyName(storeDir, keyName.substr(0, keyName.find('\0')));
  CheckDesktop(storeDir, desktopText);
  return 0;
}
