#include "platform/version.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace platform {
namespace {

constexpr WORD kRtVersion = 16;
constexpr DWORD kVsVersionInfoId = 1;
constexpr std::size_t kFixedInfoSize = 13 * 4;
// A version block is at most 64 KB (its length is a WORD); a resource entry
// claiming more than this is cut here.
constexpr std::size_t kMaxBlock = 0x10000;
// Resource directories are three levels deep (type, name, language), and only
// those three are walked.
constexpr int kMaxEntriesPerDirectory = 4096;

std::uint16_t Le16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                    (static_cast<unsigned char>(d[at + 1]) << 8));
}
std::uint32_t Le32(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(Le16(d, at)) | (static_cast<std::uint32_t>(Le16(d, at + 2)) << 16);
}

struct Section {
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawOffset = 0;
};

// Reads the parts of a PE file that lead to its version resource.
class PeReader {
 public:
  explicit PeReader(fs::File& file) : file_(file) {}

  // Result: ERROR_SUCCESS with the block, or the Win32 code of the failure.
  DWORD ReadVersionBlock(std::string& block) {
    if (!file_.GetSize(fileSize_)) return GetLastError();
    std::string dos;
    if (!ReadAt(0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z') return ERROR_BAD_EXE_FORMAT;
    const std::uint32_t peOffset = Le32(dos, 0x3C);
    std::string coff;
    if (!ReadAt(peOffset, 24, coff) || coff.compare(0, 4, std::string("PE\0\0", 4)) != 0) {
      return ERROR_BAD_EXE_FORMAT;
    }
    const std::uint16_t sectionCount = Le16(coff, 6);
    const std::uint16_t optionalSize = Le16(coff, 20);
    std::string optional;
    if (optionalSize < 2 || !ReadAt(peOffset + 24ULL, optionalSize, optional)) return ERROR_BAD_EXE_FORMAT;
    const std::uint16_t magic = Le16(optional, 0);
    std::size_t countAt = 0;
    if (magic == 0x10B) {
      countAt = 92;
    } else if (magic == 0x20B) {
      countAt = 108;
    } else {
      return ERROR_BAD_EXE_FORMAT;
    }
    if (optional.size() < countAt + 4) return ERROR_BAD_EXE_FORMAT;
    const std::uint32_t directoryCount = Le32(optional, countAt);
    const std::size_t resourceAt = countAt + 4 + 2 * 8;  // the third data directory
    if (directoryCount < 3 || optional.size() < resourceAt + 8) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    resourceRva_ = Le32(optional, resourceAt);
    if (resourceRva_ == 0 || Le32(optional, resourceAt + 4) == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;

    std::string table;
    if (!ReadAt(peOffset + 24ULL + optionalSize, sectionCount * 40ULL, table)) return ERROR_BAD_EXE_FORMAT;
    for (std::size_t i = 0; i < sectionCount; ++i) {
      Section s;
      s.virtualSize = Le32(table, i * 40 + 8);
      s.virtualAddress = Le32(table, i * 40 + 12);
      s.rawSize = Le32(table, i * 40 + 16);
      s.rawOffset = Le32(table, i * 40 + 20);
      sections_.push_back(s);
    }

    // Type RT_VERSION, then the name VS_VERSION_INFO (1) or else the first
    // name, then the first language.
    std::uint32_t directory = 0;
    std::uint32_t entry = 0;
    bool isDirectory = false;
    if (!FindEntry(0, kRtVersion, false, entry, isDirectory) || !isDirectory) {
      return ERROR_RESOURCE_TYPE_NOT_FOUND;
    }
    directory = entry;
    if (!FindEntry(directory, kVsVersionInfoId, true, entry, isDirectory) || !isDirectory) {
      return ERROR_RESOURCE_TYPE_NOT_FOUND;
    }
    directory = entry;
    if (!FindEntry(directory, 0, true, entry, isDirectory) || isDirectory) return ERROR_RESOURCE_TYPE_NOT_FOUND;

    std::string dataEntry;
    if (!ReadRva(resourceRva_ + entry, 16, dataEntry)) return ERROR_INVALID_DATA;
    const std::uint32_t dataRva = Le32(dataEntry, 0);
    const std::uint32_t dataSize = std::min<std::uint32_t>(Le32(dataEntry, 4), kMaxBlock);
    if (!ReadRva(dataRva, dataSize, block)) return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
  }

 private:
  bool ReadAt(std::uint64_t offset, std::uint64_t size, std::string& out) {
    if (offset > fileSize_ || size > fileSize_ - offset) return false;
    out.assign(static_cast<std::size_t>(size), '\0');
    if (!file_.Seek(static_cast<std::int64_t>(offset))) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      std::size_t got = 0;
      if (!file_.Read(out.data() + done, out.size() - done, got) || got == 0) return false;
      done += got;
    }
    return true;
  }

  // Reads bytes addressed by their relative virtual address; they must lie in
  // the raw data of one section.
  bool ReadRva(std::uint32_t rva, std::uint32_t size, std::string& out) {
    for (const Section& s : sections_) {
      const std::uint64_t span = std::max(s.virtualSize, s.rawSize);
      if (rva < s.virtualAddress || rva - s.virtualAddress >= span) continue;
      const std::uint64_t inSection = rva - s.virtualAddress;
      if (inSection + size > s.rawSize) return false;
      return ReadAt(s.rawOffset + inSection, size, out);
    }
    return false;
  }

  // Looks in the resource directory at dirOffset (from the resource section's
  // start) for the entry with the numeric id, or for the first entry when
  // firstOtherwise is set and the id is missing (or id is 0). Gives the entry's
  // offset and whether it is a subdirectory.
  bool FindEntry(std::uint32_t dirOffset, std::uint32_t id, bool firstOtherwise, std::uint32_t& offset,
                 bool& isDirectory) {
    std::string header;
    if (!ReadRva(resourceRva_ + dirOffset, 16, header)) return false;
    const int count = std::min(Le16(header, 12) + Le16(header, 14), kMaxEntriesPerDirectory);
    std::string entries;
    if (count == 0 || !ReadRva(resourceRva_ + dirOffset + 16, static_cast<std::uint32_t>(count) * 8, entries)) {
      return false;
    }
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
      const std::uint32_t name = Le32(entries, i * 8);
      if (id != 0 && (name & 0x80000000U) == 0 && name == id) {
        chosen = i;
        break;
      }
    }
    if (chosen < 0 && (firstOtherwise || id == 0)) chosen = 0;
    if (chosen < 0) return false;
    const std::uint32_t target = Le32(entries, chosen * 8 + 4);
    isDirectory = (target & 0x80000000U) != 0;
    offset = target & 0x7FFFFFFFU;
    return true;
  }

  fs::File& file_;
  std::uint64_t fileSize_ = 0;
  std::uint32_t resourceRva_ = 0;
  std::vector<Section> sections_;
};

// One node of a version block: WORD length, WORD value length, WORD type,
// the key in UTF-16 with its zero, padding to 32 bits, the value, padding,
// the children.
struct Node {
  std::size_t end = 0;
  std::uint16_t valueLength = 0;
  std::uint16_t type = 0;
  std::u16string key;
  std::size_t value = 0;     // offset of the value
  std::size_t valueEnd = 0;  // end of the value as its length says (clamped)
  std::size_t children = 0;  // offset of the first child
};

std::size_t Align4(std::size_t at) { return (at + 3) & ~static_cast<std::size_t>(3); }

bool ReadNode(std::string_view block, std::size_t at, std::size_t limit, Node& node) {
  if (at + 6 > limit) return false;
  const std::uint16_t length = Le16(block, at);
  if (length < 6) return false;
  node.end = std::min(limit, at + length);
  node.valueLength = Le16(block, at + 2);
  node.type = Le16(block, at + 4);
  node.key.clear();
  std::size_t p = at + 6;
  while (p + 2 <= node.end) {
    const char16_t c = Le16(block, p);
    p += 2;
    if (c == 0) break;
    node.key.push_back(c);
  }
  node.value = std::min(Align4(p), node.end);
  const std::size_t valueBytes = node.type == 1 ? node.valueLength * 2U : node.valueLength;
  node.valueEnd = std::min(node.value + valueBytes, node.end);
  node.children = std::min(Align4(node.valueEnd), node.end);
  return true;
}

// Visits the children of a node in order.
template <typename Visit>
void ForEachChild(std::string_view block, const Node& parent, Visit visit) {
  std::size_t at = parent.children;
  Node child;
  while (ReadNode(block, at, parent.end, child)) {
    visit(child);
    at = Align4(child.end);
  }
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A string value: UTF-16 up to its zero or the end of the node. Writers differ
// on whether the value length counts characters or bytes, so it is not used.
std::string TextValue(std::string_view block, const Node& node) {
  std::u16string text;
  for (std::size_t p = node.value; p + 2 <= node.end; p += 2) {
    const char16_t c = Le16(block, p);
    if (c == 0) break;
    text.push_back(c);
  }
  return WideToAnsi(text);
}

VersionInfo BuildOwnVersionInfo() {
  VersionInfo info;
  info.hasFixedInfo = true;
  info.fixed.dwSignature = VS_FFI_SIGNATURE;
  info.fixed.dwStrucVersion = 0x00010000;
  info.fixed.dwFileVersionMS = (2U << 16) | 0U;
  info.fixed.dwFileVersionLS = (1U << 16) | 0U;
  info.fixed.dwProductVersionMS = info.fixed.dwFileVersionMS;
  info.fixed.dwProductVersionLS = info.fixed.dwFileVersionLS;
  info.fixed.dwFileFlagsMask = 0x3F;
  info.fixed.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
  info.fixed.dwFileType = 1;         // VFT_APP
  info.translations.push_back({0x0412, 1200});
  VersionStringTable table;
  table.key = "041204b0";
  table.strings = {{"FileDescription", "Examora"},   {"FileVersion", "2.0.1.0"},
                   {"InternalName", "Examora"},      {"OriginalFilename", "Examora.exe"},
                   {"ProductName", "Examora"},       {"ProductVersion", "2.0.1.0"}};
  info.stringTables.push_back(std::move(table));
  return info;
}

}  // namespace

bool ParseVersionBlock(std::string_view block, VersionInfo& info) {
  info = VersionInfo{};
  Node root;
  if (!ReadNode(block, 0, block.size(), root) || root.key != u"VS_VERSION_INFO") return false;
  if (root.valueEnd - root.value >= kFixedInfoSize && Le32(block, root.value) == VS_FFI_SIGNATURE) {
    DWORD* fields[] = {&info.fixed.dwSignature,        &info.fixed.dwStrucVersion,    &info.fixed.dwFileVersionMS,
                       &info.fixed.dwFileVersionLS,    &info.fixed.dwProductVersionMS,
                       &info.fixed.dwProductVersionLS, &info.fixed.dwFileFlagsMask,   &info.fixed.dwFileFlags,
                       &info.fixed.dwFileOS,           &info.fixed.dwFileType,        &info.fixed.dwFileSubtype,
                       &info.fixed.dwFileDateMS,       &info.fixed.dwFileDateLS};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = Le32(block, root.value + i * 4);
    info.hasFixedInfo = true;
  }
  ForEachChild(block, root, [&](const Node& child) {
    if (child.key == u"StringFileInfo") {
      ForEachChild(block, child, [&](const Node& tableNode) {
        VersionStringTable table;
        table.key = WideToAnsi(tableNode.key);
        ForEachChild(block, tableNode, [&](const Node& stringNode) {
          table.strings.emplace_back(WideToAnsi(stringNode.key), TextValue(block, stringNode));
        });
        info.stringTables.push_back(std::move(table));
      });
    } else if (child.key == u"VarFileInfo") {
      ForEachChild(block, child, [&](const Node& var) {
        if (var.key != u"Translation") return;
        for (std::size_t p = var.value; p + 4 <= var.valueEnd; p += 4) {
          info.translations.push_back({Le16(block, p), Le16(block, p + 2)});
        }
      });
    }
  });
  return true;
}

bool GetFileVersionInfo(std::string_view ansiPath, VersionInfo& info) {
  fs::File file;
  if (!file.Open(ansiPath, fs::File::kRead, fs::File::kShareRead | fs::File::kShareWrite,
                 fs::File::kOpenExisting)) {
    return false;  // the file layer has set the last error
  }
  std::string block;
  PeReader reader(file);
  const DWORD result = reader.ReadVersionBlock(block);
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return false;
  }
  if (!ParseVersionBlock(block, info)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

bool VerQueryValueString(const VersionInfo& info, std::string_view subBlock, std::string& value) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= subBlock.size()) {
    const std::size_t next = std::min(subBlock.find('\\', at), subBlock.size());
    if (next > at) parts.push_back(subBlock.substr(at, next - at));
    at = next + 1;
  }
  if (parts.size() != 3 || !EqualsNoCase(parts[0], "StringFileInfo")) return false;
  for (const VersionStringTable& table : info.stringTables) {
    if (!EqualsNoCase(table.key, parts[1])) continue;
    for (const auto& [name, text] : table.strings) {
      if (EqualsNoCase(name, parts[2])) {
        value = text;
        return true;
      }
    }
  }
  return false;
}

bool VerQueryFixedFileInfo(const VersionInfo& info, VS_FIXEDFILEINFO& fixed) {
  if (!info.hasFixedInfo) return false;
  fixed = info.fixed;
  return true;
}

bool VerQueryTranslations(const VersionInfo& info, std::vector<VersionTranslation>& translations) {
  if (info.translations.empty()) return false;
  translations = info.translations;
  return true;
}

const VersionInfo& GetOwnVersionInfo() {
  static const VersionInfo info = BuildOwnVersionInfo();
  return info;
}

}  // namespace platform
