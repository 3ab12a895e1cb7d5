// An animal model of 100,000 animals through the exported calls, against one
// CHOLMOD factorisation of its mixed-model equations in the same run.
//
// The pedigree (fixed seed): five generations of 20,000 animals, the first
// the base; each later animal's sire drawn from 400 males and its dam from the
// females of the generation before, 5% of the sires and 5% of the dams
// unknown; identifiers shuffled integers. Records: one for 90% of the animals
// or, in the second case, for 5% (about 5,000 records), drawn, with a herd of
// 50 levels (fixed) and y = 10 + herd + a + e, the breeding values a
// following the pedigree (heritability 0.3). Both files are written to a
// temporary folder and named by the job, which fits
// "y ~ mu + herd, random animal" with the pedigree inverse for a fixed number
// of passes (the "maxiterations" option).
//
// The monitor's trace messages time the passes: the time per iteration is the
// mean of the passes after the first (the first also reads the pedigree,
// orders the equations and sets the absorption up). The reference is one
// CHOLMOD supernodal factorisation (AMD order, cholmod_analyze not timed, the
// least of three cholmod_factorize calls) of the same equations built here:
// X'X, X'Z and Z'Z + A^-1 / gamma at the last pass's variance ratio gamma,
// with A^-1 by Henderson's rules without inbreeding (its pattern, which
// alone sets the cost of the factorisation, is that of the exact inverse).
// Counters: iterations, seconds per iteration, seconds of the reference and
// "iteration_vs_cholmod", the same in process CPU seconds, the first pass,
// the whole processing call, the peak resident memory of the call above what
// was resident before it.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mivern_api.h"

#include "cholmod_system.hpp"
#include "factorisation_models.hpp"
#include "fit_timing.hpp"
#include "resident_memory.hpp"

namespace {

using namespace miv;
using miv_bench::Clock;
using miv_bench::Model;
using miv_bench::process_cpu_seconds;
using miv_bench::seconds;

constexpr i8 ANIMALS = 100000, GENERATIONS = 5, HERDS = 50, PASSES = 6;

// Animals by position 0 ... n-1 (parents before progeny); -1 an unknown parent.
struct Herdbook {
  std::vector<i8> sire, dam, id;  // id: the identifier written to the files
  std::vector<i8> herd;           // 0 no record, else 1 ... HERDS
  std::vector<double> y;
};

Herdbook simulate(double recorded) {
  Herdbook b;
  const i8 per = ANIMALS / GENERATIONS;
  std::mt19937_64 rng(228);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> z(0.0, 1.0);
  b.sire.assign(ANIMALS, -1);
  b.dam.assign(ANIMALS, -1);
  std::vector<double> a(ANIMALS);
  const double va = 0.3, ve = 0.7;
  for (i8 g = 0; g < GENERATIONS; ++g)
    for (i8 i = 0; i < per; ++i) {
      const i8 k = g * per + i;
      double parents = 0.0, mendelian = va;
      if (g > 0) {
        // Even positions of a generation are males, odd ones females.
        const i8 before = (g - 1) * per;
        if (u(rng) >= 0.05) b.sire[k] = before + 2 * static_cast<i8>(rng() % 400);
        if (u(rng) >= 0.05) b.dam[k] = before + 1 + 2 * static_cast<i8>(rng() % static_cast<std::uint64_t>(per / 2));
        for (const i8 p : {b.sire[k], b.dam[k]})
          if (p >= 0) {
            parents += 0.5 * a[static_cast<std::size_t>(p)];
            mendelian -= 0.25 * va;
          }
      }
      a[static_cast<std::size_t>(k)] = parents + std::sqrt(mendelian) * z(rng);
    }
  b.id.resize(ANIMALS);
  std::iota(b.id.begin(), b.id.end(), i8{1});
  std::shuffle(b.id.begin(), b.id.end(), rng);
  for (i8& v : b.id) v = 7 * v + 100000;
  b.herd.assign(ANIMALS, 0);
  b.y.assign(ANIMALS, 0.0);
  for (i8 k = 0; k < ANIMALS; ++k) {
    if (u(rng) >= recorded) continue;
    const i8 h = 1 + static_cast<i8>(rng() % HERDS);
    b.herd[static_cast<std::size_t>(k)] = h;
    b.y[static_cast<std::size_t>(k)] =
        10.0 + 0.05 * static_cast<double>(h) + a[static_cast<std::size_t>(k)] + std::sqrt(ve) * z(rng);
  }
  return b;
}

// The pedigree and data files and the job naming them.
// threads 0: the option left out (the engine's default).
std::string write_job(const Herdbook& b, const std::filesystem::path& dir, int threads = 0) {
  const auto name = [&](i8 p) { return p < 0 ? std::string("0") : std::to_string(b.id[static_cast<std::size_t>(p)]); };
  {
    std::ofstream ped(dir / "pedigree.txt");
    ped << "animal sire dam\n";
    for (i8 k = 0; k < ANIMALS; ++k)
      ped << name(k) << ' ' << name(b.sire[static_cast<std::size_t>(k)]) << ' '
          << name(b.dam[static_cast<std::size_t>(k)]) << '\n';
  }
  {
    std::ofstream rec(dir / "records.txt");
    rec << "animal herd y\n";
    char value[32];
    for (i8 k = 0; k < ANIMALS; ++k) {
      if (b.herd[static_cast<std::size_t>(k)] == 0) continue;
      std::snprintf(value, sizeof value, "%.6f", b.y[static_cast<std::size_t>(k)]);
      rec << name(k) << ' ' << b.herd[static_cast<std::size_t>(k)] << ' ' << value << '\n';
    }
  }
  return R"({"data_file": {"name": ")" + (dir / "records.txt").string() + R"(", "skip": 1},
  "dataset": {"variables": [
    {"name": "animal", "field_type": "vt_integer_factor", "is_pedigree_factor": true},
    {"name": "herd", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": )" +
         std::to_string(HERDS) + R"(},
    {"name": "y"}]},
  "pedigree_file": {"name": ")" + (dir / "pedigree.txt").string() + R"(", "skip": 1},
  "options": {"maxiterations": )" + std::to_string(PASSES) +
         (threads > 0 ? ", \"maximum_number_of_threads\": " + std::to_string(threads) : std::string()) + R"(},
  "model": {"response": "y", "fixed": "mu + herd", "random": "animal"}})";
}

struct Fit {
  bool ok = false;
  double per_iteration = 0.0, cpu_per_iteration = 0.0, first = 0.0, process = 0.0, after = 0.0, peak = 0.0,
         gamma = 0.0;
  std::size_t iterations = 0;
};

Fit fit(const std::string& job) {
  Fit f;
  void* h = miv_bench::open_timed_job(job);
  std::int32_t st = -77;
  const double resident = miv_bench::start_peak_measure();
  const auto t0 = Clock::now();
  cmiv_process(&st, &h, "", 0);
  const auto t1 = Clock::now();
  f.peak = miv_bench::peak_since(resident);
  const std::vector<double> gammas = miv_bench::last_ratios(&h, 1);
  const auto& passes = miv_bench::pass_times().wall;
  const auto& pass_cpu = miv_bench::pass_times().cpu;
  // A fit stopped at its iteration limit ends with a warning (status <= 3
  // through the host); a failure leaves fewer passes than asked for.
  if (passes.size() != static_cast<std::size_t>(PASSES) || gammas.empty()) {
    miv_bench::print_messages(&h, st);
    cmiv_cleanup(&h);
    return f;
  }
  cmiv_cleanup(&h);
  f.ok = true;
  f.gamma = gammas.front();
  f.iterations = passes.size();
  f.process = seconds(t0, t1);
  f.first = seconds(t0, passes.front());
  f.after = seconds(passes.back(), t1);
  f.per_iteration = seconds(passes.front(), passes.back()) / static_cast<double>(passes.size() - 1);
  f.cpu_per_iteration = (pass_cpu.back() - pass_cpu.front()) / static_cast<double>(passes.size() - 1);
  return f;
}

// One fit of the herdbook's job in a folder of its own (the pedigree step
// writes its files to the working folder), the benchmark's one iteration;
// a fit that did not run its passes marks the benchmark as failed.
Fit fit_in_own_folder(benchmark::State& state, const Herdbook& b, const std::string& prefix, int threads) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (prefix + std::to_string(static_cast<long>(getpid())));
  std::filesystem::create_directories(dir);
  const std::string job = write_job(b, dir, threads);
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  Fit f;
  for (auto _ : state) {
    f = fit(job);
    if (!f.ok) break;
  }
  std::filesystem::current_path(home);
  std::filesystem::remove_all(dir);
  if (!f.ok) state.SkipWithError("the fit did not run its passes");
  return f;
}

// Equation 1 the response, 2 the mean, 3 ... HERDS + 1 herds 2 ... HERDS,
// then the animals in pedigree order.
Model equations(const Herdbook& b, double gamma) {
  Model m;
  m.NDENSE = HERDS + 1;
  m.NEQ = m.NDENSE + ANIMALS;
  m.rows.resize(static_cast<std::size_t>(m.NEQ + 1));
  const auto animal = [&](i8 k) { return m.NDENSE + 1 + k; };
  for (i8 k = 0; k < ANIMALS; ++k) {
    const i8 h = b.herd[static_cast<std::size_t>(k)];
    if (h == 0) continue;
    const double y = b.y[static_cast<std::size_t>(k)];
    std::vector<i8> eq{1, 2};
    if (h > 1) eq.push_back(h + 1);
    eq.push_back(animal(k));
    for (std::size_t i = 0; i < eq.size(); ++i)
      for (std::size_t j = 0; j <= i; ++j) m.add(eq[i], eq[j], (i == 0 ? y : 1.0) * (j == 0 ? y : 1.0));
  }
  // Henderson's rules: with q known parents d = 4 / (4 - q) ... (1, 4/3, 2).
  const double lambda = 1.0 / gamma;
  for (i8 k = 0; k < ANIMALS; ++k) {
    std::vector<i8> eq{animal(k)};
    for (const i8 p : {b.sire[static_cast<std::size_t>(k)], b.dam[static_cast<std::size_t>(k)]})
      if (p >= 0) eq.push_back(animal(p));
    const double d = 4.0 / (5.0 - static_cast<double>(eq.size())) * lambda;
    for (std::size_t i = 0; i < eq.size(); ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        const double c = (i == 0 ? 1.0 : -0.5) * (j == 0 ? 1.0 : -0.5);
        m.add(eq[i], eq[j], (i != j && eq[i] == eq[j] ? 2.0 : 1.0) * c * d);
      }
  }
  m.finish();
  return m;
}

void BM_AnimalModel(benchmark::State& state) {
  const Herdbook b = simulate(static_cast<double>(state.range(0)) / 100.0);
  const Fit f = fit_in_own_folder(state, b, "mivern_animal_bench_", 0);
  if (!f.ok) return;
  miv_bench::CholmodSystem ch(equations(b, f.gamma));
  double best = 1e300, best_cpu = 1e300;
  for (int k = 0; k < 3; ++k) {
    const auto t0 = Clock::now();
    const double c0 = process_cpu_seconds();
    if (!ch.factorise()) {
      state.SkipWithError("the reference factorisation failed");
      return;
    }
    best_cpu = std::min(best_cpu, process_cpu_seconds() - c0);
    best = std::min(best, seconds(t0, Clock::now()));
  }
  state.counters["records"] = static_cast<double>(std::count_if(b.herd.begin(), b.herd.end(), [](i8 h) { return h > 0; }));
  state.counters["iterations"] = static_cast<double>(f.iterations);
  state.counters["gamma"] = f.gamma;
  state.counters["s_per_iteration"] = f.per_iteration;
  state.counters["s_cholmod"] = best;
  state.counters["iteration_vs_cholmod"] = f.per_iteration / best;
  state.counters["cpu_s_per_iteration"] = f.cpu_per_iteration;
  state.counters["cpu_s_cholmod"] = best_cpu;
  state.counters["cpu_iteration_vs_cholmod"] = f.cpu_per_iteration / best_cpu;
  state.counters["s_first_pass"] = f.first;
  state.counters["s_process"] = f.process;
  state.counters["s_after_last_pass"] = f.after;
  state.counters["post_fit_share"] = f.after / (f.process - f.after);
  state.counters["peak_MB"] = f.peak / 1e6;
  state.counters["cholmod_factor_MB"] = ch.factor_entries() * 12.0 / 1e6;
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_AnimalModel)->Arg(90)->Arg(5)->Unit(benchmark::kSecond)->Iterations(1);

// The work after the last pass (the denominator degrees of freedom and the
// reports) against the passes, without the reference factorisation: the
// records of 90% or 5% of the animals, one thread or four.  Counters: the
// seconds up to the last pass's trace ("s_passes"), after it
// ("s_after_last_pass") and their ratio ("post_fit_share", target at most
// 0.25).
void BM_AnimalModelPostFit(benchmark::State& state) {
  const Herdbook b = simulate(static_cast<double>(state.range(0)) / 100.0);
  const int threads = static_cast<int>(state.range(1));
  const Fit f = fit_in_own_folder(state, b, "mivern_animal_post_", threads);
  if (!f.ok) return;
  state.counters["iterations"] = static_cast<double>(f.iterations);
  state.counters["s_process"] = f.process;
  state.counters["s_passes"] = f.process - f.after;
  state.counters["s_after_last_pass"] = f.after;
  state.counters["post_fit_share"] = f.after / (f.process - f.after);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_AnimalModelPostFit)
    ->ArgNames({"recorded", "threads"})
    ->Args({5, 1})
    ->Args({5, 4})
    ->Args({90, 1})
    ->Args({90, 4})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
