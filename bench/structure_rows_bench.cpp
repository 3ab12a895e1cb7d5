// A pass over rows 1 ... n of a sparse symmetric known matrix through
// W7KVAR (full rows from the stored lower triangle and moving positions),
// against a plain compressed-row traversal of the full symmetric matrix that
// gives the same rows.  The ratio grows with n: W7KVAR visits every later
// row for each row.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "model/structure_evaluation/structure_rows.hpp"

namespace {

using miv::i8;
using miv::wp;

// Lower triangle by rows, about three entries a row (two off-diagonal
// neighbours within a band, the diagonal last).
struct Lower {
  i8 n;
  std::vector<wp> values;
  std::vector<i8> starts, columns;
};

Lower make_lower(i8 n) {
  Lower m{n, {}, {}, {}};
  std::mt19937_64 rng(5);
  for (i8 r = 1; r <= n; ++r) {
    m.starts.push_back(static_cast<i8>(m.columns.size()));
    std::vector<i8> cols;
    for (i8 d : {7, 2})
      if (r - d >= 1) cols.push_back(r - d);
    for (i8 c : cols) {
      m.columns.push_back(c);
      m.values.push_back(0.1);
    }
    m.columns.push_back(r);
    m.values.push_back(4.0);
  }
  return m;
}

void BM_W7kvarPass(benchmark::State& state) {
  const i8 n = state.range(0);
  const Lower m = make_lower(n);
  std::vector<wp> v(static_cast<std::size_t>(n));
  std::vector<i8> cols(static_cast<std::size_t>(n)), work;
  miv::ERROR_HANDLER eh;
  for (auto _ : state) {
    wp sum = 0.0;
    for (i8 r = 1; r <= n; ++r) {
      miv::SPARSE_ROW row{v, cols};
      miv::W7KVAR(eh, row, 1.0, r, n, m.values, m.starts, m.columns, false, work);
      for (i8 t = 0; t < row.count; ++t) sum += v[static_cast<std::size_t>(cols[static_cast<std::size_t>(t)] - 1)];
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_FullCsrPass(benchmark::State& state) {
  const i8 n = state.range(0);
  const Lower m = make_lower(n);
  // The full symmetric matrix in compressed rows.
  std::vector<std::vector<std::pair<i8, wp>>> rows(static_cast<std::size_t>(n));
  for (i8 r = 1; r <= n; ++r) {
    const i8 end = r < n ? m.starts[static_cast<std::size_t>(r)] : static_cast<i8>(m.columns.size());
    for (i8 q = m.starts[static_cast<std::size_t>(r - 1)]; q < end; ++q) {
      const i8 c = m.columns[static_cast<std::size_t>(q)];
      rows[static_cast<std::size_t>(r - 1)].emplace_back(c, m.values[static_cast<std::size_t>(q)]);
      if (c != r) rows[static_cast<std::size_t>(c - 1)].emplace_back(r, m.values[static_cast<std::size_t>(q)]);
    }
  }
  std::vector<i8> ptr{0}, col;
  std::vector<wp> val;
  for (auto& row : rows) {
    for (auto [c, x] : row) col.push_back(c), val.push_back(x);
    ptr.push_back(static_cast<i8>(col.size()));
  }
  std::vector<wp> v(static_cast<std::size_t>(n));
  for (auto _ : state) {
    wp sum = 0.0;
    for (i8 r = 0; r < n; ++r)
      for (i8 q = ptr[static_cast<std::size_t>(r)]; q < ptr[static_cast<std::size_t>(r + 1)]; ++q) {
        v[static_cast<std::size_t>(col[static_cast<std::size_t>(q)] - 1)] = val[static_cast<std::size_t>(q)];
        sum += v[static_cast<std::size_t>(col[static_cast<std::size_t>(q)] - 1)];
      }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_W7kvarPass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullCsrPass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
