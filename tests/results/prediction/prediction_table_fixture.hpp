// A prediction table as the prediction driver leaves it: predicted values of
// `off` earlier cells followed by the table's cells, their estimability codes
// and the packed variance matrix with the cells' row starts.
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "output/tables/output_table_type.hpp"
#include "output/tables/title_footnote_type.hpp"

namespace miv::test_prediction {

// Predicted values of `off` earlier cells followed by an A x B table (fast
// factor fastest), their codes and the variance matrix V packed as the
// prediction driver leaves it: a cell with code 0 has the one slot VPV(r_k)
// and no row, every other cell k its row VPV(r_k + 1 ... r_k + k).
struct Table {
  i8 A = 0, B = 0, off = 0;
  std::vector<wp> pv;
  std::vector<i8> code;
  std::vector<wp> V;  // dense T x T, by columns
  std::vector<wp> vpv;
  fmatrix<i8> cells;

  i8 T() const { return off + A * B; }
  wp& v(i8 k, i8 c) { return V[static_cast<std::size_t>((c - 1) * T() + k - 1)]; }
  void pack() {
    vpv.clear();
    cells = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(2 * T())), 2, T());
    for (i8 k = 1; k <= T(); ++k) {
      cells(2, k) = code[static_cast<std::size_t>(k - 1)];
      if (code[static_cast<std::size_t>(k - 1)] == 0) {
        vpv.push_back(v(k, k));
        cells(1, k) = static_cast<i8>(vpv.size());
      } else {
        cells(1, k) = static_cast<i8>(vpv.size());
        for (i8 c = 1; c <= k; ++c) vpv.push_back(code[static_cast<std::size_t>(c - 1)] == 0 ? 0.0 : v(k, c));
      }
    }
  }
};

// A table of `off` earlier cells and K x L cells (inner index fastest) with
// random values and a random positive definite V; code-0 cells get no
// covariances.
inline Table random_table(i8 off, i8 K, i8 L, unsigned seed, const std::vector<std::pair<i8, i8>>& codes = {}) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<wp> U(-1.0, 1.0);
  Table t;
  t.A = K, t.B = L, t.off = off;
  const i8 N = t.T();
  for (i8 i = 0; i < N; ++i) t.pv.push_back(10.0 * U(g));
  t.code.assign(static_cast<std::size_t>(N), 1);
  std::vector<wp> B(static_cast<std::size_t>(N * N));
  for (auto& b : B) b = U(g);
  t.V.assign(static_cast<std::size_t>(N * N), 0.0);
  for (i8 i = 1; i <= N; ++i)
    for (i8 j = 1; j <= N; ++j) {
      wp s = i == j ? 0.5 : 0.0;
      for (i8 k = 0; k < N; ++k) s += B[static_cast<std::size_t>((i - 1) * N + k)] * B[static_cast<std::size_t>((j - 1) * N + k)];
      t.v(i, j) = s;
    }
  for (const auto& [cell, code] : codes) {
    const i8 k = off + cell;
    t.code[static_cast<std::size_t>(k - 1)] = code;
    if (code == 0)
      for (i8 c = 1; c <= N; ++c)
        if (c != k) t.v(k, c) = t.v(c, k) = 0.0;
  }
  t.pack();
  return t;
}

// The texts of string column `pos` of a table, row by row.
inline std::vector<std::string> strings(const OUTPUT_TABLE& t, i8 pos) {
  std::vector<std::string> out;
  for (i8 r = 1; r <= t.nrows; ++r) out.emplace_back((*t.string_col)[static_cast<std::size_t>(pos - 1)].text(r));
  return out;
}

// The texts of a table's footnotes in order.
inline std::vector<std::string> footnotes(const OUTPUT_TABLE& t) {
  std::vector<std::string> out;
  for (i8 i = 0; i < t.nfootnotes; ++i) out.push_back(*(*t.footnotes)[static_cast<std::size_t>(i)].txt);
  return out;
}

}  // namespace miv::test_prediction
