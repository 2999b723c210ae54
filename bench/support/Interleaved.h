// Runs the viewer's way and its baselines in turn, one run each per round,
// so that whatever else loads the machine weighs on all of them alike, and
// gives the ratio of each pair round by round (its minimum, median and
// maximum): a ratio taken within one round compares runs made seconds apart.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Contender {
  std::string name;
  // One timed run; false stops the benchmark with the error it printed.
  std::function<bool(int round)> run;
  // Untimed, after each run: removes what the run made (a new file per run).
  std::function<void(int round)> tidy;
};

// Seconds of each contender's runs, in the contenders' order; empty when a
// run failed. The order within a round turns each round, so that no
// contender always runs first or just after another.
std::vector<std::vector<double>> RunInterleaved(const std::vector<Contender>& contenders, int rounds);

struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread SpreadOf(std::vector<double> values);
// first[i] / second[i], round by round.
std::vector<double> Ratios(const std::vector<double>& first, const std::vector<double>& second);

// One line: the label, each side's median time per run, and the ratio of
// times first / second, round by round: its minimum, median and maximum.
void PrintComparison(const std::string& label, const std::string& first, const std::vector<double>& firstSeconds,
                     const std::string& second, const std::vector<double>& secondSeconds);

// One line for rates: the label, each side's median rate (items per run over
// its time), and the ratio of rates first / second, round by round.
void PrintRateComparison(const std::string& label, const std::string& unit, double items, const std::string& first,
                         const std::vector<double>& firstSeconds, const std::string& second,
                         const std::vector<double>& secondSeconds);

// The number of rounds from "--rounds N" in the arguments (removed from them),
// else the default.
int RoundsFromArguments(int& argc, char** argv, int defaultRounds);

}  // namespace bench
