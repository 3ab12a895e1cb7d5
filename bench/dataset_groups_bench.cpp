// Expanding a dataset group over a wide matrix (markers, covariates) must
// take linear time: one group of n columns at n = 5,000 and 50,000 in one
// run; linear growth gives a ratio of 10 between the two.
#include <benchmark/benchmark.h>

#include <string>

#include "core/errors/error_handler_type.hpp"
#include "job/standardise/dataset_expansion.hpp"
#include "json/json_core.hpp"

namespace {

using miv::i8;
using miv::JPTR;
using miv::JSON_CORE;
using miv::JSON_OWNED;

// A job with one dataset of an identifier column and n marker columns, all
// of them gathered into the group "M" by name.
JSON_OWNED make_job(JSON_CORE& json, i8 n) {
  JSON_OWNED job = json.create_object();
  JPTR d = json.add_object(job.get(), "dataset");
  json.add_string(d, "name", "markers");
  JPTR v = json.add_array(d, "variables");
  JPTR id = json.add_object(v, "");
  json.add_string(id, "name", "id");
  JPTR g = json.add_array(json.add_object(d, "group"), "M");
  for (i8 i = 1; i <= n; ++i) {
    const std::string name = "m" + std::to_string(i);
    json.add_string(json.add_object(v, ""), "name", name);
    json.add_string(g, "", name);
  }
  return job;
}

void BM_ExpandOneGroup(benchmark::State& state) {
  JSON_CORE json;
  const i8 n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    JSON_OWNED job = make_job(json, n);
    miv::ERROR_HANDLER eh;
    state.ResumeTiming();
    miv::API_EXPAND_DATASETS(eh, json, job.get());
    if (eh.terminate) state.SkipWithError("expansion failed");
    state.PauseTiming();
    job.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_ExpandOneGroup)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
