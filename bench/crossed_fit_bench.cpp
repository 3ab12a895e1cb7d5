// A whole REML fit through the exported calls: a crossed random model
// y = mu + a + b + e on 100,000 records, a of 3,000 and b of 1,000 levels
// with uneven level frequencies (level = floor(n u^2)), generated from a
// fixed seed and handed in as a user matrix.  The monitor's trace messages
// time the passes: the time per iteration is the mean of the passes after
// the first (the first also orders the equations and sets the absorption
// up).  Beside it, in the same run and at the same thread count (one, and
// every processor thread), one factorisation of the mixed-model equations
// of the same records at the fitted variance ratios: one absorption call on
// its saved pattern (refill, sparse absorption, dense part, solutions), the
// least of three.
// Counters: iterations, seconds per iteration, seconds of the factorisation,
// their ratio ("iteration_vs_factorisation"), the first pass and the whole
// processing call.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mivern_api.h"

#include "absorption_state.hpp"
#include "factorisation_models.hpp"

namespace {

using namespace miv;
using miv_bench::AbsorptionState;
using miv_bench::Model;
using Clock = std::chrono::steady_clock;

constexpr i8 kRecords = 100000, kA = 3000, kB = 1000;

struct Data {
  std::vector<double> values;  // column by column: a, b, y
  std::vector<i8> a, b;
  std::vector<double> y;
};

Data generate() {
  Data d;
  std::mt19937_64 rng(100000);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> ea(kA), eb(kB);
  for (double& e : ea) e = 1.0 * z(rng);
  for (double& e : eb) e = 0.7 * z(rng);
  const auto level = [&](i8 n) {
    const double x = u(rng);
    return std::min<i8>(n - 1, static_cast<i8>(static_cast<double>(n) * x * x)) + 1;
  };
  for (i8 r = 0; r < kRecords; ++r) {
    d.a.push_back(level(kA));
    d.b.push_back(level(kB));
    d.y.push_back(10.0 + ea[static_cast<std::size_t>(d.a.back() - 1)] + eb[static_cast<std::size_t>(d.b.back() - 1)] +
                  1.4 * z(rng));
  }
  for (i8 v : d.a) d.values.push_back(static_cast<double>(v));
  for (i8 v : d.b) d.values.push_back(static_cast<double>(v));
  d.values.insert(d.values.end(), d.y.begin(), d.y.end());
  return d;
}

std::vector<Clock::time_point> passes;
void monitor(std::int32_t* code, const char* text, std::int32_t) {
  *code = 0;
  if (std::strstr(text, "\"trace\"") != nullptr) passes.push_back(Clock::now());
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The variance ratios of a and b (components over the residual variance) of
// the last pass, from the trace; empty when there is none.
std::vector<double> ratios(void** h) {
  std::vector<double> out;
  for (const char* id : {"TABLE_TRACE:GAMMAS_2", "TABLE_TRACE:GAMMAS_3"}) {
    std::vector<double> v(1000);
    std::int32_t st = -77, size = static_cast<std::int32_t>(v.size());
    cmiv_output_real(&st, h, id, static_cast<std::int32_t>(std::strlen(id)), v.data(), &size);
    if (st != 0 || size < 1) return {};
    out.push_back(v[static_cast<std::size_t>(size - 1)]);
  }
  return out;
}

// The mixed-model equations of the records with the inverse variance ratios
// on the random diagonals: equation 1 the response, 2 the
// mean (dense), then the levels of a and of b.
Model equations(const Data& d, double ratio_a, double ratio_b) {
  Model m;
  m.NDENSE = 2;
  m.NEQ = 2 + kA + kB;
  m.rows.resize(static_cast<std::size_t>(m.NEQ + 1));
  for (std::size_t r = 0; r < d.y.size(); ++r) {
    const i8 e[] = {1, 2, 2 + d.a[r], 2 + kA + d.b[r]};
    const double x[] = {d.y[r], 1.0, 1.0, 1.0};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) m.add(e[i], e[j], x[i] * x[j]);
  }
  for (i8 e = 3; e <= 2 + kA; ++e) m.add(e, e, ratio_a);
  for (i8 e = 3 + kA; e <= m.NEQ; ++e) m.add(e, e, ratio_b);
  m.finish();
  return m;
}

// Seconds of one absorption on the saved pattern (the least of `repeats`);
// negative when it failed.
double factorisation(const Model& formed, int threads, int repeats) {
  const Model m = miv_bench::with_data_columns(formed);
  AbsorptionState a(m.NEQ, m.NDENSE, 0);
  if (!miv_bench::order_as_the_ordering_benchmark(formed, a)) return -1.0;
  const SPARSE_MTX_LLIST source = miv_bench::linked_rows(m);
  const fvector<wp> xsmd0 = miv_bench::dense_part(m);
  SPARSE_MTX_LLIST rows = source;
  fvector<wp> xsmd = xsmd0;
  if (!a.absorb(xsmd, rows, 1, threads)) return -1.0;
  double best = 1e300;
  for (int k = 0; k < repeats; ++k) {
    rows = source;
    xsmd = xsmd0;
    const auto t0 = Clock::now();
    if (!a.absorb(xsmd, rows, 2, threads)) return -1.0;
    best = std::min(best, seconds(t0, Clock::now()));
    benchmark::DoNotOptimize(a.logdet);
  }
  return best;
}

void BM_CrossedFit(benchmark::State& state) {
  const Data d = generate();
  const std::string description = "{\"name\": \"crossed\", \"number_of_observations\": " + std::to_string(kRecords) +
                                  ", \"variables\": [{\"name\": \"a\", \"field_type\": \"vt_integer_factor_1_to_n\", "
                                  "\"number_of_levels\": " + std::to_string(kA) +
                                  "}, {\"name\": \"b\", \"field_type\": \"vt_integer_factor_1_to_n\", "
                                  "\"number_of_levels\": " + std::to_string(kB) + "}, {\"name\": \"y\"}]}";
  // One thread, or every processor thread (the engine's default).
  const int threads = state.range(0) == 0 ? 1 : omp_get_num_procs();
  const std::string job = R"({"model": {"response": "y", "fixed": "mu", "random": "a + b"}, )"
                          R"("options": {"maximum_number_of_threads": )" + std::to_string(threads) + "}}";
  double per_iteration = 0.0, first = 0.0, total = 0.0, iterations = 0.0;
  std::vector<double> gammas;
  for (auto _ : state) {
    void* h = nullptr;
    std::int32_t st = -77;
    cmiv_initialise(&st, &h, "MIV", 3);
    cmiv_register_function(&st, &h, monitor, "MONITOR_FUNCTION", 16);
    cmiv_input_real_2d(&st, &h, description.c_str(), static_cast<std::int32_t>(description.size()), d.values.data(),
                       static_cast<std::int32_t>(kRecords), 3);
    cmiv_input_info(&st, &h, job.c_str(), static_cast<std::int32_t>(job.size()));
    passes.clear();
    const auto t0 = Clock::now();
    cmiv_process(&st, &h, "", 0);
    total += seconds(t0, Clock::now());
    gammas = ratios(&h);
    cmiv_cleanup(&h);
    if (st > 0 || passes.size() < 2 || gammas.empty()) {
      state.SkipWithError("the fit did not run to its end");
      return;
    }
    iterations += static_cast<double>(passes.size());
    first += seconds(t0, passes.front());
    per_iteration += seconds(passes.front(), passes.back()) / static_cast<double>(passes.size() - 1);
  }
  const double n = static_cast<double>(state.iterations());
  omp_set_num_threads(threads);
  const double tf = factorisation(equations(d, 1.0 / gammas[0], 1.0 / gammas[1]), threads, 3);
  if (tf < 0.0) {
    state.SkipWithError("the factorisation failed");
    return;
  }
  state.counters["iterations"] = iterations / n;
  state.counters["s_per_iteration"] = per_iteration / n;
  state.counters["s_factorisation"] = tf;
  state.counters["iteration_vs_factorisation"] = per_iteration / n / tf;
  state.counters["s_first_pass"] = first / n;
  state.counters["s_process"] = total / n;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_CrossedFit)->ArgName("all_threads")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
