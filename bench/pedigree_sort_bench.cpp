// The identity table of the pedigree sort at two sizes in the same run:
// 100,000 and 1,000,000 distinct names (numeric and mixed text, random
// order), each looked up and added, then all looked up again.  Counter
// "per_name_us": CPU microseconds of the thread per name; the size ratio
// "vs_100k" of the larger case is its time over ten times the smaller one's
// (a table whose cost per name does not grow gives about 1; the target is
// the 1,000,000-name case within 20 times the 100,000-name case, i.e.
// vs_100k <= 2).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "relmat/pedigree_identity_table.hpp"

namespace {

using namespace miv;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// n distinct names in random order: numbers, and texts such as "HF04a7c31".
std::vector<std::string> names(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 1; i <= n; ++i)
    out.push_back(i % 2 == 0 ? std::to_string(1000000 + i) : "HF" + std::to_string(i * 7) + "b");
  std::shuffle(out.begin(), out.end(), std::mt19937_64(181));
  return out;
}

// CPU seconds of one pass: look up and add every name, then look all up.
double one_pass(std::vector<std::string>& all) {
  ERROR_HANDLER eh;
  const double t0 = thread_seconds();
  PEDIGREE_IDENTITY_TABLE table;
  for (std::string& name : all) {
    const PEDIGREE_NAME_SEARCH s = FIND_PEDIGREE_NAME(name, table);
    if (s.result < 0) ADD_PEDIGREE_IDENTITY(eh, name, {}, table);
  }
  i8 found = 0;
  for (const std::string& name : all) found += FIND_PEDIGREE_NAME(name, table).result > 0 ? 1 : 0;
  const double t = thread_seconds() - t0;
  if (eh.terminate || found != static_cast<i8>(all.size())) return -1.0;
  return t;
}

double best_of(std::vector<std::string>& all, int repeats) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) best = std::min(best, one_pass(all));
  return best;
}

void BM_PedigreeIdentityTable(benchmark::State& state) {
  std::vector<std::string> small = names(100000), large = names(1000000);
  double t_small = 0.0, t_large = 0.0;
  for (auto _ : state) {
    t_small = best_of(small, 5);
    t_large = best_of(large, 3);
  }
  if (t_small <= 0.0 || t_large <= 0.0) {
    state.SkipWithError("a name was lost");
    return;
  }
  state.counters["per_name_us_100k"] = 1e6 * t_small / 1e5;
  state.counters["per_name_us_1M"] = 1e6 * t_large / 1e6;
  state.counters["vs_100k"] = t_large / (10.0 * t_small);
}
BENCHMARK(BM_PedigreeIdentityTable)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
