// Coefficient matrices for the tests of the equation ordering: the sparse
// rows of a symmetric coupling pattern in linked-list storage.
#pragma once

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/containers/sparse_mtx_llist_type.hpp"

namespace miv::testfix {

// A coefficient matrix with NEQ equations, 1 ... ND dense: the sparse rows
// hold the given couplings (lower triangle) and their diagonals.
struct Matrix {
  i8 NEQ = 0, ND = 0;
  SPARSE_MTX_LLIST a;
  std::vector<std::set<i8>> adj;  // symmetric couplings of every equation, itself included

  Matrix(i8 neq, i8 nd, const std::vector<std::pair<i8, i8>>& edges, const std::vector<i8>& empty_rows = {},
         const std::vector<std::pair<i8, wp>>& diagonals = {})
      : NEQ(neq), ND(nd), adj(static_cast<std::size_t>(neq + 1)) {
    std::vector<std::vector<i8>> rows(static_cast<std::size_t>(neq + 1));
    for (auto [i, j] : edges) {
      if (i < j) std::swap(i, j);
      rows[static_cast<std::size_t>(i)].push_back(j);
    }
    ERROR_HANDLER eh;
    const i8 n = neq - nd;
    a.SPMT_RESIZE_TO(eh, n + 4 * static_cast<i8>(edges.size()) + n);
    a.LX = n;
    for (i8 e = nd + 1; e <= neq; ++e) {
      const i8 r = e - nd;
      auto& cols = rows[static_cast<std::size_t>(e)];
      if (std::find(empty_rows.begin(), empty_rows.end(), e) != empty_rows.end()) {
        a.IX(1, r) = 0;
        a.IX(2, r) = 0;
        a.X(r) = 0.0;
        continue;
      }
      cols.push_back(e);
      std::sort(cols.begin(), cols.end());
      cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
      i8 prev = 0;
      for (const i8 c : cols) {
        const i8 cell = prev == 0 ? r : ++a.LX;
        if (prev != 0) a.IX(2, prev) = cell;
        a.IX(1, cell) = c;
        a.IX(2, cell) = 0;
        a.X(cell) = 1.0;
        for (const auto& [de, dv] : diagonals)
          if (c == e && de == e) a.X(cell) = dv;
        prev = cell;
      }
    }
    for (i8 e = nd + 1; e <= neq; ++e) {
      if (std::find(empty_rows.begin(), empty_rows.end(), e) != empty_rows.end()) continue;
      for (const i8 c : rows[static_cast<std::size_t>(e)]) {
        if (c > nd && std::find(empty_rows.begin(), empty_rows.end(), c) != empty_rows.end()) continue;
        adj[static_cast<std::size_t>(e)].insert(c);
        adj[static_cast<std::size_t>(c)].insert(e);
      }
    }
  }
};

}  // namespace miv::testfix
