// The inverse relationship matrix of a sorted pedigree at 100,000 and
// 1,000,000 identities in the same run: six equal generations, generation 0
// base, each later dam drawn from the previous generation's females and
// each sire from 100 of its males (fixed seed).  Timed: W7KAIG from the
// coded arrays to the finished matrix, inbreeding and log-determinant.
// Reference: one plain pass reading the same pedigree's text records
// (written once here) into three integer arrays.  Counters: "vs_100k", the
// 1M time over ten times the 100k time (target <= 1.2), and "vs_plain", the
// 1M time over the plain pass (target <= 20).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "core/fileio/units.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"

#include "generated_pedigree.hpp"
#include "thread_time.hpp"

namespace {

using namespace miv;
using miv_bench::best_time;
using miv_bench::thread_seconds;

std::vector<i8> pedigree(i8 n) { return miv_bench::generated_pedigree(n, 183); }

double form(const std::vector<i8>& ped) {
  const auto n = static_cast<i8>(ped.size() / 3);
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST ainv;
  std::vector<wp> F;
  wp logdet = 0.0;
  i8 groups = 0, position = 0;
  const double t0 = thread_seconds();
  W7KAIG(eh, n, ainv, ped, logdet, {}, groups, F, position);
  const double t = thread_seconds() - t0;
  benchmark::DoNotOptimize(logdet);
  return eh.terminate || position != 0 ? -1.0 : t;
}

std::string write_records(const std::filesystem::path& dir, const std::vector<i8>& ped) {
  const std::string file = (dir / "ainverse_1M.ped").string();
  std::ofstream out(file);
  for (std::size_t k = 0; k < ped.size(); k += 3) out << ped[k] << ' ' << ped[k + 1] << ' ' << ped[k + 2] << '\n';
  return file;
}

// One plain pass: the records read and their three integers kept.
double plain_pass(const std::string& file) {
  const double t0 = thread_seconds();
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}) != IOSTAT_OK) return -1.0;
  std::vector<i8> a, s, d;
  std::string line;
  while (UNIT_READ_LINE(unit, line) == IOSTAT_OK) {
    char* p = line.data();
    a.push_back(std::strtoll(p, &p, 10));
    s.push_back(std::strtoll(p, &p, 10));
    d.push_back(std::strtoll(p, &p, 10));
  }
  UNIT_CLOSE(unit);
  benchmark::DoNotOptimize(d.data());
  return thread_seconds() - t0;
}

void BM_AInverse(benchmark::State& state) {
  const std::vector<i8> small = pedigree(100002), large = pedigree(1000002);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_ainverse_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = write_records(dir, large);
  double t_small = 0.0, t_large = 0.0, t_plain = 0.0;
  for (auto _ : state) {
    t_small = best_time([&] { return form(small); }, 3);
    t_large = best_time([&] { return form(large); }, 2);
    t_plain = best_time([&] { return plain_pass(file); }, 2);
  }
  std::filesystem::remove_all(dir);
  if (t_small <= 0.0 || t_large <= 0.0 || t_plain <= 0.0) {
    state.SkipWithError("the formation failed");
    return;
  }
  state.counters["form_s_100k"] = t_small;
  state.counters["form_s_1M"] = t_large;
  state.counters["plain_s_1M"] = t_plain;
  state.counters["vs_100k"] = t_large / (10.0 * t_small);
  state.counters["vs_plain"] = t_large / t_plain;
}
BENCHMARK(BM_AInverse)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
