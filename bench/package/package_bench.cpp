// Decrypting and unpacking an exam package, beside the same work done by
// `openssl enc -d` followed by `unzip` (Info-ZIP, its own inflate) and by
// `openssl enc -d` followed by `bsdtar` (libarchive, zlib's inflate, as the
// viewer uses) on the same file. Two shapes of package are made when the
// benchmark starts, zipped with `zip` and encrypted with
// `openssl enc -aes-128-ecb`:
//   large: 48 files of 2 MiB (half random, half text that deflates well);
//   many:  5,000 text files of 4 KiB in 50 folders (the cost per file).
// Prints the ratio viewer / baseline of each shape at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "ExamCrypto.h"
#include "ZipExtractor.h"
#include "platform/fs.h"

namespace {

const char* kKey = "0123456789abcdef";
const char* kKeyHex = "30313233343536373839616263646566";

std::string g_dir;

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

void SetBytes(benchmark::State& state, const Shape& shape) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(shape.folder + "/package.bin")));
}

void Viewer(benchmark::State& state, const Shape* shape) {
  CExamCrypto crypto;
  const std::string out = shape->folder + "/viewer";
  const std::string archive = platform::fs::FromNative(shape->folder + "/viewer.zip");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    state.ResumeTiming();
    if (!crypto.DecryptFile(archive, kKey, platform::fs::FromNative(shape->folder + "/package.bin"))) {
      state.SkipWithError("decryption failed");
      break;
    }
    platform::fs::SetCurrentDirectory(platform::fs::FromNative(out));
    ExtractAllEntries(archive);
    platform::fs::SetCurrentDirectory(platform::fs::FromNative(g_dir));
  }
  std::error_code error;
  if (std::filesystem::file_size(out + "/" + shape->checkFile, error) != shape->checkSize) {
    state.SkipWithError("nothing unpacked");
  }
  SetBytes(state, *shape);
}

// Runs openssl, then the unpacking command with the archive and the target
// folder as its last words.
void Baseline(benchmark::State& state, const Shape* shape, const std::string& unpack) {
  const std::string out = shape->folder + "/baseline";
  const std::string command = "cd " + Quoted(shape->folder) + " && openssl enc -d -aes-128-ecb -K " +
                              std::string(kKeyHex) + " -in package.bin -out baseline.zip && " + unpack;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    state.ResumeTiming();
    if (Shell(command) != 0) {
      state.SkipWithError("openssl or the unpacking program failed");
      break;
    }
  }
  std::error_code error;
  if (std::filesystem::file_size(out + "/" + shape->checkFile, error) != shape->checkSize) {
    state.SkipWithError("nothing unpacked");
  }
  SetBytes(state, *shape);
}

const char* kBaselines[][2] = {
    {"OpensslAndUnzip", "unzip -q -o baseline.zip -d baseline"},
    {"OpensslAndBsdtar", "bsdtar -x -f baseline.zip -C baseline"},
};

// Keeps the time per iteration (in ms) of each benchmark (by its name without the
// run options) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) {
        std::string name = run.benchmark_name();
        name = name.substr(0, name.find("/min_time"));
        seconds[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!MakePackages()) {
    std::fprintf(stderr, "could not make the packages (zip and openssl are needed)\n");
    return 1;
  }
  for (const Shape& shape : g_shapes) {
    const std::string suffix = std::string("/") + shape.name;
    benchmark::RegisterBenchmark(("Viewer" + suffix).c_str(), Viewer, &shape)
        ->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
    for (const auto& baseline : kBaselines) {
      benchmark::RegisterBenchmark((baseline[0] + suffix).c_str(), Baseline, &shape, std::string(baseline[1]))
          ->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Shape& shape : g_shapes) {
    const std::string suffix = std::string("/") + shape.name;
    const auto viewer = reporter.seconds.find("Viewer" + suffix);
    if (viewer == reporter.seconds.end()) continue;
    for (const auto& baseline : kBaselines) {
      const auto other = reporter.seconds.find(baseline[0] + suffix);
      if (other == reporter.seconds.end() || other->second <= 0) continue;
      std::printf("%-5s decrypt+unpack: viewer %.1f ms, %s %.1f ms, ratio %.2f\n", shape.name,
                  viewer->second, baseline[0], other->second, viewer->second / other->second);
    }
  }
  std::filesystem::remove_all(g_dir);
  return 0;
}
