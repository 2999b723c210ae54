// Downloading a file of 100 MiB from a loopback HTTP server (the download
// tests' server) with the download job, beside `curl -o` fetching the same
// URL. The job runs as the viewer runs it: its owner window on this thread
// answers a progress message after every 1024-byte chunk. A second job run
// without progress messages shows what those messages cost.
//
// Every run writes a new file (as the viewer and curl do for a download),
// deleted after its time is taken; the three take turns, one run each per
// round. Prints the ratios job / curl of each round (minimum, median,
// maximum). `--rounds N` sets the number of rounds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "HttpDownloadJob.h"
#include "Interleaved.h"
#include "LoopbackServer.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace {

constexpr UINT kProgress = WM_USER + 1002;
constexpr UINT kDone = WM_USER + 1003;
constexpr std::uintmax_t kSize = 100u << 20;

std::string g_dir;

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

// The file a run writes: new in every round.
std::string Target(const char* name, int round) { return g_dir + "/" + name + "-" + std::to_string(round) + ".bin"; }

bool Complete(const std::string& file) {
  std::error_code error;
  if (std::filesystem::file_size(file, error) == kSize) return true;
  std::fprintf(stderr, "%s: incomplete file\n", file.c_str());
  return false;
}

// The download job as the viewer runs it, with its owner window.
class Job {
 public:
  Job() {
    owner_ = platform::CreateWindow(nullptr, "BenchOwner", "", [this](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
      if (message == kDone) {
        result_ = static_cast<DWORD>(wParam);
        done_ = true;
      }
      return 1;
    });
  }
  ~Job() {
    job_.Close();
    platform::DestroyWindow(owner_);
  }

  bool Run(const std::string& url, const std::string& file, UINT progressMessage) {
    done_ = false;
    result_ = 0xFFFFFFFF;
    if (job_.Start(url, platform::fs::FromNative(file), owner_, progressMessage, kDone) != 0) {
      std::fprintf(stderr, "the job did not start\n");
      return false;
    }
    platform::WaitServingMessages([&] { return done_; }, std::chrono::minutes(10));
    if (!done_ || result_ != 0) {
      std::fprintf(stderr, "the download failed\n");
      return false;
    }
    return Complete(file);
  }

 private:
  CHttpDownloadJob job_;
  HWND owner_ = nullptr;
  DWORD result_ = 0xFFFFFFFF;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::RoundsFromArguments(argc, argv, 7);
  if (!MakeFile()) {
    std::fprintf(stderr, "could not make the file to download\n");
    return 1;
  }
  int status = 0;
  {
    downloadtest::LoopbackServer server(g_dir);
    const std::string url = server.Url("/files/big.bin");
    Job job;
    const auto remove = [](const char* name) {
      return [name](int round) {
        std::error_code ignored;
        std::filesystem::remove(Target(name, round), ignored);
      };
    };
    const std::vector<bench::Contender> contenders = {
        {"job with progress", [&](int round) { return job.Run(url, Target("progress", round), kProgress); },
         remove("progress")},
        {"job without progress", [&](int round) { return job.Run(url, Target("quiet", round), 0); }, remove("quiet")},
        {"curl", [&](int round) {
           const std::string file = Target("curl", round);
           return Shell("curl -s -f -o '" + file + "' '" + url + "'") == 0 && Complete(file);
         },
         remove("curl")},
    };
    const auto seconds = bench::RunInterleaved(contenders, rounds);
    if (seconds.empty()) {
      status = 1;
    } else {
      bench::PrintComparison("download 100 MiB", "job with progress", seconds[0], "curl", seconds[2]);
      bench::PrintComparison("download 100 MiB", "job without progress", seconds[1], "curl", seconds[2]);
    }
  }
  std::filesystem::remove_all(g_dir);
  return status;
}
