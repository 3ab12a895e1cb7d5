// Known matrices: taking registry ids one at a time, and caching a dense
// inverse relationship matrix on a unit and reading it back.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/fileio/units.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace {

using namespace miv;

// Registry and error handler are built inside the loop, so each iteration starts from a fresh
// registry and the time includes constructing and destroying both.
void BM_RegistryNewIds(benchmark::State& state) {
  const i8 n = state.range(0);
  for (auto _ : state) {
    ERROR_HANDLER eh;
    AINV_MTXS r;
    for (i8 i = 0; i < n; ++i) benchmark::DoNotOptimize(AMTXS_NEW_ID(r, eh));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RegistryNewIds)->Arg(100)->Arg(1000)->Arg(10000);

void BM_DenseEntryRoundTrip(benchmark::State& state) {
  const i8 order = state.range(0);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("mivern_amtx_bench_" + std::to_string(::getpid()) + ".bin"))
                               .string();
  ERROR_HANDLER eh;
  AINV_MTX a;
  a.storage = storage_dense;
  a.nrow = order;
  a.logdet = 1.0;
  // A packed triangle plus one element: order 500 gives 500 * 501 / 2 + 1 = 125251 values.
  a.AINV = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(order * (order + 1) / 2 + 1), 0.5), 0);
  for (auto _ : state) {
    i4 unit = -1;
    // The "replace" status lets an iteration write over the file the one before left behind.
    i8 status = UNIT_OPEN_NEW(unit, {.file = path, .form = "unformatted", .status = "replace"});
    AMTX_WRITE(a, eh, status, unit, true);
    UNIT_CLOSE(unit);
    // Reopening starts the read at the beginning of the file, and b is new each time, so nothing
    // read earlier is reused.
    status = UNIT_OPEN_NEW(unit, {.file = path, .form = "unformatted", .action = "read", .status = "old"});
    AINV_MTX b;
    AMTX_READ(b, eh, status, unit, true);
    UNIT_CLOSE(unit);
    if (status != 0) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(b.AINV.data());
  }
  std::remove(path.c_str());
  // The factor 2 counts the write and the read; only the AINV values enter the sum.
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(a.AINV.size() * sizeof(wp)));
}
BENCHMARK(BM_DenseEntryRoundTrip)->Arg(500)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
