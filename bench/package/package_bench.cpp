// Decrypting and unpacking an exam package, beside the same work done by
// `openssl enc -d` followed by `unzip` (Info-ZIP, its own inflate) and by
// `openssl enc -d` followed by `bsdtar` (libarchive, zlib's inflate, as the
// viewer uses) on the same file. Two shapes of package are made when the
// benchmark starts, zipped with `zip` and encrypted with
// `openssl enc -aes-128-ecb`:
//   large: 48 files of 2 MiB (half random, half text that deflates well);
//   many:  5,000 text files of 4 KiB in 50 folders (the cost per file).
//
// Every run decrypts into a new archive file and unpacks into a new folder,
// both deleted after its time is taken; the viewer and the two baselines take
// turns, one run each per round. Prints the ratios viewer / baseline of each
// round (minimum, median, maximum). `--rounds N` sets the number of rounds.
//
// The viewer makes its RSA key pair once, when it starts, not per package:
// the benchmark makes the cryptography object (and so the key pair) once,
// before the first timed run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ExamCrypto.h"
#include "Interleaved.h"
#include "ZipExtractor.h"
#include "platform/fs.h"

namespace {

const char* kKey = "0123456789abcdef";
const char* kKeyHex = "30313233343536373839616263646566";

std::string g_dir;
CExamCrypto* g_crypto = nullptr;

struct Shape {
  const char* name;
  std::string folder;      // holds package.bin
  std::string checkFile;   // relative path of a file the unpack must give
  std::uintmax_t checkSize;
};
Shape g_shapes[] = {{"large", "", "q47.dat", 2u << 20}, {"many", "", "d49/f4999.txt", 4096}};

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

bool ZipAndEncrypt(const std::string& folder) {
  return Shell("cd " + Quoted(folder + "/src") + " && zip -q -r ../package.zip . && cd .. && rm -rf src package.bin && "
               "openssl enc -aes-128-ecb -K " + std::string(kKeyHex) + " -in package.zip -out package.bin && "
               "rm package.zip") == 0;
}

bool MakeLarge(const std::string& folder) {
  const std::string src = folder + "/src";
  std::filesystem::create_directories(src + "/media");
  std::mt19937_64 random(42);
  std::string block(2 << 20, '\0');
  for (int i = 0; i < 48; ++i) {
    if (i % 2 == 0) {
      for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
        const std::uint64_t v = random();
        std::memcpy(&block[j], &v, 8);
      }
    } else {
      std::string text;
      while (text.size() < block.size()) text += "question " + std::to_string(random() % 100000) + " answer text\n";
      block.assign(text, 0, block.size());
    }
    std::ofstream(src + (i % 2 ? "/q" : "/media/m") + std::to_string(i) + ".dat", std::ios::binary) << block;
  }
  return ZipAndEncrypt(folder);
}

bool MakeMany(const std::string& folder) {
  const std::string src = folder + "/src";
  std::mt19937_64 random(7);
  for (int i = 0; i < 5000; ++i) {
    const std::string sub = src + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) std::filesystem::create_directories(sub);
    std::string text;
    while (text.size() < 4096) text += "question " + std::to_string(random() % 1000000) + " choice\n";
    text.resize(4096);
    std::ofstream(sub + "/f" + std::to_string(i) + ".txt", std::ios::binary) << text;
  }
  return ZipAndEncrypt(folder);
}

bool MakePackages() {
  char pattern[] = "/tmp/examora-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  g_dir = pattern;
  g_shapes[0].folder = g_dir + "/large";
  g_shapes[1].folder = g_dir + "/many";
  return MakeLarge(g_shapes[0].folder) && MakeMany(g_shapes[1].folder);
}

// The archive and the folder a run makes: new in every round.
std::string RunName(const Shape& shape, const char* who, int round) {
  return shape.folder + "/" + who + "-" + std::to_string(round);
}

bool Unpacked(const Shape& shape, const std::string& out) {
  std::error_code error;
  if (std::filesystem::file_size(out + "/" + shape.checkFile, error) == shape.checkSize) return true;
  std::fprintf(stderr, "%s: nothing unpacked\n", out.c_str());
  return false;
}

void RemoveRun(const Shape& shape, const char* who, int round) {
  const std::string name = RunName(shape, who, round);
  std::error_code ignored;
  std::filesystem::remove_all(name, ignored);
  std::filesystem::remove(name + ".zip", ignored);
}

// The viewer's way: the package decrypted into a new archive beside it, then
// unpacked into the current folder.
bool Viewer(const Shape& shape, int round) {
  const std::string out = RunName(shape, "viewer", round);
  std::error_code error;
  if (!std::filesystem::create_directory(out, error)) return false;
  const std::string archive = platform::fs::FromNative(out + ".zip");
  if (!g_crypto->DecryptFile(archive, kKey, platform::fs::FromNative(shape.folder + "/package.bin"))) {
    std::fprintf(stderr, "decryption failed\n");
    return false;
  }
  platform::fs::SetCurrentDirectory(platform::fs::FromNative(out));
  ExtractAllEntries(archive);
  platform::fs::SetCurrentDirectory(platform::fs::FromNative(g_dir));
  return Unpacked(shape, out);
}

// openssl, then the unpacking command (the words {zip} and {out} stand for
// the archive and the target folder).
bool Baseline(const Shape& shape, const std::string& unpack, int round) {
  const std::string out = RunName(shape, "baseline", round);
  std::error_code error;
  if (!std::filesystem::create_directory(out, error)) return false;
  std::string command = "cd " + Quoted(shape.folder) + " && openssl enc -d -aes-128-ecb -K " + std::string(kKeyHex) + " -in package.bin -out " +
                        Quoted(out + ".zip") + " && " + unpack;
  for (const auto& [word, value] : {std::pair<std::string, std::string>{"{zip}", Quoted(out + ".zip")},
                                    std::pair<std::string, std::string>{"{out}", Quoted(out)}}) {
    for (std::size_t at; (at = command.find(word)) != std::string::npos;) command.replace(at, word.size(), value);
  }
  if (Shell(command) != 0) {
    std::fprintf(stderr, "openssl or the unpacking program failed\n");
    return false;
  }
  return Unpacked(shape, out);
}

struct BaselineCommand {
  const char* name;
  const char* unpack;
};
const BaselineCommand kBaselines[] = {
    {"openssl+unzip", "unzip -q -o {zip} -d {out}"},
    {"openssl+bsdtar", "bsdtar -x -f {zip} -C {out}"},
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::RoundsFromArguments(argc, argv, 9);
  if (!MakePackages()) {
    std::fprintf(stderr, "could not make the packages (zip and openssl are needed)\n");
    return 1;
  }
  CExamCrypto crypto;
  g_crypto = &crypto;
  int status = 0;
  for (const Shape& shape : g_shapes) {
    std::vector<bench::Contender> contenders;
    contenders.push_back({"viewer", [&shape](int round) { return Viewer(shape, round); },
                          [&shape](int round) { RemoveRun(shape, "viewer", round); }});
    for (const BaselineCommand& baseline : kBaselines) {
      contenders.push_back({baseline.name,
                            [&shape, &baseline](int round) { return Baseline(shape, baseline.unpack, round); },
                            [&shape](int round) { RemoveRun(shape, "baseline", round); }});
    }
    const auto seconds = bench::RunInterleaved(contenders, rounds);
    if (seconds.empty()) {
      status = 1;
      continue;
    }
    for (std::size_t i = 1; i < contenders.size(); ++i) {
      bench::PrintComparison(std::string(shape.name) + " decrypt+unpack", "viewer", seconds[0], contenders[i].name,
                             seconds[i]);
    }
  }
  std::filesystem::remove_all(g_dir);
  return status;
}
