// Costs of the JSON tree at the sizes that output tables reach: look-ups by
// position and by name, and a parse/write round trip, should all grow
// linearly with the number of children.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json_core.hpp"

namespace {

using miv::i8;
using miv::JPTR;
using miv::JSON_CORE;
using miv::JSON_OWNED;

// An array of n row objects with a few members each.
JSON_OWNED make_rows(JSON_CORE& json, i8 n) {
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  JPTR rows = json.add_array(root.get(), "rows");
  for (i8 i = 0; i < n; ++i) {
    JPTR r = json.add_object(rows, "");
    json.add_integer(r, "id", i);
    json.add_real(r, "value", 0.5 * static_cast<double>(i));
    json.add_string(r, "label", "level" + std::to_string(i));
  }
  return root;
}

void BM_ChildByPosition(benchmark::State& state) {
  JSON_CORE json;
  const i8 n = state.range(0);
  JSON_OWNED root = make_rows(json, n);
  JPTR rows = json.get(root.get(), "rows");
  for (auto _ : state) {
    i8 sum = 0;
    for (i8 i = 1; i <= n; ++i) {
      i8 v = 0;
      json.get_integer(json.child_at(rows, i), "id", v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_ChildByPosition)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

void BM_MemberByName(benchmark::State& state) {
  JSON_CORE json;
  const i8 n = state.range(0);
  JSON_OWNED obj = json.create_object();
  for (i8 i = 0; i < n; ++i) json.add_integer(obj.get(), "k" + std::to_string(i), i);
  std::vector<std::string> keys;
  for (i8 i = 0; i < n; ++i) keys.push_back("k" + std::to_string(i));
  for (auto _ : state) {
    i8 sum = 0;
    for (const auto& k : keys) {
      i8 v = 0;
      json.get_integer(obj.get(), k, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_MemberByName)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

void BM_WriteAndParse(benchmark::State& state) {
  JSON_CORE json;
  const i8 n = state.range(0);
  JSON_OWNED root = make_rows(json, n);
  for (auto _ : state) {
    const std::string text = json.print_to_string(root.get());
    JSON_OWNED back = json.parse(text);
    benchmark::DoNotOptimize(back.get());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_WriteAndParse)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
