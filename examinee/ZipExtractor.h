// Zip extraction: unpacks the entries of a zip archive (stored or deflated)
// under a target folder, which is held open from the time the archive is
// opened (the process's current directory then, or a folder the caller has
// opened): every relative entry lands beneath that very folder, whatever is
// renamed or swapped along its path meanwhile. Runs on the calling thread;
// nothing is shared.
//
// Entry names are taken byte for byte as ANSI text (code page 949) and are
// sanitised so that they cannot point outside the target folder; the file
// layer turns them into UTF-8 names at the system call. No symbolic link is
// ever made: an entry is a folder or a regular file, whatever its mode says.
//
// Attributes: read-only becomes a mode without write bits. Hidden, system and
// archive are reported in the item record but have no counterpart on the file
// system and are not applied. Times: the last-write and last-access times are
// set; the creation time is reported but cannot be set here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/types.h"

// A point in time: 100-nanosecond units since 1601-01-01 (UTC unless said
// otherwise), split in two halves as Windows keeps it.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct ZipItem {
  int32_t index = 0;         // entry position from 0; entry count for index -1
  char name[MAX_PATH] = {};  // sanitised entry name, zero-terminated
  DWORD attributes = 0;      // 0x01 read-only, 0x02 hidden, 0x04 system, 0x10 folder, 0x20 archive
  FILETIME atime;            // last access
  FILETIME ctime;            // creation
  FILETIME mtime;            // last write
  DWORD compressedSize = 0;
  DWORD uncompressedSize = 0;
};

// Result codes of the extraction layer.
constexpr DWORD kZipOk = 0;
constexpr DWORD kZipCannotOpen = 0x200;       // archive or target file cannot be opened or created
constexpr DWORD kZipWriteFailed = 0x400;      // writing the target file failed
constexpr DWORD kZipBadEntry = 0x700;         // entry headers unreadable or inconsistent, or unknown method
constexpr DWORD kZipBadExtraField = 0x800;    // the entry's local extra field could not be read
constexpr DWORD kZipEncrypted = 0x1000;       // the entry is encrypted
constexpr DWORD kZipBadArgument = 0x10000;    // bad index or no handle
constexpr DWORD kZipBadHandle = 0x80000;      // the handle is not a reading handle
constexpr DWORD kZipAlreadyOpen = 0x1000000;  // the object already has an archive open
constexpr DWORD kZipBadData = 0x5000000;      // the entry's data cannot be read, inflated or verified

class CZipExtractor {
 public:
  static constexpr std::size_t kBufferSize = 16384;

  CZipExtractor();
  ~CZipExtractor();
  CZipExtractor(const CZipExtractor&) = delete;
  CZipExtractor& operator=(const CZipExtractor&) = delete;

  DWORD Open(std::string_view path);
  // The same, with the open folder as the target (Root() is then "").
  DWORD Open(std::string_view path, platform::fs::Dir target);
  // index -1 asks for the entry count (in item.index).
  DWORD GetItem(int index, ZipItem& item);
  // A relative target name is written under the root, an absolute one as it
  // stands.
  DWORD ExtractItem(int index, std::string_view targetName);
  DWORD Close();

  // The folder under which relative names land (ends with a separator), as
  // its path was when the archive was opened.
  const std::string& Root() const { return root; }

  // Used by the archive reader's file callbacks.
  struct Stream;

 private:
  DWORD OpenArchive(std::string_view path);
  DWORD MoveTo(int index);
  // Makes the folders of a relative path under the root (failures are
  // silent, as for CreatePathFolders); false when a step is a symbolic link.
  bool MakeFolders(std::string_view relative);

  void* archive = nullptr;  // the unzip library's open archive
  ZipItem cachedItem;
  int cachedIndex = -1;
  std::unique_ptr<char[]> buffer;  // kBufferSize bytes, made on the first extraction
  std::string root;
  platform::fs::Dir rootFolder;  // the root, held open while the archive is

  bool isOpen = false;  // an archive is open (also one without entries)
  int entryCount = 0;
  int current = -1;                 // the library's current entry, -1 = unknown
  std::unique_ptr<Stream> pending;  // the opened file, until the library takes it
  // Relative folders (with '/') this archive's extraction made or found to
  // be real folders under the root, "" for the root itself: each is looked
  // at once, not for every file inside.
  std::unordered_set<std::string> knownFolders;
};

// The handle the callers hold.
struct ZipHandle {
  int kind = 1;  // 1 = reading handle
  std::unique_ptr<CZipExtractor> extractor;
};

ZipHandle* OpenZipFile(std::string_view path);
DWORD GetZipFileItem(ZipHandle* handle, int index, ZipItem& item);
DWORD ExtractZipFileItem(ZipHandle* handle, int index, std::string_view targetName);
DWORD CloseZipFile(ZipHandle* handle);

// Creates the base folder (when given) and every folder along the relative
// path. Failures are silent.
void CreatePathFolders(const char* base, std::string_view relativePath);
// An MS-DOS date and time as a FILETIME in the same (local) time; 0 for a
// date or time that does not exist.
FILETIME ConvertDosTime(WORD dosDate, WORD dosTime);
// The entry name as the item gives it: drive prefixes, leading separators and
// "..\" steps removed.
std::string SanitizeEntryName(std::string_view stored);

// Extracts every entry of the archive under the current directory; failed
// entries are passed over. True when the archive opened and every entry was
// extracted.
bool ExtractAllEntries(std::string_view path);
// The same under a folder held open.
bool ExtractAllEntries(std::string_view path, platform::fs::Dir target);
