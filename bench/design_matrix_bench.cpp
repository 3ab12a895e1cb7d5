// Forming the design matrix of a synthetic job: records in the record store
// with a response, factors of 10, 1000 and 5 levels, two covariates and a
// random factor of 50000 levels; ten terms (mu, the three factors, both
// covariates, an interaction A.C, a covariate within A, log(x2) and the random
// factor).  Beside AIDSGN, a plain reference loop reads the same records and
// appends the same entries to arrays sized beforehand.  items_per_second
// counts records; "vs_reference" is AIDSGN's time over the reference's in the
// same run (the target is at most 3), "ns_per_record" compares the 100k and
// 1M runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "model/design/design_matrix.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace {

using namespace miv;

constexpr i8 kFields = 7;  // y A B C x1 x2 R

struct Job {
  DATA_STORE data;
  fvector<i8> NLEV, FLEVEL;
  fmatrix<i8> INTER;
  fvector<wp> FACONST;
  fixed_text_vector FACTOR{48};
  std::vector<i8> terms;
  i8 records = 0;

  explicit Job(i8 n) : records(n) {
    ERROR_HANDLER eh;
    DST_INITIALISE(data, eh, n, kFields);
    std::vector<wp> rec(kFields);
    for (i8 r = 1; r <= n; ++r) {
      rec[0] = static_cast<wp>(r % 97) * 0.5;
      rec[1] = static_cast<wp>(1 + r % 10);
      rec[2] = static_cast<wp>(1 + (r * 7) % 1000);
      rec[3] = static_cast<wp>(1 + r % 5);
      rec[4] = static_cast<wp>(r % 13) - 6.0;
      rec[5] = 1.0 + static_cast<wp>(r % 31);
      rec[6] = static_cast<wp>(1 + (r * 31) % 50000);
      DST_WRITE_ROW(data, eh, rec, r, kFields);
    }
    // Factors: y A B C x1 x2 R | mu A.C A.x1 log(x2)
    const std::vector<std::vector<i8>> f = {
        {1, 1, 1, 0, 0, 0},        {10, 1, 10, 0, 1, 0},   {1000, 1, 1000, 0, 2, 0},
        {5, 1, 5, 0, 3, 0},        {1, 1, 1, 0, 4, 0},     {1, 1, 1, 0, 5, 0},
        {50000, 1, 50000, 0, 6, 0}, {1, 0, TERM_KIND_TRAIT, 0, 0, 0}, {50, 0, 2, 4, 0, 0},
        {10, 0, 2, 5, 0, 0},       {1, 1, TERM_KIND_LOG, 0, 5, 0}};
    const i8 nf = static_cast<i8>(f.size());
    std::vector<i8> fl, nl, in;
    for (const auto& e : f) {
      fl.push_back(e[0]);
      nl.push_back(e[1]);
      in.insert(in.end(), {e[2], e[3], e[4], e[5]});
    }
    FLEVEL = fvector<i8>(fl);
    NLEV = fvector<i8>(nl);
    INTER = fmatrix<i8>(in, 4, nf);
    FACONST = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(nf), 0.0));
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, FACTOR, nf);
    FACTOR(8) = "mu";
    terms = {8, 2, 3, 4, 5, 6, 9, 10, 11, 7};
  }

  i8 run() {
    ERROR_HANDLER eh;
    COMMUNICATION comm;
    comm.VARIABLE_NAME_MU = "mu";
    DESIGN_MTX dm;
    AINV_MTXS amtxs;
    fvector<wp> weights;
    const std::vector<i8> rf = {1}, rfld = {1};
    AIDSGN_ARGS a;
    a.comm = &comm;
    a.dm = &dm;
    a.data = &data;
    a.amtxs = &amtxs;
    a.nrecords = records;
    a.nfields = kFields;
    a.terms = terms;
    a.response_factor = rf;
    a.response_field = rfld;
    a.missing_design = 1;
    a.weights = &weights;
    a.NFACT = FLEVEL.size();
    a.NLEV = &NLEV;
    a.INTER = &INTER;
    a.FLEVEL = &FLEVEL;
    a.FACONST = &FACONST;
    a.FACTOR = &FACTOR;
    i8 nrows = 0;
    AIDSGN(eh, a, nrows);
    benchmark::DoNotOptimize(dm.LYXZ.data());
    return eh.terminate ? -1 : dm.entry_count;
  }

  // The same entries by a plain loop into arrays sized beforehand.
  i8 reference() {
    ERROR_HANDLER eh;
    const i8 per_row = 11;
    std::vector<wp> values(static_cast<std::size_t>(records * per_row));
    std::vector<i8> columns(values.size()), starts(static_cast<std::size_t>(records));
    std::vector<wp> weights(static_cast<std::size_t>(records), 1.0);
    std::vector<wp> rec(kFields);
    i8 e = 0;
    const auto put = [&](i8 c, wp v) {
      columns[static_cast<std::size_t>(e)] = c;
      values[static_cast<std::size_t>(e++)] = v;
    };
    for (i8 r = 1; r <= records; ++r) {
      DST_READ_ROW(data, eh, {}, rec, r, 0, {}, 0, kFields);
      starts[static_cast<std::size_t>(r - 1)] = e;
      const i8 A = static_cast<i8>(rec[1]), B = static_cast<i8>(rec[2]), C = static_cast<i8>(rec[3]);
      put(1, rec[0]);
      put(2, 1.0);
      i8 c = 2;
      put(c + A, 1.0);
      c += 10;
      put(c + B, 1.0);
      c += 1000;
      put(c + C, 1.0);
      c += 5;
      if (rec[4] != 0.0) put(c + 1, rec[4]);
      c += 1;
      put(c + 1, rec[5]);
      c += 1;
      put(c + C + 5 * (A - 1), 1.0);
      c += 50;
      if (rec[4] != 0.0) put(c + A, rec[4]);
      c += 10;
      put(c + 1, std::log(rec[5]));
      c += 1;
      put(c + static_cast<i8>(rec[6]), 1.0);
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(weights.data());
    return e;
  }
};

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Aidsgn(benchmark::State& state) {
  Job job(state.range(0));
  const double reference = seconds([&] { job.reference(); });
  double total = 0;
  i8 entries = 0;
  for (auto _ : state) total += seconds([&] { entries = job.run(); });
  state.SetItemsProcessed(state.iterations() * job.records);
  const double per_run = total / static_cast<double>(state.iterations());
  state.counters["vs_reference"] = per_run / reference;
  state.counters["ns_per_record"] = per_run * 1e9 / static_cast<double>(job.records);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["reference_entries"] = static_cast<double>(job.reference());
}

void BM_Reference(benchmark::State& state) {
  Job job(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(job.reference());
  state.SetItemsProcessed(state.iterations() * job.records);
}

BENCHMARK(BM_Reference)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Aidsgn)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
