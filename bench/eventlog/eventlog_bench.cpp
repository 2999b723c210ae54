// One event-log line as the viewer writes it (the daily file opened without
// sharing, the line appended in text mode, the file closed), beside the least
// a line can cost: open for appending, write, close. Prints the ratio.
// `eventlog_bench --lines N` writes N lines and nothing else (for strace -c).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "EventLog.h"
#include "Utilities.h"
#include "platform/settings.h"

namespace {

const std::string kText = "Packet Received: {\"actionType\":\"response\",\"action\":\"activate\",\"resultCd\":\"000\"}";

std::map<std::string, double> perLine;

std::string MakeProgramFolder() {
  char pattern[] = "/tmp/eventlog-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  std::FILE* file = std::fopen((folder + "/Examora").c_str(), "w");
  if (file) std::fclose(file);
  platform::GetSettings().programFile = folder + "/Examora";
  ResetModulePathForTesting();
  std::filesystem::create_directories(folder + "/log");
  return folder;
}

void BM_EventLogLine(benchmark::State& state) {
  const std::string folder = MakeProgramFolder();
  for (auto _ : state) WriteEventLog({}, "NW Event", kText);
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_EventLogLine)->UseRealTime();

void BM_BareAppend(benchmark::State& state) {
  const std::string folder = MakeProgramFolder();
  const std::string file = folder + "/log/bare.log";
  const std::string line = "[NW Event (2026-12-16 10:00:00)] " + kText + "\r\n";
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write");
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_BareAppend)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) perLine[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--lines") == 0) {
    const std::string folder = MakeProgramFolder();
    WriteEventLog({}, "NW Event", kText);  // the file exists from here on
    for (int i = std::atoi(argv[2]); i > 0; --i) WriteEventLog({}, "NW Event", kText);
    std::filesystem::remove_all(folder);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double line = perLine["BM_EventLogLine/real_time"];
  const double bare = perLine["BM_BareAppend/real_time"];
  if (line > 0 && bare > 0) {
    std::printf("event-log line: %.2f us, bare append: %.2f us, ratio %.2f\n", line / 1000.0, bare / 1000.0,
                line / bare);
  }
  benchmark::Shutdown();
  return 0;
}
