// Whole REML fits of crossed random models through the exported calls,
// generated from fixed seeds and handed in as user matrices (level =
// floor(n u^2) + 1, so that level frequencies are uneven):
//   BM_CrossedFit:      100,000 records, y = mu + a + b + e, a of 3,000 and
//                       b of 1,000 levels;
//   BM_LargeCrossedFit: crossed/0: 100,000 records, three random factors of
//                       5,000, 3,000 and 2,000 levels (10,021 equations);
//                       crossed/1: 73,421 records, random factors of 2,972
//                       and 1,128 levels, a fixed factor of two levels
//                       ("service") and the random interaction of a
//                       14-level factor with it (28 levels).
// Each at one thread, at every processor thread and (BM_LargeCrossedFit,
// all_threads:4) at four threads; the engine may take fewer threads than
// asked while other programs keep processors busy.
// The monitor's trace messages time the passes: the time per iteration is
// the mean of the passes after the first (the first also orders the
// equations and sets the absorption up).  The reference, in the same run and
// at the same thread count, is one CHOLMOD supernodal factorisation (AMD
// order, the analysis not timed, the least of three) of the mixed-model
// equations of the same records at the fitted variance ratios (the fixed
// factor without its first level).
// Counters: iterations, seconds per iteration, seconds of the reference
// factorisation and their ratio ("iteration_vs_cholmod", target 6), the same
// in CPU seconds of the process ("cpu_iteration_vs_cholmod": the steadier
// figure of a one-thread run on a busy machine), the
// first pass, the whole processing call and the time after the last pass
// (the reports), the CPU seconds of the process during the call, the peak
// resident memory of the call above what was resident before it, and the
// storage of the absorbed equations (Mivern's absorption of the same
// equations in its own order: 24 bytes a cell of the absorbed rows plus the
// packed dense block; target: the peak at most twice that).
//
// BM_ThreadsUnderLoad: a crossed fit of 5,000 records (factors of 1,000 and
// 500 levels) at one thread and at the default thread count, in turns
// (three of each, the least wall time of each kept), on the machine as it is
// (load/0) and with as many busy processes as processors started by the
// benchmark itself (load/1).  Counter "default_vs_one": the default thread
// count's time over one thread's (target at most 1.2 under load).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mivern_api.h"

#include "absorption_state.hpp"
#include "cholmod_system.hpp"
#include "engine/pass/inverse_renumbering_type.hpp"
#include "engine/working_variables/working_variable_absorption.hpp"
#include "fit_timing.hpp"
#include "factorisation_models.hpp"
#include "resident_memory.hpp"

namespace {

using namespace miv;
using miv_bench::AbsorptionState;
using miv_bench::CholmodSystem;
using miv_bench::Model;
using miv_bench::Clock;
using miv_bench::process_cpu_seconds;
using miv_bench::seconds;

// The shape of a crossed data set.
struct Shape {
  i8 records = 0;
  std::vector<i8> random;  // levels of the random main effects
  i8 fixed = 0;            // levels of a fixed factor (0: none)
  i8 partner = 0;          // levels of a factor taken only in a random interaction with the fixed one
  std::uint64_t seed = 1;
};

struct Data {
  Shape shape;
  std::vector<std::vector<i8>> factors;  // the random factors, then the fixed one, then the partner
  std::vector<double> y;
  std::vector<double> values;  // column by column, as handed in
};

Data generate(const Shape& s) {
  Data d{.shape = s};
  std::mt19937_64 rng(s.seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> z(0.0, 1.0);
  const auto uneven = [&](i8 n) {
    const double x = u(rng);
    return std::min<i8>(n - 1, static_cast<i8>(static_cast<double>(n) * x * x)) + 1;
  };
  const auto even = [&](i8 n) { return std::min<i8>(n - 1, static_cast<i8>(static_cast<double>(n) * u(rng))) + 1; };
  std::vector<std::vector<double>> effects;
  for (const i8 n : s.random) {
    effects.emplace_back(static_cast<std::size_t>(n));
    for (double& e : effects.back()) e = z(rng);
  }
  std::vector<double> interaction(static_cast<std::size_t>(std::max<i8>(s.fixed * s.partner, 1)));
  for (double& e : interaction) e = 0.5 * z(rng);
  const std::size_t nf = s.random.size() + (s.fixed > 0 ? 1 : 0) + (s.partner > 0 ? 1 : 0);
  d.factors.assign(nf, {});
  for (i8 r = 0; r < s.records; ++r) {
    double y = 10.0 + 1.4 * z(rng);
    std::size_t f = 0;
    for (std::size_t k = 0; k < s.random.size(); ++k, ++f) {
      const i8 level = uneven(s.random[k]);
      d.factors[f].push_back(level);
      y += effects[k][static_cast<std::size_t>(level - 1)];
    }
    if (s.fixed > 0) {
      const i8 level = even(s.fixed);
      d.factors[f++].push_back(level);
      y += 0.3 * static_cast<double>(level);
      if (s.partner > 0) {
        const i8 p = even(s.partner);
        d.factors[f++].push_back(p);
        y += interaction[static_cast<std::size_t>((p - 1) * s.fixed + level - 1)];
      }
    }
    d.y.push_back(y);
  }
  for (const auto& f : d.factors)
    for (const i8 v : f) d.values.push_back(static_cast<double>(v));
  d.values.insert(d.values.end(), d.y.begin(), d.y.end());
  return d;
}

std::string factor_name(const Shape& s, std::size_t f) {
  if (f < s.random.size()) return std::string(1, static_cast<char>('a' + f));
  return f == s.random.size() ? "service" : "dept";
}

std::string description(const Data& d) {
  const Shape& s = d.shape;
  std::string text = "{\"name\": \"crossed\", \"number_of_observations\": " + std::to_string(s.records) +
                     ", \"variables\": [";
  for (std::size_t f = 0; f < d.factors.size(); ++f) {
    const i8 levels = f < s.random.size() ? s.random[f] : (f == s.random.size() ? s.fixed : s.partner);
    text += "{\"name\": \"" + factor_name(s, f) +
            "\", \"field_type\": \"vt_integer_factor_1_to_n\", \"number_of_levels\": " + std::to_string(levels) +
            "}, ";
  }
  return text + "{\"name\": \"y\"}]}";
}

// threads 0: the option left out (the engine's default).
std::string job(const Shape& s, int threads) {
  std::string fixed = "mu", random;
  for (std::size_t f = 0; f < s.random.size(); ++f) random += (f ? " + " : "") + factor_name(s, f);
  if (s.fixed > 0) fixed += " + service";
  if (s.partner > 0) random += " + dept:service";
  std::string text = R"({"model": {"response": "y", "fixed": ")" + fixed + R"(", "random": ")" + random + "\"}";
  if (threads > 0) text += R"(, "options": {"maximum_number_of_threads": )" + std::to_string(threads) + "}";
  return text + "}";
}

struct Fit {
  bool ok = false;
  double per_iteration = 0.0, first = 0.0, process = 0.0, after = 0.0, cpu = 0.0, peak = 0.0, cpu_per_iteration = 0.0;
  std::size_t iterations = 0;
  std::vector<double> gammas;
  // The sums over the benchmark's fits (the largest peak, the last ratios).
  void add(const Fit& f) {
    iterations += f.iterations;
    per_iteration += f.per_iteration;
    cpu_per_iteration += f.cpu_per_iteration;
    first += f.first;
    process += f.process;
    after += f.after;
    cpu += f.cpu;
    peak = std::max(peak, f.peak);
    gammas = f.gammas;
  }
};

Fit fit(const Data& d, int threads) {
  const std::string text = description(d), body = job(d.shape, threads);
  std::size_t terms = d.shape.random.size() + (d.shape.partner > 0 ? 1 : 0);
  Fit f;
  void* h = nullptr;
  std::int32_t st = -77;
  cmiv_initialise(&st, &h, "MIV", 3);
  cmiv_register_function(&st, &h, miv_bench::timing_monitor, "MONITOR_FUNCTION", 16);
  cmiv_input_real_2d(&st, &h, text.c_str(), static_cast<std::int32_t>(text.size()), d.values.data(),
                     static_cast<std::int32_t>(d.shape.records), static_cast<std::int32_t>(d.factors.size() + 1));
  cmiv_input_info(&st, &h, body.c_str(), static_cast<std::int32_t>(body.size()));
  miv_bench::pass_times().clear();
  const double resident = miv_bench::start_peak_measure();
  const double c0 = process_cpu_seconds();
  const auto t0 = Clock::now();
  cmiv_process(&st, &h, "", 0);
  const auto t1 = Clock::now();
  f.cpu = process_cpu_seconds() - c0;
  f.peak = miv_bench::peak_since(resident);
  f.gammas = miv_bench::last_ratios(&h, terms);
  const auto& passes = miv_bench::pass_times().wall;
  const auto& pass_cpu = miv_bench::pass_times().cpu;
  if (st > 0 || passes.size() < 2 || f.gammas.empty()) {
    miv_bench::print_messages(&h, st);
    cmiv_cleanup(&h);
    return f;
  }
  cmiv_cleanup(&h);
  f.ok = true;
  f.iterations = passes.size();
  f.process = seconds(t0, t1);
  f.first = seconds(t0, passes.front());
  f.after = seconds(passes.back(), t1);
  f.per_iteration = seconds(passes.front(), passes.back()) / static_cast<double>(passes.size() - 1);
  f.cpu_per_iteration = (pass_cpu.back() - pass_cpu.front()) / static_cast<double>(passes.size() - 1);
  return f;
}

// The mixed-model equations of the records with the inverse variance ratios
// on the random diagonals: equation 1 the response, 2 the mean, then the
// fixed levels but the first (dense), then the levels of each random term.
Model equations(const Data& d, const std::vector<double>& gammas) {
  const Shape& s = d.shape;
  Model m;
  m.NDENSE = 2 + std::max<i8>(s.fixed - 1, 0);
  std::vector<i8> first;  // the equation before each random term's first
  i8 e = m.NDENSE;
  for (const i8 n : s.random) {
    first.push_back(e);
    e += n;
  }
  if (s.partner > 0) {
    first.push_back(e);
    e += s.fixed * s.partner;
  }
  m.NEQ = e;
  m.rows.resize(static_cast<std::size_t>(m.NEQ + 1));
  std::vector<i8> eq;
  for (std::size_t r = 0; r < d.y.size(); ++r) {
    eq.assign({1, 2});
    const std::size_t nr = s.random.size();
    if (s.fixed > 0 && d.factors[nr][r] > 1) eq.push_back(2 + d.factors[nr][r] - 1);
    for (std::size_t k = 0; k < nr; ++k) eq.push_back(first[k] + d.factors[k][r]);
    if (s.partner > 0) eq.push_back(first[nr] + (d.factors[nr + 1][r] - 1) * s.fixed + d.factors[nr][r]);
    for (std::size_t i = 0; i < eq.size(); ++i)
      for (std::size_t j = 0; j <= i; ++j) m.add(eq[i], eq[j], (i == 0 ? d.y[r] : 1.0) * (j == 0 ? d.y[r] : 1.0));
  }
  for (std::size_t k = 0; k < first.size(); ++k) {
    const i8 end = k + 1 < first.size() ? first[k + 1] : m.NEQ;
    for (i8 q = first[k] + 1; q <= end; ++q) m.add(q, q, 1.0 / gammas[k]);
  }
  m.finish();
  return m;
}

struct Reference {
  double seconds = -1.0, cpu = 0.0, entries = 0.0;
};

// One CHOLMOD factorisation of the equations (the least of `repeats`, in
// wall and in CPU seconds of the process).
Reference cholmod(const Model& m, int repeats) {
  CholmodSystem ch(m);
  Reference r;
  r.entries = ch.factor_entries();
  double best = 1e300, best_cpu = 1e300;
  for (int k = 0; k < repeats; ++k) {
    const auto t0 = Clock::now();
    const double c0 = process_cpu_seconds();
    if (!ch.factorise()) return r;
    best_cpu = std::min(best_cpu, process_cpu_seconds() - c0);
    best = std::min(best, seconds(t0, Clock::now()));
  }
  r.seconds = best;
  r.cpu = best_cpu;
  return r;
}

// Bytes of the absorbed equations in Mivern's own order: the absorbed rows
// (24 bytes a cell) and the packed dense block; negative when it failed.
double absorbed_bytes(const Model& formed, int threads) {
  const Model m = miv_bench::with_data_columns(formed);
  AbsorptionState a(m.NEQ, m.NDENSE, 0);
  if (!miv_bench::order_as_the_ordering_benchmark(formed, a)) return -1.0;
  SPARSE_MTX_LLIST rows = miv_bench::linked_rows(m);
  fvector<wp> xsmd = miv_bench::dense_part(m);
  if (!a.absorb(xsmd, rows, 1, threads)) return -1.0;
  return 24.0 * static_cast<double>(a.factor.LX) + 8.0 * static_cast<double>(xsmd.size());
}

// The benchmark's fits of d, summed into total; false, with the benchmark
// marked as failed, when one did not run to its end.
bool fit_each(benchmark::State& state, const Data& d, int threads, Fit& total) {
  for (auto _ : state) {
    const Fit f = fit(d, threads);
    if (!f.ok) {
      state.SkipWithError("the fit did not run to its end");
      return false;
    }
    total.add(f);
  }
  return true;
}

void run_case(benchmark::State& state, const Shape& shape, bool memory) {
  const Data d = generate(shape);
  // One thread, every processor thread (the engine's default), or (argument
  // 4) four threads.
  // (Never more than the runtime's thread limit: the BLAS told of more
  // threads than the runtime starts waits for them forever.)
  const int threads =
      std::min(state.range(0) == 0 ? 1 : state.range(0) == 4 ? 4 : omp_get_num_procs(), omp_get_thread_limit());
  Fit total;
  if (!fit_each(state, d, threads, total)) return;
  const double n = static_cast<double>(state.iterations());
  omp_set_num_threads(threads);
  const Model m = equations(d, total.gammas);
  const Reference ref = cholmod(m, 3);
  if (ref.seconds < 0.0) {
    state.SkipWithError("the reference factorisation failed");
    return;
  }
  state.counters["NEQ"] = static_cast<double>(m.NEQ);
  state.counters["iterations"] = static_cast<double>(total.iterations) / n;
  state.counters["s_per_iteration"] = total.per_iteration / n;
  state.counters["s_cholmod"] = ref.seconds;
  state.counters["iteration_vs_cholmod"] = total.per_iteration / n / ref.seconds;
  state.counters["cpu_s_per_iteration"] = total.cpu_per_iteration / n;
  state.counters["cpu_s_cholmod"] = ref.cpu;
  state.counters["cpu_iteration_vs_cholmod"] = total.cpu_per_iteration / n / ref.cpu;
  state.counters["s_first_pass"] = total.first / n;
  state.counters["s_process"] = total.process / n;
  state.counters["s_after_last_pass"] = total.after / n;
  state.counters["cpu_s_process"] = total.cpu / n;
  state.counters["threads"] = threads;
  state.counters["peak_MB"] = total.peak / 1e6;
  state.counters["cholmod_factor_MB"] = ref.entries * 12.0 / 1e6;  // value and row index
  if (memory) {
    const double absorbed = absorbed_bytes(m, threads);
    state.counters["absorbed_MB"] = absorbed / 1e6;
    state.counters["peak_vs_absorbed"] = total.peak / absorbed;
  }
}

void BM_CrossedFit(benchmark::State& state) {
  run_case(state, {.records = 100000, .random = {3000, 1000}, .seed = 100000}, false);
}
BENCHMARK(BM_CrossedFit)->ArgName("all_threads")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LargeCrossedFit(benchmark::State& state) {
  const bool instructors = state.range(1) == 1;
  const Shape shape = instructors
                          ? Shape{.records = 73421, .random = {2972, 1128}, .fixed = 2, .partner = 14, .seed = 73421}
                          : Shape{.records = 100000, .random = {5000, 3000, 2000}, .seed = 1000021};
  run_case(state, shape, true);
}
BENCHMARK(BM_LargeCrossedFit)
    ->ArgNames({"all_threads", "crossed"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The inversion of the absorbed equations alone, as a pass after the first
// makes it: the sparse inverse at the factor's pattern and its renumbering
// into equation order (the record of the renumbering kept from the call
// before), without the working variables.  The equations of BM_CrossedFit
// (crossed:0), of InstEval's shape (crossed:1) or of BM_LargeCrossedFit's
// crossed/0 (crossed:2) at variance ratios of 0.5, absorbed once in the
// ordering benchmark's order; the least of seven calls (three on crossed:2)
// over the least of three CHOLMOD factorisations of the same equations
// ("inversion_vs_cholmod"), both at one thread (threads:1) or four
// (threads:4).
void BM_CrossedInversion(benchmark::State& state) {
  const Shape shape =
      state.range(0) == 1   ? Shape{.records = 73421, .random = {2972, 1128}, .fixed = 2, .partner = 14, .seed = 73421}
      : state.range(0) == 2 ? Shape{.records = 100000, .random = {5000, 3000, 2000}, .seed = 1000021}
                            : Shape{.records = 100000, .random = {3000, 1000}, .seed = 100000};
  const int threads = std::min(static_cast<int>(state.range(1)), omp_get_thread_limit());
  omp_set_num_threads(threads);
  const Data d = generate(shape);
  const Model formed = equations(d, std::vector<double>(shape.random.size() + (shape.partner > 0 ? 1 : 0), 0.5));
  const Model m = miv_bench::with_data_columns(formed);
  AbsorptionState a(m.NEQ, m.NDENSE, 0);
  SPARSE_MTX_LLIST rows = miv_bench::linked_rows(m);
  fvector<wp> xsmd = miv_bench::dense_part(m);
  if (!miv_bench::order_as_the_ordering_benchmark(formed, a) || !a.absorb(xsmd, rows, 1, threads)) {
    state.SkipWithError("the absorption failed");
    return;
  }
  const Reference ref = cholmod(formed, 3);
  INVERSE_RENUMBERING renumbering;
  double best = 1e300;
  for (auto _ : state) {
    for (int k = 0; k < (state.range(0) == 2 ? 3 : 7); ++k) {
      SPARSE_MTX_LLIST L = a.factor, inverse;
      fvector<i8> C = a.fstart;
      fvector<wp> D = a.piv, P = xsmd, A(std::vector<wp>{1.0}), combined;
      fvector<LINKED_ROW_NODE> nodes(std::vector<LINKED_ROW_NODE>(static_cast<std::size_t>(m.NEQ + 1)));
      i8 lx = m.NEQ, free_head = 0, nwvfr = 0, mx = m.NEQ + 1;
      ERROR_HANDLER eh;
      const auto t0 = Clock::now();
      W7KWVA(eh, {.COMBINED = combined, .P = P, .NP = P.size(), .INVERSE = inverse, .L = L, .nodes = nodes,
                  .lx = lx, .free_head = free_head, .nwvfr = nwvfr, .mx = mx, .nwv = 1, .A = A, .ndense = m.NDENSE,
                  .neq = m.NEQ, .ORDER = a.order, .C = C, .D = D, .threads = threads, .solution_mode = 1,
                  .inverse_rows = false, .renumbering = &renumbering});
      best = std::min(best, seconds(t0, Clock::now()));
      if (eh.terminate) {
        state.SkipWithError("the inversion failed");
        return;
      }
    }
  }
  state.counters["s_inversion"] = best;
  state.counters["s_cholmod"] = ref.seconds;
  state.counters["inversion_vs_cholmod"] = best / ref.seconds;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_CrossedInversion)
    ->ArgNames({"crossed", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 4}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The work after the last pass against the passes, on InstEval's shape
// (crossed:1) alone, without the reference factorisation: whole fit, the
// seconds up to the last pass's trace ("s_passes"), the seconds after it
// ("s_after_last_pass", the denominator degrees of freedom by numerical
// derivatives and the reports) and their ratio ("post_fit_share", target at
// most 0.25), at one thread (threads:1) or four (threads:4).
void BM_PostFitShare(benchmark::State& state) {
  const Data d = generate({.records = 73421, .random = {2972, 1128}, .fixed = 2, .partner = 14, .seed = 73421});
  const int threads = static_cast<int>(state.range(0));
  Fit total;
  if (!fit_each(state, d, threads, total)) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["iterations"] = static_cast<double>(total.iterations) / n;
  state.counters["s_process"] = total.process / n;
  state.counters["s_passes"] = (total.process - total.after) / n;
  state.counters["s_after_last_pass"] = total.after / n;
  state.counters["post_fit_share"] = total.after / (total.process - total.after);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_PostFitShare)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1);

// Busy processes, one per processor, until the object goes.
struct BusyLoad {
  std::vector<pid_t> children;
  explicit BusyLoad(int n) {
    for (int k = 0; k < n; ++k) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile double x = 1.0;
        for (;;) x = x * 1.0000001 + 1e-9;
      }
      if (pid > 0) children.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (const pid_t pid : children) kill(pid, SIGKILL);
    for (const pid_t pid : children) waitpid(pid, nullptr, 0);
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
};

void BM_ThreadsUnderLoad(benchmark::State& state) {
  const Data d = generate({.records = 5000, .random = {1000, 500}, .seed = 5000});
  double one = 1e300, all = 1e300, cpu_one = 0.0, cpu_all = 0.0;
  for (auto _ : state) {
    const BusyLoad load(state.range(0) == 1 ? omp_get_num_procs() : 0);
    for (int turn = 0; turn < 3; ++turn) {
      const Fit f1 = fit(d, 1);
      const Fit fd = fit(d, 0);
      if (!f1.ok || !fd.ok) {
        state.SkipWithError("a fit did not run to its end");
        return;
      }
      if (f1.process < one) {
        one = f1.process;
        cpu_one = f1.cpu;
      }
      if (fd.process < all) {
        all = fd.process;
        cpu_all = fd.cpu;
      }
    }
  }
  state.counters["s_one_thread"] = one;
  state.counters["s_default_threads"] = all;
  state.counters["cpu_s_one_thread"] = cpu_one;
  state.counters["cpu_s_default_threads"] = cpu_all;
  state.counters["default_vs_one"] = all / one;
}
BENCHMARK(BM_ThreadsUnderLoad)->ArgName("load")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
