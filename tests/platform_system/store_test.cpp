/*
 * Tests the platform layer's registry functions together with its SystemParametersInfo and
 * SHAppBarMessage settings, all kept as files under the settings' systemStoreDir. The StoreTest
 * fixture points that folder into a fresh temporary folder for each test; afterwards it closes
 * every handle it handed out and then restores the old folder. Each key is a folder under
 * store/registry/<hive>, its values are in a text file named .values, and desktop settings go to
 * store/desktop. Several tests read or write those files directly to check the on-disk format in
 * both directions.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/store.h"

namespace {

using namespace platform;

// Each test starts with an empty store, so neither of these keys exists until a test creates it.
constexpr const char* kPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class StoreTest : public ::testing::Test {
 protected:
  // Saves the store folder and redirects it into this test's temporary folder, so no test sees the
  // keys of another.
  void SetUp() override {
    saved_ = GetSettings().systemStoreDir;
    GetSettings().systemStoreDir = dir_.Native("store");
  }
  // Handles are closed before the folder is restored, while the store they were opened in is still
  // the current one.
  void TearDown() override {
    for (HKEY key : open_) RegCloseKey(key);
    GetSettings().systemStoreDir = saved_;
  }

  // Creates or opens the key and records the handle for TearDown; a failed create is reported, but
  // its null handle is still recorded.
  HKEY Create(HKEY root, const char* path, REGSAM access = KEY_READ | KEY_WRITE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    open_.push_back(key);
    return key;
  }
  // Unlike Create it never creates, and only a handle that actually opened is recorded.
  LSTATUS Open(HKEY root, const char* path, REGSAM access, HKEY& key) {
    key = nullptr;
    const LSTATUS result = RegOpenKeyEx(root, path, 0, access, &key);
    if (result == ERROR_SUCCESS) open_.push_back(key);
    return result;
  }
  static LSTATUS SetBytes(HKEY key, const char* name, DWORD type, const std::string& bytes) {
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
  }
  // The value's type and bytes, or the error.
  static LSTATUS Get(HKEY key, const char* name, DWORD& type, std::string& bytes) {
    // The first call asks only for the size and the second reads into a buffer of that size; the
    // size it returns then trims the string to what was written.
    DWORD size = 0;
    LSTATUS result = RegQueryValueEx(key, name, nullptr, &type, nullptr, &size);
    if (result != ERROR_SUCCESS) return result;
    bytes.assign(size, '\0');
    result = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    bytes.resize(size);
    return result;
  }
  // Reads a file of the store by its path below the store folder, to check the format on disk.
  std::string StoreFile(const std::string& relative) const {
    return testsupport::ReadFile(dir_.Native("store/" + relative));
  }

  testsupport::TempDir dir_;
  std::string saved_;
  // Every handle opened through Create or Open, closed in TearDown.
  std::vector<HKEY> open_;
};

TEST_F(StoreTest, OpeningNeverCreatesAKey) {
  HKEY key;
  // A failed open creates nothing on disk, not even the folders above the key.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, kPolicies, KEY_READ | KEY_WRITE, key), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(dir_.Native("store/registry/HKEY_CURRENT_USER/Software")));

  DWORD disposition = 0;
  HKEY created = nullptr;
  // The disposition tells a new key from an existing one, so the second create of the same path
  // reports the key as opened.
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kPolicies, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                           &disposition),
            ERROR_SUCCESS);
  open_.push_back(created);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kPolicies, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                           &disposition),
            ERROR_SUCCESS);
  open_.push_back(created);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  // Keys above were made too; names compare without regard to case; a key
  // opens relative to another one.
  HKEY software;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "SOFTWARE\\microsoft", KEY_READ, software), ERROR_SUCCESS);
  // A trailing backslash is accepted, and a null subkey opens the key itself.
  EXPECT_EQ(Open(software, "windows\\CurrentVersion\\policies\\SYSTEM\\", KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(Open(software, nullptr, KEY_READ, key), ERROR_SUCCESS);
  // A missing last part fails even though its parent exists.
  EXPECT_EQ(Open(software, "Windows\\Nothing", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  // The hives are apart.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, "Software", KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

TEST_F(StoreTest, ValuesKeepTheirTypeAndExactBytes) {
  HKEY key = Create(HKEY_CLASSES_ROOT, "CLSID\\{2291CF00-64A1-4877-A9B4-68CFE89612D6}\\LocalServer32");
  std::string everyByte;
  // All 256 byte values, 0 to 255, so any byte changed by the store's encoding would show.
  for (int i = 0; i < 256; ++i) everyByte.push_back(static_cast<char>(i));
  const std::string korean = Utf8ToAnsi("C:\\한글\\Hwp.exe") + std::string(1, '\0');
  const DWORD zero = 0;
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  };
  // Values keep exactly the bytes given: no terminator is added or removed, a two-byte DWORD stays
  // two bytes, and an unknown type number comes back unchanged.
  const Case cases[] = {
      {"", REG_SZ, korean},                                   // the default value
      {"DisableTaskMgr", REG_SZ, std::string("1\0", 2)},      // with its terminator
      {"NoTerminator", REG_SZ, "abc"},                        // as the writer counted it
      {"Path", REG_EXPAND_SZ, std::string("%ProgramFiles%\\\"q\"\\\n\0", 21)},
      {"ProxyEnable", REG_DWORD, std::string(reinterpret_cast<const char*>(&zero), 4)},
      {"Short", REG_DWORD, "\x01\x02"},
      {"Binary", REG_BINARY, everyByte},
      {"Empty", REG_SZ, ""},
      {"Odd", 0x1234, "x"},
  };
  for (const Case& c : cases) ASSERT_EQ(SetBytes(key, c.name, c.type, c.bytes), ERROR_SUCCESS) << c.name;

  // Read back through a fresh handle, from what is on disk.
  HKEY reopened;
  // The lower-case path opens the same key.
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, "clsid\\{2291cf00-64a1-4877-a9b4-68cfe89612d6}\\LocalServer32", KEY_READ,
                 reopened),
            ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(Get(reopened, c.name, type, bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes);
  }
  DWORD type = 0;
  std::string bytes;
  EXPECT_EQ(Get(reopened, nullptr, type, bytes), ERROR_SUCCESS);  // null also names the default value
  EXPECT_EQ(bytes, korean);
  // Value names match without regard to case.
  EXPECT_EQ(Get(reopened, "disabletaskmgr", type, bytes), ERROR_SUCCESS);
  EXPECT_EQ(Get(reopened, "Missing", type, bytes), ERROR_FILE_NOT_FOUND);
}

TEST_F(StoreTest, QueryBufferRules) {
  HKEY key = Create(HKEY_CURRENT_USER, kPolicies);
  ASSERT_EQ(SetBytes(key, "DisableTaskMgr", REG_SZ, std::string("1\0", 2)), ERROR_SUCCESS);
  BYTE buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  DWORD type = 0;
  // A one-byte buffer is too small for the two-byte value, so the call fails with ERROR_MORE_DATA,
  // sets size to the 2 bytes needed and writes nothing.
  DWORD size = 1;
  EXPECT_EQ(RegQueryValueEx(key, "DisableTaskMgr", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 2U);
  EXPECT_EQ(buffer[0], 'x');  // nothing written
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueEx(key, "DisableTaskMgr", nullptr, &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 2U);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::memcmp(buffer, "1\0", 2), 0);
  // A buffer given without a size is refused.
  EXPECT_EQ(RegQueryValueEx(key, "DisableTaskMgr", nullptr, &type, buffer, nullptr), ERROR_INVALID_PARAMETER);
  // With every output null, the call only checks that the value exists.
  EXPECT_EQ(RegQueryValueEx(key, "DisableTaskMgr", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // Null data with a size of 3 is refused with ERROR_NOACCESS rather than read.
  EXPECT_EQ(RegSetValueEx(key, "x", 0, REG_SZ, nullptr, 3), ERROR_NOACCESS);
}

TEST_F(StoreTest, DeletingValues) {
  HKEY key = Create(HKEY_CURRENT_USER, kPolicies);
  ASSERT_EQ(SetBytes(key, "DisableTaskMgr", REG_SZ, std::string("1\0", 2)), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key, "Other", REG_SZ, std::string("2\0", 2)), ERROR_SUCCESS);
  // Deletion matches the name without regard to case, so the second delete finds nothing.
  EXPECT_EQ(RegDeleteValue(key, "DISABLETASKMGR"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, "DisableTaskMgr"), ERROR_FILE_NOT_FOUND);
  DWORD type;
  std::string bytes;
  EXPECT_EQ(Get(key, "DisableTaskMgr", type, bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(key, "Other", type, bytes), ERROR_SUCCESS);
  // Writing a value again keeps its first spelling and its place.
  ASSERT_EQ(SetBytes(key, "OTHER", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
  // The upper-case write replaced the value stored as Other and changed its type.
  EXPECT_EQ(Get(key, "Other", type, bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
}

TEST_F(StoreTest, AccessRightsHandlesAndPaths) {
  HKEY writable = Create(HKEY_CURRENT_USER, kInternet);
  ASSERT_EQ(SetBytes(writable, "ProxyEnable", REG_DWORD, std::string("\x01\0\0\0", 4)), ERROR_SUCCESS);

  HKEY readOnly;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, kInternet, KEY_READ, readOnly), ERROR_SUCCESS);
  // A KEY_READ handle can neither set nor delete a value, and a KEY_SET_VALUE handle cannot read
  // one.
  EXPECT_EQ(SetBytes(readOnly, "ProxyEnable", REG_DWORD, std::string(4, '\0')), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(readOnly, "ProxyEnable"), ERROR_ACCESS_DENIED);
  HKEY writeOnly;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, kInternet, KEY_SET_VALUE, writeOnly), ERROR_SUCCESS);
  DWORD type;
  std::string bytes;
  EXPECT_EQ(Get(writeOnly, "ProxyEnable", type, bytes), ERROR_ACCESS_DENIED);

  HKEY key;
  // An empty part between two backslashes, or a leading backslash, makes a bad path name.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\\\Microsoft", KEY_READ, key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "\\Software", KEY_READ, key), ERROR_BAD_PATHNAME);
  // A null place for the handle is refused.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  HKEY closed;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kInternet, 0, KEY_READ, &closed), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // Once a handle is closed it is invalid: closing it again, reading through it and opening
  // relative to it all fail.
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Get(closed, "ProxyEnable", type, bytes), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Open(closed, "x", KEY_READ, key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);  // predefined keys stay
}

TEST_F(StoreTest, WriteProtectedKeyOpensForReadingOnly) {
  const char* path = "CLSID\\{2291CF00-64A1-4877-A9B4-68CFE89612D6}\\LocalServer32";
  HKEY key = Create(HKEY_CLASSES_ROOT, path);
  ASSERT_EQ(SetBytes(key, nullptr, REG_SZ, std::string("C:\\HNC\\Hwp.exe\0", 15)), ERROR_SUCCESS);
  EXPECT_EQ(RegSetKeyWriteProtected(HKEY_CLASSES_ROOT, "CLSID\\missing", true), ERROR_FILE_NOT_FOUND);
  // Protecting a missing key fails; protecting an existing one succeeds.
  ASSERT_EQ(RegSetKeyWriteProtected(HKEY_CLASSES_ROOT, path, true), ERROR_SUCCESS);

  HKEY opened;
  // Once the key is protected, every request that carries a write right fails: KEY_READ with
  // KEY_WRITE, the mask 0x2001F (KEY_READ plus the set-value and create-subkey bits), a create
  // with KEY_WRITE, and even creating a subkey under it with only KEY_READ.
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, path, KEY_READ | KEY_WRITE, opened), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, path, 0x2001F, opened), ERROR_ACCESS_DENIED);
  HKEY created = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, (std::string(path) + "\\Sub").c_str(), 0, nullptr, 0, KEY_READ,
                           nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  // Reading still works and sees the default value written before the protection.
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, path, KEY_READ, opened), ERROR_SUCCESS);
  DWORD type;
  std::string bytes;
  EXPECT_EQ(Get(opened, "", type, bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("C:\\HNC\\Hwp.exe\0", 15));

  // Lifting the protection makes the key writable again.
  ASSERT_EQ(RegSetKeyWriteProtected(HKEY_CLASSES_ROOT, path, false), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, path, KEY_READ | KEY_WRITE, opened), ERROR_SUCCESS);
}

TEST_F(StoreTest, OnDiskFormatIsReadableTextBothWays) {
  HKEY key = Create(HKEY_CURRENT_USER, kInternet);
  const DWORD enabled = 1;
  ASSERT_EQ(RegSetValueEx(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key, "ProxyServer", REG_SZ, std::string("127.0.0.1:8080\0", 15)), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key, nullptr, REG_SZ, std::string("\"q\"\\", 4)), ERROR_SUCCESS);
  const std::string folder = "registry/HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings";
  // The file starts with a comment line naming the full key, followed by one line per value in the
  // order written. A dword is written as eight hex digits, a string as quoted text with backslash
  // escapes for quotes, backslashes and zero bytes, and the default value appears under @.
  EXPECT_EQ(StoreFile(folder + "/.values"),
            "; HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\n"
            "\"ProxyEnable\"=dword:00000001\n"
            "\"ProxyServer\"=sz:\"127.0.0.1:8080\\0\"\n"
            "@=sz:\"\\\"q\\\"\\\\\"\n");

  // A file written by hand is read the same way; lines that cannot be read
  // are passed over.
  testsupport::WriteFile(dir_.Native("store/" + folder + "/.values"),
                         "; written by hand\r\n"
                         "\"ProxyEnable\"=dword:0000000a\r\n"
                         "\"Bytes\"=hex(3):00,ff,7f\n"
                         "\"Bad\"=dword:12\n"
                         "garbage\n"
                         "\"Text\"=expand_sz:\"%TEMP%\\\\x\\xC7\\xD1\\0\"\n");
  DWORD type;
  std::string bytes;
  // The hand-written file replaces the old one: CRLF line ends are accepted, hex(3) gives
  // REG_BINARY, expand_sz gives REG_EXPAND_SZ, hex escapes give raw bytes, and the dword:12 line
  // is not read.
  ASSERT_EQ(Get(key, "ProxyEnable", type, bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("\x0a\0\0\0", 4));
  ASSERT_EQ(Get(key, "Bytes", type, bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(bytes, std::string("\x00\xff\x7f", 3));
  ASSERT_EQ(Get(key, "Text", type, bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(bytes, std::string("%TEMP%\\x\xC7\xD1\0", 11));
  EXPECT_EQ(Get(key, "Bad", type, bytes), ERROR_FILE_NOT_FOUND);
  // ProxyServer is gone because values are read from the file as it now stands.
  EXPECT_EQ(Get(key, "ProxyServer", type, bytes), ERROR_FILE_NOT_FOUND);
}

TEST_F(StoreTest, AKeyNameWithLineBreaksNeverBecomesValues) {
  // The key path goes into the comment line of .values, so its line breaks must not turn the rest
  // of the name into the value lines Injected and @.
  const std::string name = "Software\\Evil\n\"Injected\"=dword:00000001\r\n@=sz:\"x\"";
  HKEY key = Create(HKEY_CURRENT_USER, name.c_str());
  ASSERT_EQ(SetBytes(key, "v", REG_SZ, "kept"), ERROR_SUCCESS);
  HKEY opened;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, name.c_str(), KEY_READ, opened), ERROR_SUCCESS);
  DWORD type;
  std::string bytes;
  EXPECT_EQ(Get(opened, "Injected", type, bytes), ERROR_FILE_NOT_FOUND);
  // No default value exists either; only v, which was written deliberately, is there.
  EXPECT_EQ(Get(opened, nullptr, type, bytes), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Get(opened, "v", type, bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, "kept");
}

TEST_F(StoreTest, KeyNamesThatAreNoPlainFileNames) {
  const std::string korean = Utf8ToAnsi("한글");
  // A slash, the values file's own name, a parent-folder name, a percent sign and non-ASCII ANSI
  // text must each be kept as a single key name.
  const std::string names[] = {"a/b", ".values", "..", "100%", korean};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    HKEY key = Create(HKEY_LOCAL_MACHINE, ("Software\\" + name).c_str());
    ASSERT_EQ(SetBytes(key, "v", REG_SZ, name), ERROR_SUCCESS);
    HKEY opened;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, ("software\\" + name).c_str(), KEY_READ, opened), ERROR_SUCCESS);
    DWORD type;
    std::string bytes;
    ASSERT_EQ(Get(opened, "v", type, bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, name);
  }
  // Every key stayed inside its hive's folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Native("store/registry/HKEY_LOCAL_MACHINE"))) {
    EXPECT_EQ(entry.path().filename(), "Software");
  }
}

TEST_F(StoreTest, WritersOnManyThreadsLoseNothing) {
  // Six threads write 30 distinct values each, 180 in all, into one key; on every third write a
  // thread also opens and closes the key and reads the sticky-keys record, so reads of the store
  // run alongside the writes.
  constexpr int kThreads = 6;
  constexpr int kValues = 30;
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Examora\\Concurrent");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([key, t] {
      for (int i = 0; i < kValues; ++i) {
        const std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(SetBytes(key, name.c_str(), REG_SZ, name), ERROR_SUCCESS);
        if (i % 3 == 0) {
          HKEY other = nullptr;
          EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Examora\\Concurrent", 0, KEY_READ, &other),
                    ERROR_SUCCESS);
          RegCloseKey(other);
          STICKYKEYS sticky;
          EXPECT_TRUE(SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof sticky, &sticky, 0));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each of the 180 names must be present with its own bytes.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
      DWORD type;
      std::string bytes;
      ASSERT_EQ(Get(key, name.c_str(), type, bytes), ERROR_SUCCESS) << name;
      EXPECT_EQ(bytes, name);
    }
  }
  // No temporary file is left beside the values.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           dir_.Native("store/registry/HKEY_CURRENT_USER/Software/Examora/Concurrent"))) {
    EXPECT_EQ(entry.path().filename(), ".values");
    ++files;
  }
  // Exactly one file, .values, remains in the key's folder.
  EXPECT_EQ(files, 1);
}

TEST_F(StoreTest, TaskbarState) {
  APPBARDATA data;
  // A fresh store starts with the taskbar in ABS_ALWAYSONTOP.
  EXPECT_EQ(SHAppBarMessage(ABM_GETSTATE, &data), ABS_ALWAYSONTOP);
  data.lParam = ABS_AUTOHIDE;
  EXPECT_EQ(SHAppBarMessage(ABM_SETSTATE, &data), static_cast<UINT_PTR>(TRUE));
  EXPECT_EQ(SHAppBarMessage(ABM_GETSTATE, &data), ABS_AUTOHIDE);
  // Bits outside the known states are dropped, so ABS_ALWAYSONTOP with 0x100 added reads back as
  // plain ABS_ALWAYSONTOP; the state can also be read without a record.
  data.lParam = ABS_ALWAYSONTOP | 0x100;
  SHAppBarMessage(ABM_SETSTATE, &data);
  EXPECT_EQ(SHAppBarMessage(ABM_GETSTATE, nullptr), ABS_ALWAYSONTOP);
  // An unknown message returns 0.
  EXPECT_EQ(SHAppBarMessage(0x1234, &data), 0U);
  // The desktop file holds the state as a decimal number, and ABS_ALWAYSONTOP is 2.
  EXPECT_NE(StoreFile("desktop").find("taskbar.state=2\n"), std::string::npos);
}

TEST_F(StoreTest, AccessibilityRecordsAndScreenSaver) {
  STICKYKEYS sticky;
  TOGGLEKEYS toggle;
  FILTERKEYS filter;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof sticky, &sticky, 0));
  ASSERT_TRUE(SystemParametersInfo(SPI_GETTOGGLEKEYS, sizeof toggle, &toggle, 0));
  ASSERT_TRUE(SystemParametersInfo(SPI_GETFILTERKEYS, sizeof filter, &filter, 0));
  // These are the defaults of a fresh store: these flag sets, a 1000 ms wait and a 500 ms repeat
  // for filter keys, and an active screen saver.
  EXPECT_EQ(sticky.dwFlags, 0x1FEU);
  EXPECT_EQ(toggle.dwFlags, 0x3EU);
  EXPECT_EQ(filter.dwFlags, 0x7EU);
  EXPECT_EQ(filter.iWaitMSec, 1000U);
  EXPECT_EQ(filter.iRepeatMSec, 500U);
  BOOL active = FALSE;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_TRUE(active);

  // Hot keys off, as the lock-down does, then the saved records back.
  const STICKYKEYS savedSticky = sticky;
  STICKYKEYS off = sticky;
  // Clearing SKF_HOTKEYACTIVE (0x4) and SKF_CONFIRMHOTKEY (0x8) turns 0x1FE into 0x1F2; clearing
  // the same two bits for filter keys takes 0x7E to 0x72.
  off.dwFlags &= ~(SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY);
  FILTERKEYS filterOff = filter;
  filterOff.dwFlags &= ~(FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY);
  filterOff.iBounceMSec = 7;
  ASSERT_TRUE(SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof off, &off, 0));
  ASSERT_TRUE(SystemParametersInfo(SPI_SETFILTERKEYS, sizeof filterOff, &filterOff, 0));
  // The screen-saver flag travels in uiParam, with no record.
  ASSERT_TRUE(SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0));
  STICKYKEYS now;
  FILTERKEYS filterNow;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof now, &now, 0));
  ASSERT_TRUE(SystemParametersInfo(SPI_GETFILTERKEYS, sizeof filterNow, &filterNow, 0));
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_EQ(now.dwFlags, 0x1F2U);
  EXPECT_EQ(filterNow.dwFlags, 0x72U);
  EXPECT_EQ(filterNow.iBounceMSec, 7U);
  EXPECT_FALSE(active);
  // The desktop file keeps the sticky-keys flags as eight hex digits.
  EXPECT_NE(StoreFile("desktop").find("stickykeys.flags=0x000001F2\n"), std::string::npos);

  // The const_cast is needed only because the call takes a non-const pointer; writing back the
  // saved record restores 0x1FE.
  ASSERT_TRUE(SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof savedSticky, const_cast<STICKYKEYS*>(&savedSticky), 0));
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof now, &now, 0));
  EXPECT_EQ(now.dwFlags, 0x1FEU);
}

TEST_F(StoreTest, WrongRecordSizesAreRefused) {
  STICKYKEYS sticky;
  FILTERKEYS filter;
  struct Case {
    const char* what;
    UINT action;
    UINT uiParam;
    void* pv;
  };
  STICKYKEYS badSize;
  badSize.cbSize = 4;
  // Each case breaks one rule: uiParam must equal the record's size, a record's cbSize must match
  // it, a record pointer is required, the size must be that of the action's own record, and
  // unknown actions are refused.
  const Case cases[] = {
      {"uiParam too small", SPI_GETSTICKYKEYS, 4, &sticky},
      {"cbSize wrong", SPI_SETSTICKYKEYS, sizeof badSize, &badSize},
      {"no record", SPI_GETFILTERKEYS, sizeof filter, nullptr},
      {"sticky size for filter keys", SPI_GETFILTERKEYS, sizeof sticky, &filter},
      {"no BOOL", SPI_GETSCREENSAVEACTIVE, 0, nullptr},
      {"unknown action", 0x9999, 0, &sticky},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(ERROR_SUCCESS);
    // Each call fails and sets ERROR_INVALID_PARAMETER, which is why the error is cleared before
    // it.
    EXPECT_FALSE(SystemParametersInfo(c.action, c.uiParam, c.pv, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The refused SPI_SETSTICKYKEYS left the stored flags at their default.
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof sticky, &sticky, 0));
  EXPECT_EQ(sticky.dwFlags, 0x1FEU);  // nothing was changed
}

TEST_F(StoreTest, UnwritableStoreReportsTheFailure) {
  // The store folder's place is taken by a file.
  testsupport::WriteFile(dir_.Native("store"), "not a folder");
  HKEY key = nullptr;
  // With a file where the store folder should be, creating a key fails, and a settings write fails
  // with a nonzero last error.
  EXPECT_NE(RegCreateKeyEx(HKEY_CURRENT_USER, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

}  // namespace
