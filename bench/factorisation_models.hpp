// The two mixed-model coefficient matrices of the factorisation benchmarks,
// generated from fixed seeds (see sparse_factorisation_bench.cpp), and the
// order and absorption set-up that those benchmarks share.
#pragma once

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/ordering/equation_ordering.hpp"
#include "store/ainv_mtxs_type.hpp"

#include "absorption_state.hpp"

namespace miv_bench {

using namespace miv;

// A symmetric matrix by the lower triangle of each row (columns ascending,
// the diagonal last).
struct Model {
  i8 NEQ = 0, NDENSE = 0;
  std::vector<std::vector<std::pair<i8, wp>>> rows;  // row e: (column, value), 1-based
  std::vector<std::vector<std::pair<i8, wp>>> records;  // design rows: (1, y), then the items ascending
  void add(i8 i, i8 j, wp v) {
    if (i < j) std::swap(i, j);
    rows[static_cast<std::size_t>(i)].push_back({j, v});
  }
  void finish() {
    for (auto& r : rows) {
      std::sort(r.begin(), r.end(), [](auto& a, auto& b) { return a.first < b.first; });
      std::vector<std::pair<i8, wp>> merged;
      for (const auto& c : r) {
        if (!merged.empty() && merged.back().first == c.first) {
          merged.back().second += c.second;
        } else {
          merged.push_back(c);
        }
      }
      r.swap(merged);
    }
  }
};

inline Model crossed() {
  constexpr i8 nrec = 73000, nf = 60, na = 2972, nb = 1128;
  Model m;
  m.NDENSE = 1 + nf;
  m.NEQ = m.NDENSE + na + nb;
  m.rows.resize(static_cast<std::size_t>(m.NEQ + 1));
  std::mt19937_64 rng(73000);
  std::uniform_real_distribution<wp> u(0.0, 1.0);
  // Uneven frequencies: level = floor(n u^2).
  const auto level = [&](i8 n) { const wp x = u(rng); return std::min<i8>(n - 1, static_cast<i8>(static_cast<wp>(n) * x * x)); };
  for (i8 r = 0; r < nrec; ++r) {
    const i8 e[] = {1, 2 + level(nf), m.NDENSE + 1 + level(na), m.NDENSE + na + 1 + level(nb)};
    const wp y = u(rng);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) m.add(e[i], e[j], (i == 0 ? y : 1.0) * (j == 0 ? y : 1.0));
    m.records.push_back({{1, y}, {e[1], 1.0}, {e[2], 1.0}, {e[3], 1.0}});
  }
  for (i8 e = m.NDENSE + 1; e <= m.NEQ; ++e) m.add(e, e, 2.0);
  m.finish();
  return m;
}

// ainv, when given, receives A^-1 by the lower triangle of each animal's row
// (animals 1 ... 95,000, unsorted, repeats to be summed).
inline Model animal(wp herd_year_ratio = 0.0, std::vector<std::vector<std::pair<i8, wp>>>* ainv = nullptr) {
  constexpr i8 nanimals = 95000, ngen = 10, nhy = 2000;
  Model m;
  m.NDENSE = 2;
  m.NEQ = m.NDENSE + nhy + nanimals;
  m.rows.resize(static_cast<std::size_t>(m.NEQ + 1));
  std::mt19937_64 rng(95000);
  std::uniform_real_distribution<wp> u(0.0, 1.0);
  const i8 per = nanimals / ngen;
  const i8 a0 = m.NDENSE + nhy;  // animal k is equation a0 + k
  const wp ratio = 2.0;
  if (ainv != nullptr) ainv->assign(static_cast<std::size_t>(nanimals + 1), {});
  for (i8 k = 1; k <= nanimals; ++k) {
    const i8 g = (k - 1) / per;  // generation, from 0
    i8 s = 0, d = 0;
    if (g > 0) {
      std::uniform_int_distribution<i8> earlier(1, g * per);
      if (u(rng) > 0.1) s = earlier(rng);
      if (u(rng) > 0.1) d = earlier(rng);
      if (s == d) d = 0;
    }
    const i8 e = a0 + k;
    // A^-1 enters times the ratio; its own entries (animals numbered from 1)
    // are kept when asked for.
    const auto add = [&](i8 i, i8 j, wp v) {
      m.add(i, j, v * ratio);
      if (ainv != nullptr) {
        if (i < j) std::swap(i, j);
        (*ainv)[static_cast<std::size_t>(i - a0)].push_back({j - a0, v});
      }
    };
    if (s && d) {
      add(e, e, 2.0);
      add(e, a0 + s, -1.0);
      add(e, a0 + d, -1.0);
      add(a0 + s, a0 + s, 0.5);
      add(a0 + d, a0 + d, 0.5);
      add(a0 + s, a0 + d, 0.5);
    } else if (s || d) {
      const i8 p = a0 + (s ? s : d);
      add(e, e, 4.0 / 3.0);
      add(e, p, -2.0 / 3.0);
      add(p, p, 1.0 / 3.0);
    } else {
      add(e, e, 1.0);
    }
    if (u(rng) < 0.6) {
      const i8 hy = m.NDENSE + 1 + std::min<i8>(nhy - 1, static_cast<i8>(u(rng) * nhy));
      const wp y = u(rng);
      const i8 q[] = {1, 2, hy, e};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j) m.add(q[i], q[j], (i == 0 ? y : 1.0) * (j == 0 ? y : 1.0));
      m.records.push_back({{1, y}, {q[1], 1.0}, {q[2], 1.0}, {q[3], 1.0}});
    }
  }
  if (herd_year_ratio > 0.0)
    for (i8 hy = m.NDENSE + 1; hy <= m.NDENSE + nhy; ++hy) m.add(hy, hy, herd_year_ratio);
  m.finish();
  return m;
}

// The sparse rows in linked-list storage, as the equations of a pass hold them.
inline SPARSE_MTX_LLIST linked_rows(const Model& m) {
  SPARSE_MTX_LLIST a;
  ERROR_HANDLER eh;
  i8 cells = 0;
  for (i8 e = m.NDENSE + 1; e <= m.NEQ; ++e) cells += static_cast<i8>(m.rows[static_cast<std::size_t>(e)].size());
  const i8 n = m.NEQ - m.NDENSE;
  a.SPMT_RESIZE_TO(eh, cells + 1);
  a.LX = n;
  for (i8 e = m.NDENSE + 1; e <= m.NEQ; ++e) {
    i8 prev = 0;
    for (const auto& [c, v] : m.rows[static_cast<std::size_t>(e)]) {
      const i8 cell = prev == 0 ? e - m.NDENSE : ++a.LX;
      if (prev) a.IX(2, prev) = cell;
      a.IX(1, cell) = c;
      a.IX(2, cell) = 0;
      a.X(cell) = v;
      prev = cell;
    }
  }
  return a;
}

// The dense block, packed by rows.
inline fvector<wp> dense_part(const Model& m) {
  std::vector<wp> v(static_cast<std::size_t>(m.NDENSE * (m.NDENSE + 1) / 2), 0.0);
  for (i8 e = 1; e <= m.NDENSE; ++e)
    for (const auto& [col, x] : m.rows[static_cast<std::size_t>(e)])
      v[static_cast<std::size_t>(e * (e - 1) / 2 + col - 1)] = x;
  return fvector<wp>(v);
}

// Every sparse equation's row starts at its data column, as the equation
// builders leave it (0 for an equation without records).
inline Model with_data_columns(const Model& formed) {
  Model m = formed;
  for (i8 e = m.NDENSE + 1; e <= m.NEQ; ++e) m.add(e, 1, 0.0);
  m.finish();
  return m;
}

// The order of the ordering benchmark (one term over all equations, on the
// matrix without the data-column zeros) in a.order; false when it failed.
inline bool order_as_the_ordering_benchmark(const Model& formed, AbsorptionState& a) {
  ERROR_HANDLER eh;
  const fvector<i8> rlevel(std::vector<i8>{formed.NEQ - 1}), tyfact(std::vector<i8>{0});
  const fmatrix<i8> struc(std::vector<i8>(15, 0), 15, 1);
  AINV_MTXS registry;
  const SPARSE_MTX_LLIST pattern = linked_rows(formed);
  W7KEORB(eh, {.rows = pattern, .EQN_ORDER = a.order, .NDENSE = formed.NDENSE, .NEQ = formed.NEQ,
               .RLEVEL = rlevel, .NFACT = 1, .TYFACT = tyfact, .STRUC = struc, .LEADING_EQNS = {}, .ISORT = 3,
               .DESIGNATED_BLOCK = {0, 0, 0}, .registry = registry});
  if (eh.terminate) return false;
  for (i8 e = 1; e <= formed.NEQ; ++e) a.order(1, e) = e <= formed.NDENSE ? 1 : 2;
  a.order(1, 1) = 0;
  return true;
}

}  // namespace miv_bench
