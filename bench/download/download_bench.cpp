// Downloading a file of 100 MiB from a loopback HTTP server (the download
// tests' server) with the download job, beside `curl -o` fetching the same
// URL in the same run. The job runs as the viewer runs it: its owner window
// on this thread answers a progress message after every 1024-byte chunk. A
// second job run without progress messages shows what those messages cost.
// Prints the ratios job / curl at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "HttpDownloadJob.h"
#include "LoopbackServer.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace {

constexpr UINT kProgress = WM_USER + 1002;
constexpr UINT kDone = WM_USER + 1003;
constexpr std::uintmax_t kSize = 100u << 20;

std::string g_dir;
std::unique_ptr<downloadtest::LoopbackServer> g_server;

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeFile() {
  char pattern[] = "/tmp/examora-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  g_dir = pattern;
  std::mt19937_64 random(7);
  std::string block(1 << 20, '\0');
  std::ofstream out(g_dir + "/big.bin", std::ios::binary);
  for (std::uintmax_t written = 0; written < kSize; written += block.size()) {
    for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
      const std::uint64_t v = random();
      std::memcpy(&block[j], &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(out);
}

void JobDownload(benchmark::State& state, UINT progressMessage) {
  DWORD result = 0xFFFFFFFF;
  bool done = false;
  const HWND owner = platform::CreateWindow(nullptr, "BenchOwner", "", [&](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == kDone) {
      result = static_cast<DWORD>(wParam);
      done = true;
    }
    return 1;
  });
  CHttpDownloadJob job;
  const std::string url = g_server->Url("/files/big.bin");
  const std::string target = platform::fs::FromNative(g_dir + "/job.bin");
  for (auto _ : state) {
    done = false;
    if (job.Start(url, target, owner, progressMessage, kDone) != 0) {
      state.SkipWithError("the job did not start");
      break;
    }
    platform::WaitServingMessages([&] { return done; }, std::chrono::minutes(10));
    if (!done || result != 0) {
      state.SkipWithError("the download failed");
      break;
    }
  }
  if (std::filesystem::file_size(g_dir + "/job.bin") != kSize) state.SkipWithError("incomplete file");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
  job.Close();
  platform::DestroyWindow(owner);
}

void JobWithProgress(benchmark::State& state) { JobDownload(state, kProgress); }
void JobWithoutProgress(benchmark::State& state) { JobDownload(state, 0); }

void CurlToFile(benchmark::State& state) {
  const std::string command = "curl -s -f -o '" + g_dir + "/curl.bin' '" + g_server->Url("/files/big.bin") + "'";
  for (auto _ : state) {
    if (Shell(command) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  if (std::filesystem::file_size(g_dir + "/curl.bin") != kSize) state.SkipWithError("incomplete file");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

BENCHMARK(JobWithProgress)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(JobWithoutProgress)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Keeps the time per iteration of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!MakeFile()) {
    std::fprintf(stderr, "could not make the file to download\n");
    return 1;
  }
  g_server = std::make_unique<downloadtest::LoopbackServer>(g_dir);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto curl = reporter.seconds.find("CurlToFile");
  for (const char* name : {"JobWithProgress", "JobWithoutProgress"}) {
    const auto job = reporter.seconds.find(name);
    if (job != reporter.seconds.end() && curl != reporter.seconds.end() && curl->second > 0) {
      std::printf("download 100 MiB ratio %s / curl: %.2f\n", name, job->second / curl->second);
    }
  }
  g_server.reset();
  std::filesystem::remove_all(g_dir);
  return 0;
}
