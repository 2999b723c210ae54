/*
 * Times each contender's runs round by round, then reduces the measured seconds to medians and
 * per-round ratios. RunInterleaved fills one vector of seconds per contender, in the contenders'
 * order. SpreadOf and Ratios reduce those vectors, and the two print functions pair them and write
 * one flushed line each. RoundsFromArguments removes its pair from argv, so later parsing sees
 * only the remaining arguments.
 */
#include "Interleaved.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

std::vector<std::vector<double>> RunInterleaved(const std::vector<Contender>& contenders, int rounds) {
  std::vector<std::vector<double>> seconds(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      // The starting point moves by one each round: with three contenders, round 0 runs 0,1,2,
      // round 1 runs 1,2,0, and round 2 runs 2,0,1.
      const std::size_t which = (k + static_cast<std::size_t>(round)) % contenders.size();
      const Contender& contender = contenders[which];
      const auto start = std::chrono::steady_clock::now();
      const bool ok = contender.run(round);
      // The clock stops before tidy, so cleanup time is never counted.
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      // Tidy runs before the result is checked, so a failed run still removes what it made.
      if (contender.tidy) contender.tidy(round);
      if (!ok) {
        std::fprintf(stderr, "%s failed in round %d\n", contender.name.c_str(), round + 1);
        // One failure discards every round measured so far; the caller sees an empty outer vector.
        return {};
      }
      // The time is stored at index which, not k, so each inner vector belongs to one contender
      // whatever its position within the round.
      seconds[which].push_back(took.count());
    }
  }
  return seconds;
}

// Takes values by copy because it sorts them. The caller's vectors keep their round order, which
// Ratios pairs by index. Empty input gives all zeros.
Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  spread.min = values.front();
  spread.max = values.back();
  // With an even count the two middle values are averaged: {1,2,3,4} gives (2+3)/2 = 2.5.
  spread.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return spread;
}

std::vector<double> Ratios(const std::vector<double>& first, const std::vector<double>& second) {
  std::vector<double> ratios;
  // Pairs only up to the shorter vector and skips any pair whose second time is not positive, so
  // there can be fewer ratios than rounds.
  for (std::size_t i = 0; i < first.size() && i < second.size(); ++i) {
    if (second[i] > 0) ratios.push_back(first[i] / second[i]);
  }
  return ratios;
}

void PrintComparison(const std::string& label, const std::string& first, const std::vector<double>& firstSeconds,
                     const std::string& second, const std::vector<double>& secondSeconds) {
  const Spread ratio = SpreadOf(Ratios(firstSeconds, secondSeconds));
  std::printf("%s: %s %.1f ms, %s %.1f ms (medians); ratio %s / %s min %.2f median %.2f max %.2f (%zu rounds)\n",
              label.c_str(), first.c_str(), SpreadOf(firstSeconds).median * 1000, second.c_str(),
              SpreadOf(secondSeconds).median * 1000, first.c_str(), second.c_str(), ratio.min, ratio.median,
              ratio.max, std::min(firstSeconds.size(), secondSeconds.size()));
  std::fflush(stdout);
}

void PrintRateComparison(const std::string& label, const std::string& unit, double items, const std::string& first,
                         const std::vector<double>& firstSeconds, const std::string& second,
                         const std::vector<double>& secondSeconds) {
  // The ratio of rates for the same items is the inverse ratio of times.
  const Spread ratio = SpreadOf(Ratios(secondSeconds, firstSeconds));
  // Each rate is items over the median seconds: 1000 items in a median of 0.5 s prints 2000.
  std::printf("%s: %s %.0f %s, %s %.0f %s (medians); ratio %s / %s min %.3f median %.3f max %.3f (%zu rounds)\n",
              label.c_str(), first.c_str(), items / SpreadOf(firstSeconds).median, unit.c_str(), second.c_str(),
              items / SpreadOf(secondSeconds).median, unit.c_str(), first.c_str(), second.c_str(), ratio.min,
              ratio.median, ratio.max, std::min(firstSeconds.size(), secondSeconds.size()));
  std::fflush(stdout);
}

int RoundsFromArguments(int& argc, char** argv, int defaultRounds) {
  int rounds = defaultRounds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      // A value below 1, or one that is not a number, gives 1 round.
      rounds = std::max(1, std::atoi(argv[i + 1]));
      // Shifts the later arguments two places down, the terminating null pointer included. With
      // argc 5 and "--rounds" at 1, argv[1..3] take argv[3..5]. Only the first occurrence is
      // removed.
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  return rounds;
}

}  // namespace bench
