#include "ZipExtractor.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace fs = platform::fs;

namespace {

using fs::kMaxPathChars;
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;

unzFile Archive(void* archive) { return static_cast<unzFile>(archive); }

// Code page 949: every byte from 0x81 to 0xFE opens a two-byte character.
// Its trail bytes never take the values of '\\', '/', '.' or ':'.
bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

bool IsAbsoluteName(std::string_view name) {
  return (!name.empty() && fs::IsSeparator(name[0])) || (name.size() >= 2 && name[1] == ':');
}

// Whether a relative name keeps to the folder it is written under: no ".."
// step anywhere. Every '\\' and '/' byte counts as a separator here, as it
// does at the file system once the name is converted.
bool StaysInside(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !fs::IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// The first occurrence of the pattern in text that starts on a character
// boundary of the ANSI code page, or npos.
std::size_t FindOnCharBoundary(std::string_view text, std::string_view pattern) {
  for (std::size_t i = 0; i + pattern.size() <= text.size();) {
    if (text.compare(i, pattern.size(), pattern) == 0) return i;
    i += (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
  }
  return std::string_view::npos;
}

std::uint64_t ToTicks(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME FromTicks(std::uint64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

// Seconds east of UTC that the local time is off now (Windows converts file
// times with the bias in force at the moment of the call).
std::int64_t CurrentUtcOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm local = platform::LocalTime(now);
  return static_cast<std::int64_t>(timegm(&local)) - static_cast<std::int64_t>(now);
}

// A local FILETIME turned into UTC; 0 stays 0 (no time).
FILETIME LocalFileTimeToUtc(const FILETIME& local) {
  const std::uint64_t ticks = ToTicks(local);
  if (ticks == 0) return local;
  const std::int64_t shifted =
      static_cast<std::int64_t>(ticks) - CurrentUtcOffset() * static_cast<std::int64_t>(kTicksPerSecond);
  return FromTicks(shifted > 0 ? static_cast<std::uint64_t>(shifted) : 0);
}

FILETIME UnixTimeToFileTime(std::int64_t t) {
  const std::int64_t seconds = t + kSecondsFrom1601To1970;
  return FromTicks(static_cast<std::uint64_t>(seconds) * kTicksPerSecond);
}

std::time_t FileTimeToUnixTime(const FILETIME& ft) {
  return static_cast<std::time_t>(static_cast<std::int64_t>(ToTicks(ft) / kTicksPerSecond) - kSecondsFrom1601To1970);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned DaysInMonth(int year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return (month == 2 && leap) ? 29 : kDays[month - 1];
}

std::uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Applies the first Info-ZIP extended timestamp block ("UT") of a local extra
// field. Only bytes inside both the block and the field are read.
void ApplyExtendedTimestamp(const std::vector<unsigned char>& extra, ZipItem& item) {
  const std::size_t length = extra.size();
  std::size_t pos = 0;
  while (pos + 4 < length) {
    const std::size_t size = static_cast<std::size_t>(extra[pos + 2]) | (static_cast<std::size_t>(extra[pos + 3]) << 8);
    if (extra[pos] == 'U' && extra[pos + 1] == 'T') {
      const std::size_t end = std::min(length, pos + 4 + size);
      std::size_t p = pos + 4;
      if (p >= end) return;
      const unsigned char flags = extra[p++];
      FILETIME* targets[3] = {&item.mtime, &item.atime, &item.ctime};
      for (int bit = 0; bit < 3; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (p + 4 > end) return;
        const auto seconds = static_cast<std::int32_t>(ReadLe32(&extra[p]));
        *targets[bit] = UnixTimeToFileTime(seconds);
        p += 4;
      }
      return;
    }
    pos += 4 + size;
  }
}

DWORD AttributesFromExternal(std::uint64_t versionMadeBy, std::uint64_t external) {
  const unsigned host = static_cast<unsigned>((versionMadeBy >> 8) & 0xFF);
  bool directory, readOnly, hidden = false, system = false, archive = true;
  if (host == 0 || host == 7 || host == 11 || host == 14) {
    directory = (external & 0x10) != 0;
    readOnly = (external & 0x01) != 0;
    hidden = (external & 0x02) != 0;
    system = (external & 0x04) != 0;
    archive = (external & 0x20) != 0;
  } else {
    // Unix mode in the upper half: the folder type bit and the owner's write bit.
    directory = (external & 0x40000000) != 0;
    readOnly = (external & 0x00800000) == 0;
  }
  DWORD attributes = 0;
  if (directory) attributes |= fs::FILE_ATTRIBUTE_DIRECTORY;
  if (archive) attributes |= fs::FILE_ATTRIBUTE_ARCHIVE;
  if (hidden) attributes |= fs::FILE_ATTRIBUTE_HIDDEN;
  if (readOnly) attributes |= fs::FILE_ATTRIBUTE_READONLY;
  if (system) attributes |= fs::FILE_ATTRIBUTE_SYSTEM;
  return attributes;
}

}  // namespace

// The archive file as the unzip library reads it: an open file of the file
// layer read through two windows, since the library reads headers a few bytes
// at a time and goes back and forth between the central directory (at the
// end) and each entry's local header and data (from the start). The window
// used least recently is the one refilled.
struct CZipExtractor::Stream {
  static constexpr std::size_t kWindow = 64 * 1024;

  struct Window {
    std::vector<char> bytes = std::vector<char>(kWindow);
    std::uint64_t start = 0;
    std::size_t length = 0;
    std::uint64_t used = 0;  // when it last served a read
    bool Holds(std::uint64_t at) const { return at >= start && at < start + length; }
  };

  fs::File file;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;  // the library's position
  Window windows[2];
  std::uint64_t reads = 0;
  bool error = false;

  bool ReadAt(std::uint64_t offset, char* out, std::size_t want, std::size_t& got) {
    got = 0;
    while (got < want) {
      std::size_t n = 0;
      if (!file.ReadAt(offset + got, out + got, want - got, n)) return false;
      if (n == 0) break;
      got += n;
    }
    return true;
  }

  // A read that ends short, at the end of the file or on an error, counts as
  // an error: the library takes a short header read without one for data.
  unsigned long Read(void* buf, unsigned long want) {
    const unsigned long done = ReadSome(buf, want);
    error = done != want;
    return done;
  }

  unsigned long ReadSome(void* buf, unsigned long want) {
    char* out = static_cast<char*>(buf);
    unsigned long done = 0;
    while (done < want && pos < size) {
      Window* window = windows[0].Holds(pos) ? &windows[0] : windows[1].Holds(pos) ? &windows[1] : nullptr;
      if (window != nullptr) {
        const std::size_t from = static_cast<std::size_t>(pos - window->start);
        const std::size_t n = std::min<std::size_t>(window->length - from, want - done);
        std::memcpy(out + done, window->bytes.data() + from, n);
        window->used = ++reads;
        done += static_cast<unsigned long>(n);
        pos += n;
        continue;
      }
      std::size_t got = 0;
      if (want - done >= kWindow) {
        if (!ReadAt(pos, out + done, want - done, got)) break;
        done += static_cast<unsigned long>(got);
        pos += got;
        if (got == 0) break;
        continue;
      }
      window = windows[0].used <= windows[1].used ? &windows[0] : &windows[1];
      if (!ReadAt(pos, window->bytes.data(), kWindow, got)) {
        window->length = 0;
        break;
      }
      window->start = pos;
      window->length = got;
      if (got == 0) break;
    }
    return done;
  }
};

namespace {

// Whether the file is an archive without entries: an end-of-central-directory
// record at offset 0 and nothing after it but its comment.
bool IsEmptyArchive(CZipExtractor::Stream& stream) {
  constexpr std::size_t kEndRecord = 22;
  if (stream.size < kEndRecord || stream.size > kEndRecord + 0xFFFF) return false;
  unsigned char record[kEndRecord];
  std::size_t got = 0;
  if (!stream.ReadAt(0, reinterpret_cast<char*>(record), kEndRecord, got) || got != kEndRecord) return false;
  const auto le16 = [&](std::size_t at) { return static_cast<unsigned>(record[at] | (record[at + 1] << 8)); };
  return ReadLe32(record) == 0x06054B50 && le16(8) == 0 && le16(10) == 0 && ReadLe32(record + 12) == 0 &&
         ReadLe32(record + 16) == 0 && kEndRecord + le16(20) == stream.size;
}

voidpf ZCALLBACK StreamOpen(voidpf opaque, const void* /*filename*/, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  auto* pending = static_cast<std::unique_ptr<CZipExtractor::Stream>*>(opaque);
  return pending->release();
}

uLong ZCALLBACK StreamRead(voidpf, voidpf stream, void* buf, uLong size) {
  return static_cast<CZipExtractor::Stream*>(stream)->Read(buf, size);
}

uLong ZCALLBACK StreamWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK StreamTell(voidpf, voidpf stream) { return static_cast<CZipExtractor::Stream*>(stream)->pos; }

long ZCALLBACK StreamSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<CZipExtractor::Stream*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s->size; break;
    default: return -1;
  }
  const std::uint64_t target = base + offset;
  if (target < base || target > s->size) return -1;
  s->pos = target;
  return 0;
}

int ZCALLBACK StreamClose(voidpf, voidpf stream) {
  delete static_cast<CZipExtractor::Stream*>(stream);
  return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf stream) { return static_cast<CZipExtractor::Stream*>(stream)->error ? 1 : 0; }

}  // namespace

CZipExtractor::CZipExtractor() = default;

CZipExtractor::~CZipExtractor() { Close(); }

DWORD CZipExtractor::Open(std::string_view path) {
  if (isOpen) return kZipAlreadyOpen;

  std::string folder = fs::GetCurrentDirectory();
  if (folder.empty() || folder.size() > kMaxPathChars) return kZipCannotOpen;
  if (!fs::IsSeparator(folder.back())) folder.push_back('\\');
  if (folder.size() > kMaxPathChars) return kZipCannotOpen;
  // The current folder itself, not the folder its path names a moment later.
  if (!rootFolder.Open(".")) return kZipCannotOpen;
  root = folder;
  const DWORD opened = OpenArchive(path);
  if (opened != kZipOk) rootFolder.Close();
  return opened;
}

DWORD CZipExtractor::Open(std::string_view path, fs::Dir target) {
  if (isOpen) return kZipAlreadyOpen;
  if (!target.IsOpen()) return kZipCannotOpen;
  rootFolder = std::move(target);
  root.clear();
  const DWORD opened = OpenArchive(path);
  if (opened != kZipOk) rootFolder.Close();
  return opened;
}

DWORD CZipExtractor::OpenArchive(std::string_view path) {
  auto stream = std::make_unique<Stream>();
  if (!stream->file.Open(path, fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting)) {
    return kZipCannotOpen;
  }
  if (!stream->file.GetSize(stream->size)) return kZipCannotOpen;
  if (IsEmptyArchive(*stream)) {
    // Nothing but the end record: the unzip library does not look for it at
    // the very start of the file, so an archive without entries is taken here.
    isOpen = true;
    entryCount = 0;
    cachedIndex = -1;
    return kZipOk;
  }
  pending = std::move(stream);

  zlib_filefunc64_def functions{};
  functions.zopen64_file = StreamOpen;
  functions.zread_file = StreamRead;
  functions.zwrite_file = StreamWrite;
  functions.ztell64_file = StreamTell;
  functions.zseek64_file = StreamSeek;
  functions.zclose_file = StreamClose;
  functions.zerror_file = StreamError;
  functions.opaque = &pending;
  const std::string pathText(path);
  unzFile opened = unzOpen2_64(pathText.c_str(), &functions);
  pending.reset();
  if (opened == nullptr) return kZipCannotOpen;

  unz_global_info64 info{};
  if (unzGetGlobalInfo64(opened, &info) != UNZ_OK) {
    unzClose(opened);
    return kZipCannotOpen;
  }
  archive = opened;
  isOpen = true;
  entryCount = static_cast<int>(std::min<ZPOS64_T>(info.number_entry, 0x7FFFFFFF));
  current = -1;
  cachedIndex = -1;
  return kZipOk;
}

DWORD CZipExtractor::MoveTo(int index) {
  unzFile zip = Archive(archive);
  if (current < 0 || index < current) {
    if (unzGoToFirstFile(zip) != UNZ_OK) {
      current = -1;
      return kZipBadEntry;
    }
    current = 0;
  }
  while (current < index) {
    if (unzGoToNextFile(zip) != UNZ_OK) {
      current = -1;
      return kZipBadEntry;
    }
    ++current;
  }
  return kZipOk;
}

DWORD CZipExtractor::GetItem(int index, ZipItem& item) {
  if (!isOpen || index < -1 || index >= entryCount) return kZipBadArgument;
  if (index == -1) {
    item = ZipItem{};
    item.index = entryCount;
    return kZipOk;
  }
  if (index == cachedIndex) {
    item = cachedItem;
    return kZipOk;
  }
  if (const DWORD moved = MoveTo(index); moved != kZipOk) return moved;

  unzFile zip = Archive(archive);
  unz_file_info64 info{};
  char storedName[MAX_PATH] = {};
  if (unzGetCurrentFileInfo64(zip, &info, storedName, sizeof storedName, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return kZipBadEntry;
  }
  // Names of 260 bytes or more would not fit any path here; such an entry
  // is refused rather than cut.
  if (info.size_filename >= MAX_PATH) return kZipBadEntry;
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) return kZipBadEntry;
  // Entries of 4 GiB or more (ZIP64 sizes) fit neither the item's sizes nor
  // the unpacking: refused rather than written wrong.
  if (info.compressed_size >= 0xFFFFFFFFu || info.uncompressed_size >= 0xFFFFFFFFu) return kZipBadEntry;

  // The local header: opening the entry raw makes the library check it
  // against the central directory (signature, method, CRC and sizes unless
  // they follow the data, name length) and locate the local extra field.
  int method = 0;
  int level = 0;
  if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) return kZipBadEntry;
  std::vector<unsigned char> extra;
  const int extraLength = unzGetLocalExtrafield(zip, nullptr, 0);
  if (extraLength < 0) {
    unzCloseCurrentFile(zip);
    return kZipBadExtraField;
  }
  if (extraLength > 0) {
    extra.resize(static_cast<std::size_t>(extraLength));
    const int got = unzGetLocalExtrafield(zip, extra.data(), static_cast<unsigned>(extraLength));
    if (got != extraLength) {
      unzCloseCurrentFile(zip);
      return kZipBadExtraField;
    }
  }
  unzCloseCurrentFile(zip);

  ZipItem result;
  result.index = index;
  const std::string name = SanitizeEntryName(std::string_view(storedName, std::strlen(storedName)));
  std::memcpy(result.name, name.data(), std::min(name.size(), sizeof result.name - 1));
  result.attributes = AttributesFromExternal(info.version, info.external_fa);
  result.compressedSize = static_cast<DWORD>(info.compressed_size);
  result.uncompressedSize = static_cast<DWORD>(info.uncompressed_size);
  const FILETIME dosTime = LocalFileTimeToUtc(
      ConvertDosTime(static_cast<WORD>(info.dosDate >> 16), static_cast<WORD>(info.dosDate & 0xFFFF)));
  result.atime = result.ctime = result.mtime = dosTime;
  ApplyExtendedTimestamp(extra, result);

  cachedItem = result;
  cachedIndex = index;
  item = result;
  return kZipOk;
}

DWORD CZipExtractor::ExtractItem(int index, std::string_view targetName) {
  if (!isOpen || index < 0 || index >= entryCount) return kZipBadArgument;
  if (const DWORD moved = MoveTo(index); moved != kZipOk) return moved;
  ZipItem item;
  if (const DWORD got = GetItem(index, item); got != kZipOk) return got;
  unzFile zip = Archive(archive);
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return kZipBadEntry;

  const std::string_view name = targetName.substr(0, targetName.find('\0'));
  const bool absolute = IsAbsoluteName(name);
  // Whatever the archive holds, a relative name is written below the root
  // and nowhere else: no ".." step, no symbolic link along the way or at the
  // end.
  if (!absolute && !StaysInside(name)) return kZipCannotOpen;

  if (item.attributes & fs::FILE_ATTRIBUTE_DIRECTORY) {
    if (absolute) {
      CreatePathFolders(nullptr, name);
      return kZipOk;
    }
    return MakeFolders(name) ? kZipOk : kZipCannotOpen;
  }
  // A relative name that is only separators names no file under the root.
  if (!absolute && name.find_first_not_of("\\/") == std::string_view::npos) return kZipCannotOpen;

  // The folder part keeps its final separator.
  const std::size_t split = name.find_last_of("\\/");
  const std::string_view folderPart = split == std::string_view::npos ? std::string_view() : name.substr(0, split + 1);
  const bool absoluteFolder = split != std::string_view::npos && IsAbsoluteName(folderPart);
  const std::string path = (absoluteFolder ? std::string() : root) + std::string(name);
  if (path.size() > kMaxPathChars) return kZipCannotOpen;
  if (absoluteFolder) {
    CreatePathFolders(nullptr, folderPart);
  } else if (!MakeFolders(folderPart)) {
    return kZipCannotOpen;
  }

  // A relative name is opened beneath the folder held open, step by step
  // and never through a link; an absolute one as it stands.
  fs::File out;
  const auto openTarget = [&] {
    if (absoluteFolder) {
      return out.Open(path, fs::File::kWrite, fs::File::kShareNone, fs::File::kCreateAlways);
    }
    return out.Open(rootFolder, name, fs::File::kWrite, fs::File::kShareNone, fs::File::kCreateAlways);
  };
  if (!openTarget()) {
    // A folder made earlier may have gone meanwhile: look again once.
    if (absoluteFolder || platform::GetLastError() != ERROR_PATH_NOT_FOUND) return kZipCannotOpen;
    knownFolders.clear();
    // The root itself was deleted: made again where its path was.
    if (!root.empty() && rootFolder.IsGone()) {
      fs::Dir remade;
      if (!remade.Open(root, /*create=*/true)) return kZipCannotOpen;
      rootFolder = std::move(remade);
    }
    if (!MakeFolders(folderPart) || !openTarget()) return kZipCannotOpen;
  }

  const int opened = unzOpenCurrentFile(zip);
  if (!buffer) buffer = std::make_unique<char[]>(kBufferSize);

  DWORD result = kZipBadData;
  bool complete = false;
  if (info.flag & 1) {
    result = kZipEncrypted;
  } else if (opened == UNZ_OK) {
    for (;;) {
      const int n = unzReadCurrentFile(zip, buffer.get(), static_cast<unsigned>(kBufferSize));
      if (n < 0) {
        result = kZipBadData;
        break;
      }
      if (n > 0) {
        if (!out.Write(buffer.get(), static_cast<std::size_t>(n))) {
          result = kZipWriteFailed;
          break;
        }
        continue;
      }
      // Nothing more arrived: complete only when every byte of the entry came.
      complete = unzeof(zip) == 1;
      result = complete ? kZipOk : kZipBadData;
      break;
    }
  }
  if (opened == UNZ_OK) {
    // A complete entry whose data does not match its CRC is corrupt: what was
    // written stays, but it is not reported as extracted.
    if (unzCloseCurrentFile(zip) == UNZ_CRCERROR && complete) result = kZipBadData;
  }

  if (result == kZipOk) {
    std::uint64_t mtime = ToTicks(item.mtime);
    std::uint64_t atime = ToTicks(item.atime);
    if (mtime == 0) mtime = atime;
    if (atime == 0) atime = mtime;
    if (mtime != 0) out.SetTimes(FileTimeToUnixTime(FromTicks(atime)), FileTimeToUnixTime(FromTicks(mtime)));
  }
  out.Close();
  if (item.attributes & fs::FILE_ATTRIBUTE_READONLY) {
    if (absoluteFolder) fs::SetFileAttributes(path, fs::FILE_ATTRIBUTE_READONLY);
    else fs::SetFileAttributes(rootFolder, name, fs::FILE_ATTRIBUTE_READONLY);
  }
  return result;
}

bool CZipExtractor::MakeFolders(std::string_view relative) {
  // The folders are made beneath the folder held open, one step at a time
  // from it; each folder path is made once per archive.
  std::string key(relative);
  std::replace(key.begin(), key.end(), '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  if (key.find_first_not_of('/') == std::string::npos) return true;
  if (knownFolders.count(key) != 0) return true;
  // Too long to make: the file's open says so.
  if (root.size() + relative.size() > kMaxPathChars) return true;
  fs::Dir made;
  if (made.Open(rootFolder, relative, /*create=*/true)) {
    knownFolders.insert(key);
    return true;
  }
  // A link on the way is refused; otherwise nothing could be made there, or
  // a file stands in the way: what follows fails when it is opened.
  return platform::GetLastError() != ERROR_ACCESS_DENIED;
}

DWORD CZipExtractor::Close() {
  if (archive != nullptr) {
    unzClose(Archive(archive));
    archive = nullptr;
  }
  isOpen = false;
  entryCount = 0;
  current = -1;
  knownFolders.clear();
  rootFolder.Close();
  return kZipOk;
}

std::string SanitizeEntryName(std::string_view stored) {
  std::string_view rest = stored.substr(0, stored.find('\0'));
  static constexpr std::string_view kSteps[] = {"\\..\\", "\\../", "/../", "/..\\"};
  for (;;) {
    if (rest.size() >= 2 && rest[1] == ':') {
      rest.remove_prefix(2);
      continue;
    }
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
      rest.remove_prefix(1);
      continue;
    }
    bool stepped = false;
    for (std::string_view step : kSteps) {
      const std::size_t at = FindOnCharBoundary(rest, step);
      if (at != std::string_view::npos) {
        rest.remove_prefix(at + step.size());
        stepped = true;
        break;
      }
    }
    if (stepped) continue;
    if (rest.size() >= 3 && rest[0] == '.' && rest[1] == '.' && fs::IsSeparator(rest[2])) {
      rest.remove_prefix(3);
      continue;
    }
    return std::string(rest);
  }
}

void CreatePathFolders(const char* base, std::string_view relativePath) {
  const std::string baseText = base ? base : "";
  if (base != nullptr && baseText.size() <= kMaxPathChars &&
      fs::GetFileAttributes(baseText) == fs::INVALID_FILE_ATTRIBUTES) {
    fs::CreateDirectory(baseText);
  }
  if (relativePath.empty()) return;
  const std::size_t split = relativePath.find_last_of("\\/");
  if (split != std::string_view::npos && split != 0) CreatePathFolders(base, relativePath.substr(0, split));
  const std::string folder = baseText + std::string(relativePath);
  if (folder.size() <= kMaxPathChars && fs::GetFileAttributes(folder) == fs::INVALID_FILE_ATTRIBUTES) {
    fs::CreateDirectory(folder);
  }
}

FILETIME ConvertDosTime(WORD dosDate, WORD dosTime) {
  const int year = (dosDate >> 9) + 1980;
  const unsigned month = (dosDate >> 5) & 0x0F;
  const unsigned day = dosDate & 0x1F;
  const unsigned hour = dosTime >> 11;
  const unsigned minute = (dosTime >> 5) & 0x3F;
  const unsigned second = (dosTime & 0x1F) * 2u;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return FILETIME{};
  }
  const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return UnixTimeToFileTime(seconds);
}

ZipHandle* OpenZipFile(std::string_view path) {
  auto extractor = std::make_unique<CZipExtractor>();
  if (extractor->Open(path) != kZipOk) return nullptr;
  auto* handle = new ZipHandle;
  handle->kind = 1;
  handle->extractor = std::move(extractor);
  return handle;
}

DWORD GetZipFileItem(ZipHandle* handle, int index, ZipItem& item) {
  if (handle == nullptr) return kZipBadArgument;
  if (handle->kind != 1) return kZipBadHandle;
  return handle->extractor->GetItem(index, item);
}

DWORD ExtractZipFileItem(ZipHandle* handle, int index, std::string_view targetName) {
  if (handle == nullptr) return kZipBadArgument;
  if (handle->kind != 1) return kZipBadHandle;
  return handle->extractor->ExtractItem(index, targetName);
}

DWORD CloseZipFile(ZipHandle* handle) {
  if (handle == nullptr) return kZipBadArgument;
  if (handle->kind != 1) return kZipBadHandle;
  handle->extractor->Close();
  delete handle;
  return kZipOk;
}

namespace {
// Extracts every entry of the opened archive; true when every one was.
bool ExtractEvery(ZipHandle* handle) {
  ZipItem count;
  count.index = 0;
  GetZipFileItem(handle, -1, count);
  bool all = true;
  for (int index = 0; index < count.index; ++index) {
    ZipItem item;
    if (GetZipFileItem(handle, index, item) != kZipOk || ExtractZipFileItem(handle, index, item.name) != kZipOk) {
      all = false;
    }
  }
  CloseZipFile(handle);
  return all;
}
}  // namespace

bool ExtractAllEntries(std::string_view path) {
  ZipHandle* handle = OpenZipFile(path);
  if (handle == nullptr) return false;
  return ExtractEvery(handle);
}

bool ExtractAllEntries(std::string_view path, fs::Dir target) {
  auto extractor = std::make_unique<CZipExtractor>();
  if (extractor->Open(path, std::move(target)) != kZipOk) return false;
  auto* handle = new ZipHandle;
  handle->kind = 1;
  handle->extractor = std::move(extractor);
  return ExtractEvery(handle);
}
