// The set-up of a pedigree from its file and the structure report, at
// 100,000 and 1,000,000 animals in the same run (integer identifiers), and at
// 100,000 names.  Pedigrees of ten equal generations from a fixed seed: sires
// drawn from the first tenth of the generation before, dams from the rest of
// it, 5% of the dams unknown; the identifiers a random permutation.
// Counters: seconds of each case (thread CPU time), and "vs_100k", the
// 1,000,000-animal case over the 100,000-animal one (target <= 12: a set-up
// whose cost per animal does not grow gives about 10).  The two sizes of a
// ratio take turns over three rounds, each round ten 100,000-animal runs in a
// row and then one 1,000,000-animal run, so that both sides are timed over
// windows of like length; each side is its best round ("..._s_100k" per run).
// "..._s_100k_fastest" is the fastest single 100,000-animal run: on a shared
// machine it can be well below the window's mean, and a ratio against it
// would overstate the growth.  Every timed run, here and below, starts with
// the freed pages given back to the system, as a job in a new process would
// (a small case would otherwise reuse the pages its previous run freed).
// The inverse of the coded pedigrees: the default method with the
// registration of its inverse at 100,000 and 1,000,000 (target <= 12 again),
// and the Sargolzaei method at 10,000 and 100,000, whose cost grows with the
// depth of the pedigree (ratio printed, no target).  The direct method at
// 10,000, 100,000 and 1,000,000 (target <= 12 for each step).
// The pedigree driver end to end on the files (default method, integer
// identifiers): 100,000 and 1,000,000 (target <= 12), and apart, at 10,000
// and 20,000 with every tenth line marked "!RETAIN" and the inverse reduced
// to those (no target: the reduced inverse of animals spread over all
// generations is dense, so it grows with the square of the animals kept).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "core/fileio/units.hpp"
#include "relmat/pedigree/pedigree_driver.hpp"
#include "relmat/ainverse/ainverse_methods.hpp"
#include "relmat/pedigree_file/pedigree_setup.hpp"
#include "relmat/pedigree_file/pedigree_structure.hpp"
#include "relmat/ainverse/ainverse_storage.hpp"
#include "store/ainv_mtx_type.hpp"

#include "resident_memory.hpp"
#include "thread_time.hpp"

namespace {

using namespace miv;
using miv_bench::best_time;
using miv_bench::release_free_memory;
using miv_bench::thread_seconds;
using miv_bench::window_times;

// Writes the pedigree of n animals; names when `names`; every tenth line
// marked "!RETAIN" when `marks`.
std::string write_pedigree(const std::filesystem::path& dir, std::size_t n, bool names, bool marks = false) {
  std::mt19937_64 rng(191);
  std::vector<std::size_t> ids(n);
  std::iota(ids.begin(), ids.end(), std::size_t{1});
  std::shuffle(ids.begin(), ids.end(), rng);
  const auto id = [&](std::size_t k) {
    return names ? "HF" + std::to_string(ids[k] * 13) + "x" : std::to_string(ids[k] * 13 + 5);
  };
  const std::size_t per = n / 10;
  const std::filesystem::path file =
      dir / ("ped_" + std::to_string(n) + (names ? "_names" : "") + (marks ? "_marks" : "") + ".txt");
  std::ofstream out(file);
  for (std::size_t g = 0; g < 10; ++g)
    for (std::size_t i = 0; i < per; ++i) {
      const std::size_t k = g * per + i;
      out << id(k);
      const char* mark = marks && k % 10 == 9 ? " !RETAIN\n" : "\n";
      if (g == 0) {
        out << " 0 0" << mark;
        continue;
      }
      const std::size_t before = (g - 1) * per;
      const std::size_t sire = before + rng() % (per / 10);
      const std::size_t dam = before + per / 10 + rng() % (per - per / 10);
      out << ' ' << id(sire) << ' ' << (rng() % 20 == 0 ? std::string("0") : id(dam)) << mark;
    }
  return file.string();
}

// Reads the pedigree into w; CPU seconds of the set-up and the report,
// negative when they fail.
double set_up(const std::string& file, bool names, PEDIGREE_WORK_DATA& w) {
  ERROR_HANDLER eh;
  GTLINE_DATA gd;
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}) != IOSTAT_OK) return -1.0;
  w.IDWIDTH = names ? 5 : 1;
  i8 method = 3, count = 0;
  release_free_memory();
  const double t0 = thread_seconds();
  L_AIPEDM_SETUP_PED(eh, {.unit = unit, .path = file}, w, gd, method, count);
  L_PEDSTRUCT(eh, w.NAN_COUNT, "Sire", "Dam ", w.NGROUPS, w.PED.span());
  const double t = thread_seconds() - t0;
  UNIT_CLOSE(unit);
  return eh.terminate || w.PEDSTAT != 0 ? -1.0 : t;
}

double set_up(const std::string& file, bool names) {
  PEDIGREE_WORK_DATA w;
  return set_up(file, names, w);
}

void BM_PedigreeSetUp(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string small = write_pedigree(dir, 100000, false), large = write_pedigree(dir, 1000000, false),
                    named = write_pedigree(dir, 100000, true);
  miv_bench::WINDOW_TIMES t;
  double t_named = 0.0;
  for (auto _ : state) {
    t = window_times([&] { return set_up(small, false); }, [&] { return set_up(large, false); }, 10, 3);
    t_named = best_time([&] { return set_up(named, true); }, 3);
  }
  std::filesystem::remove_all(dir);
  if (t.small <= 0.0 || t_named <= 0.0) {
    state.SkipWithError("the set-up failed");
    return;
  }
  state.counters["setup_s_100k"] = t.small;
  state.counters["setup_s_100k_fastest"] = t.small_fastest;
  state.counters["setup_s_1M"] = t.large;
  state.counters["setup_s_100k_names"] = t_named;
  state.counters["vs_100k"] = t.large / t.small;
}
BENCHMARK(BM_PedigreeSetUp)->Unit(benchmark::kSecond)->Iterations(1);

enum class METHOD { meuwissen, direct, sargolzaei };

// CPU seconds of one method on a coded pedigree (the default one with the
// registration of its inverse); negative when it fails.
double form_inverse(const PEDIGREE_WORK_DATA& coded, METHOD m) {
  PEDIGREE_WORK_DATA w = coded;
  ERROR_HANDLER eh;
  release_free_memory();
  const double t0 = thread_seconds();
  switch (m) {
    case METHOD::meuwissen: {
      L_METHOD_MEUWISSEN(eh, w, {.identifier_count = w.NAN_COUNT});
      if (eh.terminate) break;
      AINV_MTX entry;
      std::vector<wp> inbreeding(static_cast<std::size_t>(w.NAN_COUNT));
      W7KAIP(eh, entry, w.AINVLL, w.NAN_COUNT, w.FINB, inbreeding);
      break;
    }
    case METHOD::direct: L_METHOD_OLD(eh, w); break;
    case METHOD::sargolzaei: L_METHOD_SARGOLZAEI(eh, w, {}); break;
  }
  const double t = thread_seconds() - t0;
  return eh.terminate || w.PEDSTAT != 0 ? -1.0 : t;
}

void BM_PedigreeInverse(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_inverse_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  PEDIGREE_WORK_DATA p10k, p100k, p1M;
  const bool read = set_up(write_pedigree(dir, 10000, false), false, p10k) >= 0.0 &&
                    set_up(write_pedigree(dir, 100000, false), false, p100k) >= 0.0 &&
                    set_up(write_pedigree(dir, 1000000, false), false, p1M) >= 0.0;
  std::filesystem::remove_all(dir);
  if (!read) {
    state.SkipWithError("the set-up failed");
    return;
  }
  miv_bench::WINDOW_TIMES ml;
  double sar_10k = 0.0, sar_100k = 0.0;
  for (auto _ : state) {
    ml = window_times([&] { return form_inverse(p100k, METHOD::meuwissen); },
                      [&] { return form_inverse(p1M, METHOD::meuwissen); }, 10, 3);
    sar_10k = best_time([&] { return form_inverse(p10k, METHOD::sargolzaei); }, 3);
    sar_100k = best_time([&] { return form_inverse(p100k, METHOD::sargolzaei); }, 3);
  }
  if (ml.small <= 0.0 || sar_10k <= 0.0 || sar_100k <= 0.0) {
    state.SkipWithError("a method failed");
    return;
  }
  state.counters["ml_s_100k"] = ml.small;
  state.counters["ml_s_100k_fastest"] = ml.small_fastest;
  state.counters["ml_s_1M"] = ml.large;
  state.counters["ml_vs_100k"] = ml.large / ml.small;
  state.counters["sargolzaei_s_10k"] = sar_10k;
  state.counters["sargolzaei_s_100k"] = sar_100k;
  state.counters["sargolzaei_vs_10k"] = sar_100k / sar_10k;
}
BENCHMARK(BM_PedigreeInverse)->Unit(benchmark::kSecond)->Iterations(1);

// The direct method at 10,000, 100,000 and 1,000,000 animals, each size the
// median of three runs taken in turn with the others; "vs_10k" and "vs_100k"
// the ratios of the next size up (a cost linear in the animals gives about
// 10).
void BM_PedigreeDirectInverse(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_direct_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  PEDIGREE_WORK_DATA p[3];
  const std::size_t sizes[3] = {10000, 100000, 1000000};
  bool read = true;
  for (int k = 0; k < 3; ++k) read = read && set_up(write_pedigree(dir, sizes[k], false), false, p[k]) >= 0.0;
  std::filesystem::remove_all(dir);
  if (!read) {
    state.SkipWithError("the set-up failed");
    return;
  }
  std::vector<double> t[3];
  for (auto _ : state)
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) t[k].push_back(form_inverse(p[k], METHOD::direct));
  double median[3];
  for (int k = 0; k < 3; ++k) {
    std::sort(t[k].begin(), t[k].end());
    if (t[k].front() <= 0.0) {
      state.SkipWithError("the direct method failed");
      return;
    }
    median[k] = t[k][t[k].size() / 2];
  }
  state.counters["direct_s_10k"] = median[0];
  state.counters["direct_s_100k"] = median[1];
  state.counters["direct_s_1M"] = median[2];
  state.counters["direct_vs_10k"] = median[1] / median[0];
  state.counters["direct_vs_100k"] = median[2] / median[1];
}
BENCHMARK(BM_PedigreeDirectInverse)->Unit(benchmark::kSecond)->Iterations(1);

// CPU seconds of the pedigree driver on a file; negative when it fails.
double driver(const std::string& file, bool reduce) {
  ERROR_HANDLER eh;
  AINV_MTXS registry;
  AMTXS_REGISTER_TO_AINV(registry, eh, 1);
  AMTXS_REGISTER_TO_AINV(registry, eh, 2);
  STRUCTURE_NAME_TABLE names;
  GTLINE_DATA reader;
  i8 counter = 2;
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}) != IOSTAT_OK) return -1.0;
  AIPEDM_ARGS a{.unit = unit, .reader_path = file, .reader = &reader, .reduce = reduce,
                .known_matrix_count = &counter, .registry = &registry, .names = &names};
  release_free_memory();
  const double t0 = thread_seconds();
  AIPEDM(eh, a);
  const double t = thread_seconds() - t0;
  UNIT_CLOSE(unit);
  return eh.terminate ? -1.0 : t;
}

void BM_PedigreeDriver(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_driver_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string small = write_pedigree(dir, 100000, false), large = write_pedigree(dir, 1000000, false),
                    plain_10k = write_pedigree(dir, 10000, false);
  miv_bench::WINDOW_TIMES t;
  double t_plain_10k = 0.0;
  for (auto _ : state) {
    t_plain_10k = best_time([&] { return driver(plain_10k, false); }, 3);
    t = window_times([&] { return driver(small, false); }, [&] { return driver(large, false); }, 10, 3);
  }
  std::filesystem::remove_all(dir);
  if (t.small <= 0.0 || t_plain_10k <= 0.0) {
    state.SkipWithError("the driver failed");
    return;
  }
  state.counters["driver_s_100k"] = t.small;
  state.counters["driver_s_100k_fastest"] = t.small_fastest;
  state.counters["driver_s_1M"] = t.large;
  state.counters["driver_vs_100k"] = t.large / t.small;
  state.counters["driver_s_10k"] = t_plain_10k;
}
BENCHMARK(BM_PedigreeDriver)->Unit(benchmark::kSecond)->Iterations(1);

// The driver with every tenth line marked "!RETAIN", at 10,000 and 20,000
// animals: "reduce_vs_10k" shows how the reduction grows with the pedigree
// (the reduced inverse itself has up to the square of the animals kept).
// Unlike the ratios above, its two sizes are not timed over windows of like
// length: the 20,000-animal case, about two minutes, runs once, the
// 10,000-animal case best of two.
void BM_PedigreeReduce(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_reduce_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string marked_10k = write_pedigree(dir, 10000, false, true),
                    marked_20k = write_pedigree(dir, 20000, false, true);
  double t_10k = 0.0, t_20k = 0.0;
  for (auto _ : state) {
    t_10k = best_time([&] { return driver(marked_10k, true); }, 2);
    t_20k = best_time([&] { return driver(marked_20k, true); }, 1);
  }
  std::filesystem::remove_all(dir);
  if (t_10k <= 0.0 || t_20k <= 0.0) {
    state.SkipWithError("the reduction failed");
    return;
  }
  state.counters["reduce10_s_10k"] = t_10k;
  state.counters["reduce10_s_20k"] = t_20k;
  state.counters["reduce_vs_10k"] = t_20k / t_10k;
}
BENCHMARK(BM_PedigreeReduce)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
