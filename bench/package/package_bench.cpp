// Decrypting and unpacking an exam package of about 100 MB, beside the same
// work done by `openssl enc -d` followed by `unzip` on the same file. The
// package is made when the benchmark starts: 48 files of 2 MiB (half of them
// random, half text that deflates well) zipped with `zip` and encrypted with
// `openssl enc -aes-128-ecb`. Prints the ratio viewer / baseline at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakePackage() {
  char pattern[] = "/tmp/examora-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  g_dir = pattern;
  const std::string src = g_dir + "/src";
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
  return Shell("cd '" + src + "' && zip -q -r ../package.zip . && cd .. && openssl enc -aes-128-ecb -K " +
               std::string(kKeyHex) + " -in package.zip -out package.bin") == 0;
}

void ViewerDecryptAndUnpack(benchmark::State& state) {
  CExamCrypto crypto;
  const std::string out = g_dir + "/viewer";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    state.ResumeTiming();
    const std::string archive = platform::fs::FromNative(g_dir + "/viewer.zip");
    if (!crypto.DecryptFile(archive, kKey, platform::fs::FromNative(g_dir + "/package.bin"))) {
      state.SkipWithError("decryption failed");
      break;
    }
    platform::fs::SetCurrentDirectory(platform::fs::FromNative(out));
    ExtractAllEntries(archive);
    platform::fs::SetCurrentDirectory(platform::fs::FromNative(g_dir));
  }
  std::error_code error;
  if (std::filesystem::file_size(out + "/q47.dat", error) != (2u << 20)) state.SkipWithError("nothing unpacked");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(g_dir + "/package.bin")));
}

void OpensslAndUnzip(benchmark::State& state) {
  const std::string out = g_dir + "/baseline";
  const std::string command = "cd '" + g_dir + "' && openssl enc -d -aes-128-ecb -K " + std::string(kKeyHex) +
                              " -in package.bin -out baseline.zip && unzip -q -o baseline.zip -d baseline";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(out);
    state.ResumeTiming();
    if (Shell(command) != 0) {
      state.SkipWithError("openssl or unzip failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(g_dir + "/package.bin")));
}

BENCHMARK(ViewerDecryptAndUnpack)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(OpensslAndUnzip)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// Keeps the time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) {
        seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!MakePackage()) {
    std::fprintf(stderr, "could not make the package (zip and openssl are needed)\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto viewer = reporter.seconds.find("ViewerDecryptAndUnpack/min_time:3.000/real_time");
  const auto baseline = reporter.seconds.find("OpensslAndUnzip/min_time:3.000/real_time");
  if (viewer != reporter.seconds.end() && baseline != reporter.seconds.end() && baseline->second > 0) {
    std::printf("decrypt+unpack ratio viewer / (openssl enc -d + unzip): %.2f\n", viewer->second / baseline->second);
  }
  std::filesystem::remove_all(g_dir);
  return 0;
}
