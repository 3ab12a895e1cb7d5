// A whole GBLUP fit through the exported calls: 2,000 genotypes with 5,000
// marker codes each (0, 1 or 2, allele frequencies and codes from a fixed
// seed), the genomic relationship matrix formed from the marker file and
// inverted by the fit, two replicates of each genotype (4,000 records,
// y = mu + rep + g + e, the genetic values from the markers), fitting
// "y ~ mu + rep, random giv(genotype, 1)" to the end.  The report after the
// last pass forms the marker effects and their standard errors.
//
// The monitor's trace messages mark the passes.  Counters: the passes, the
// seconds up to the last pass's trace ("s_passes", the marker file read,
// the relationship matrix formed and inverted, the passes), the seconds after
// it ("s_after_last_pass": the denominator degrees of freedom, the marker
// standard errors and the other reports) and their ratio
// ("post_fit_share", target at most 0.25), at one thread (threads:1), two or
// four.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mivern_api.h"

#include "fit_timing.hpp"

namespace {

using miv_bench::Clock;
using miv_bench::seconds;

constexpr int GENOTYPES = 2000, MARKERS = 5000, REPS = 2;

// The marker file and the records, written to `dir`; returns the job.
std::string write_job(const std::filesystem::path& dir, int threads) {
  std::mt19937_64 rng(2000);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> freq(MARKERS), effect(MARKERS);
  for (int j = 0; j < MARKERS; ++j) {
    freq[static_cast<std::size_t>(j)] = 0.05 + 0.9 * u(rng);
    effect[static_cast<std::size_t>(j)] = z(rng) * 0.02;
  }
  std::vector<double> value(GENOTYPES, 0.0);
  {
    std::ofstream grr(dir / "genotypes.grr");
    grr << "ID";
    for (int j = 1; j <= MARKERS; ++j) grr << " m" << j;
    grr << '\n';
    std::string line;
    for (int i = 0; i < GENOTYPES; ++i) {
      line.assign(1, 'G');
      line += std::to_string(i + 1);
      for (int j = 0; j < MARKERS; ++j) {
        const double p = freq[static_cast<std::size_t>(j)];
        const int code = (u(rng) < p ? 1 : 0) + (u(rng) < p ? 1 : 0);
        value[static_cast<std::size_t>(i)] += effect[static_cast<std::size_t>(j)] * (code - 2.0 * p);
        line += ' ';
        line += static_cast<char>('0' + code);
      }
      grr << line << '\n';
    }
  }
  {
    std::ofstream rec(dir / "yield.txt");
    rec << "genotype rep yield\n";
    char y[32];
    for (int r = 1; r <= REPS; ++r)
      for (int i = 0; i < GENOTYPES; ++i) {
        std::snprintf(y, sizeof y, "%.6f", 10.0 + 0.2 * r + value[static_cast<std::size_t>(i)] + z(rng));
        rec << 'G' << i + 1 << ' ' << r << ' ' << y << '\n';
      }
  }
  return R"({"data_file": {"name": ")" + (dir / "yield.txt").string() + R"(", "skip": 1},
  "dataset": {"variables": [
    {"name": "genotype", "field_type": "vt_string_factor", "number_of_levels": )" +
         std::to_string(GENOTYPES) + R"(},
    {"name": "rep", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": )" +
         std::to_string(REPS) + R"(},
    {"name": "yield"}]},
  "marker_file": {"name": ")" + (dir / "genotypes.grr").string() + R"(", "gidname": "genotype"},
  "options": {"maximum_number_of_threads": )" + std::to_string(threads) + R"(},
  "model": {"response": "yield", "fixed": "mu + rep",
    "random": {"terms": [{"name": "giv", "arguments": ["genotype", 1], "already_processed": true}]}}})";
}

void BM_GBLUPFit(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("mivern_gblup_bench_" + std::to_string(static_cast<long>(getpid())));
  std::filesystem::create_directories(dir);
  const std::string job = write_job(dir, threads);
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  double process = 0.0, after = 0.0;
  std::size_t passes = 0;
  bool ok = true;
  for (auto _ : state) {
    void* h = miv_bench::open_timed_job(job);
    std::int32_t st = -77;
    const auto t0 = Clock::now();
    cmiv_process(&st, &h, "", 0);
    const auto t1 = Clock::now();
    const auto& wall = miv_bench::pass_times().wall;
    ok = st <= 0 && wall.size() >= 2;
    if (!ok) miv_bench::print_messages(&h, st);
    cmiv_cleanup(&h);
    if (!ok) break;
    passes = wall.size();
    process = seconds(t0, t1);
    after = seconds(wall.back(), t1);
  }
  std::filesystem::current_path(home);
  std::filesystem::remove_all(dir);
  if (!ok) {
    state.SkipWithError("the fit did not run to its end");
    return;
  }
  state.counters["iterations"] = static_cast<double>(passes);
  state.counters["s_process"] = process;
  state.counters["s_passes"] = process - after;
  state.counters["s_after_last_pass"] = after;
  state.counters["post_fit_share"] = after / (process - after);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_GBLUPFit)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
