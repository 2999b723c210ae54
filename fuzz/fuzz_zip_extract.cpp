// Zip extraction on any archive bytes, as the viewer unpacks a package: every
// entry under the current folder. Nothing may land outside that folder, and
// no symbolic link may be made anywhere. The target lies a few folders deep in
// a fresh folder per input, so that steps up out of it land where the walk
// that follows sees them. The entries are then extracted one by one into a
// second folder: an entry reported as extracted must be a file of the size
// its header gives.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZipExtractor.h"
#include "platform/fs.h"

namespace {

namespace stdfs = std::filesystem;

void CheckNothingOutside(const stdfs::path& parent, const std::vector<stdfs::path>& targets) {
  std::error_code error;
  for (auto it = stdfs::recursive_directory_iterator(parent, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().lexically_normal().string();
    fuzzsupport::Check(!it->is_symlink(), "a symbolic link was made: " + path);
    bool allowed = it->path().filename() == "archive.zip" && it->path().parent_path() == parent;
    for (const stdfs::path& target : targets) {
      const std::string targetText = target.lexically_normal().string() + "/";
      if (path.rfind(targetText, 0) == 0 || path + "/" == targetText) allowed = true;
      // The folders above a target.
      if (targetText.rfind(path + "/", 0) == 0 && it->is_directory()) allowed = true;
    }
    fuzzsupport::Check(allowed, "written outside the target: " + path);
  }
  fuzzsupport::Check(!error, "cannot walk the folder: " + error.message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer reads and writes its corpus by paths relative to this folder.
  static const stdfs::path started = stdfs::current_path();
  const stdfs::path parent = fuzzsupport::FreshFolder("zip");
  const stdfs::path target = parent / "a" / "b" / "c" / "target";
  stdfs::create_directories(target);
  const std::string archive = (parent / "archive.zip").string();
  fuzzsupport::WriteFile(archive, std::string_view(reinterpret_cast<const char*>(data), size));

  fuzzsupport::Check(platform::fs::SetCurrentDirectory(target.string()), "cannot enter the target folder");
  ExtractAllEntries(archive);

  // Entry by entry into a second folder: the names the items report are
  // relative, and an entry reported as extracted is a file of the size its
  // header gives.
  const stdfs::path again = parent / "a" / "b" / "c" / "again";
  stdfs::create_directories(again);
  fuzzsupport::Check(platform::fs::SetCurrentDirectory(again.string()), "cannot enter the second folder");
  if (ZipHandle* handle = OpenZipFile(archive)) {
    ZipItem count;
    GetZipFileItem(handle, -1, count);
    for (int index = 0; index < count.index; ++index) {
      ZipItem item;
      if (GetZipFileItem(handle, index, item) != kZipOk) continue;
      const std::string name(item.name);
      fuzzsupport::Check(name.empty() || (name[0] != '/' && name[0] != '\\'), "an absolute item name: " + name);
      fuzzsupport::Check(name.size() < 2 || name[1] != ':', "an item name with a drive: " + name);
      if (ExtractZipFileItem(handle, index, item.name) != kZipOk ||
          (item.attributes & platform::fs::FILE_ATTRIBUTE_DIRECTORY) != 0) {
        continue;
      }
      platform::fs::File file;
      std::uint64_t written = 0;
      fuzzsupport::Check(file.Open(handle->extractor->Root() + name, platform::fs::File::kRead,
                                   platform::fs::File::kShareRead, platform::fs::File::kOpenExisting) &&
                             file.GetSize(written),
                         "an entry reported as extracted is not there: " + name);
      fuzzsupport::Check(written == item.uncompressedSize, "an entry reported as extracted has another size: " + name);
    }
    CloseZipFile(handle);
  }
  fuzzsupport::Check(platform::fs::SetCurrentDirectory(started.string()), "cannot leave the target folder");
  CheckNothingOutside(parent, {target, again});
  // And nothing beside the fresh folder.
  for (const auto& entry : stdfs::directory_iterator(fuzzsupport::Scratch())) {
    fuzzsupport::Check(entry.path().filename() == "zip", "written beside the folder: " + entry.path().string());
  }
  return 0;
}
