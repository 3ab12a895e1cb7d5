// Costs of the user-dataset store: reading a description with many variables
// (the duplicate-name test should keep it linear) and looking a variable up
// by name among many datasets (constant per look-up, whatever the count).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "store/user_dataset_store_type.hpp"

namespace {

using namespace miv;

std::string description(const std::string& name, i8 nvar) {
  std::string s = R"({"name":")" + name + R"(","number_of_observations":2,"variables":[)";
  for (i8 k = 1; k <= nvar; ++k) s += (k > 1 ? "," : "") + (R"({"name":")" + name + "_v" + std::to_string(k) + "\"}");
  return s + "]}";
}

void BM_DescriptionWithManyVariables(benchmark::State& state) {
  const i8 nvar = state.range(0);
  const std::string text = description("d", nvar);
  for (auto _ : state) {
    ERROR_HANDLER eh;
    USER_DATASET_INFO info;
    UDIT_FROM_JSTR(info, eh, text);
    benchmark::DoNotOptimize(info.number_of_variables);
  }
  state.SetComplexityN(nvar);
}
BENCHMARK(BM_DescriptionWithManyVariables)->RangeMultiplier(8)->Range(64, 1 << 15)->Complexity();

void BM_LookupAmongManyDatasets(benchmark::State& state) {
  const i8 ndata = state.range(0);
  ERROR_HANDLER eh;
  USER_DATASET_STORE store;
  std::vector<wp> matrix(2 * 20, 1.5);
  for (i8 i = 1; i <= ndata; ++i) store.UDST_ADD(eh, description("d" + std::to_string(i), 20), matrix.data(), 2, 20);
  const std::string last = "d" + std::to_string(ndata) + "_v20";
  for (auto _ : state) {
    wp value = 0;
    store.UDST_GET_VALUE_REAL(eh, last, value, nullptr, std::nullopt);
    benchmark::DoNotOptimize(value);
  }
  state.SetComplexityN(ndata);
}
BENCHMARK(BM_LookupAmongManyDatasets)->RangeMultiplier(8)->Range(8, 4096)->Complexity();

}  // namespace

BENCHMARK_MAIN();
