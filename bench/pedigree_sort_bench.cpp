// The identity table of the pedigree sort at two sizes in the same run:
// 100,000 and 1,000,000 distinct names (numeric and mixed text, random
// order), each looked up and added, then all looked up again.  Counter
// "per_name_us": CPU microseconds of the thread per name; the size ratio
// "vs_100k" of the larger case is its time over ten times the smaller one's
// (a table whose cost per name does not grow gives about 1; the target is
// the 1,000,000-name case within 20 times the 100,000-name case, i.e.
// vs_100k <= 2).
//
// The whole sort of a pedigree file at 100,000 and 1,000,000 lines (six
// equal generations, text identifiers), written in order and youngest
// first.  Counters: "vs_100k" as above (target <= 2), and "vs_plain", the
// sort of the 1,000,000-line file over one plain pass that reads the same
// file's lines and splits each into three fields kept in arrays (target
// <= 25).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "core/fileio/units.hpp"
#include "json/json_core.hpp"
#include "relmat/pedigree_file/pedigree_file_sort.hpp"
#include "relmat/pedigree_file/pedigree_identity_table.hpp"

#include "thread_time.hpp"

namespace {

using namespace miv;
using miv_bench::best_time;
using miv_bench::thread_seconds;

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

// A pedigree file of n lines in six equal generations: generation 0 base
// animals, each later dam from the females and each sire from 100 males of
// the generation before (fixed seed); youngest first when `reverse`.
std::string write_pedigree(const std::filesystem::path& dir, std::size_t n, bool reverse) {
  std::mt19937_64 rng(182);
  const std::size_t per = n / 6;
  auto id = [](std::size_t g, std::size_t i) { return "G" + std::to_string(g) + "_HF" + std::to_string(100000 + i); };
  std::vector<std::string> lines;
  lines.reserve(6 * per);
  for (std::size_t g = 0; g < 6; ++g)
    for (std::size_t i = 0; i < per; ++i) {
      if (g == 0) {
        lines.push_back(id(g, i) + " 0 0");
        continue;
      }
      // Even numbers are males, odd ones females.
      const std::size_t sire = 2 * (rng() % std::min<std::size_t>(100, per / 2));
      const std::size_t dam = 2 * (rng() % (per / 2)) + 1;
      lines.push_back(id(g, i) + " " + id(g - 1, sire) + " " + id(g - 1, dam));
    }
  if (reverse) std::reverse(lines.begin(), lines.end());
  const std::filesystem::path file = dir / ("ped_" + std::to_string(n) + (reverse ? "_young.txt" : "_old.txt"));
  std::ofstream out(file);
  for (const std::string& l : lines) out << l << '\n';
  return file.string();
}

// CPU seconds of the sort of the file; negative when it fails.
double sort_file(const std::string& file) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  std::string sorted;
  const double t0 = thread_seconds();
  AIPSRT(eh, json, nullptr, file, sorted, {});
  const double t = thread_seconds() - t0;
  std::remove(sorted.c_str());
  return eh.terminate ? -1.0 : t;
}

// CPU seconds of one plain pass: the lines read and split into three fields.
double plain_pass(const std::string& file) {
  const double t0 = thread_seconds();
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}) != IOSTAT_OK) return -1.0;
  std::vector<std::string> a, s, d;
  std::string line;
  while (UNIT_READ_LINE(unit, line) == IOSTAT_OK) {
    std::string f[3];
    std::size_t pos = 0;
    for (std::string& x : f) {
      pos = line.find_first_not_of(' ', pos);
      if (pos == std::string::npos) break;
      const std::size_t end = std::min(line.find(' ', pos), line.size());
      x = line.substr(pos, end - pos);
      pos = end;
    }
    a.push_back(std::move(f[0]));
    s.push_back(std::move(f[1]));
    d.push_back(std::move(f[2]));
  }
  UNIT_CLOSE(unit);
  benchmark::DoNotOptimize(a.data());
  return thread_seconds() - t0;
}

void BM_PedigreeSortFile(benchmark::State& state) {
  const bool reverse = state.range(0) != 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedsort_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string small = write_pedigree(dir, 100000, reverse), large = write_pedigree(dir, 1000000, reverse);
  double t_small = 0.0, t_large = 0.0, t_plain = 0.0;
  for (auto _ : state) {
    t_small = best_time([&] { return sort_file(small); }, 3);
    t_large = best_time([&] { return sort_file(large); }, 2);
    t_plain = best_time([&] { return plain_pass(large); }, 2);
  }
  std::filesystem::remove_all(dir);
  if (t_small <= 0.0 || t_large <= 0.0 || t_plain <= 0.0) {
    state.SkipWithError("the sort failed");
    return;
  }
  state.counters["sort_s_100k"] = t_small;
  state.counters["sort_s_1M"] = t_large;
  state.counters["plain_s_1M"] = t_plain;
  state.counters["vs_100k"] = t_large / (10.0 * t_small);
  state.counters["vs_plain"] = t_large / t_plain;
}
BENCHMARK(BM_PedigreeSortFile)->Arg(0)->Arg(1)->ArgName("youngest_first")->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
