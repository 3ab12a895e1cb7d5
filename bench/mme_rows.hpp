// Mixed-model equations held row by row for the benchmarks that order and
// absorb them, with their conversion to the linked-list rows of a pass and
// to the packed dense part.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv_bench {

using namespace miv;

// A symmetric matrix by the lower triangle of each row (columns ascending,
// the diagonal last).
struct MmeRows {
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

// The sparse rows in linked-list storage, as the equations of a pass hold them.
inline SPARSE_MTX_LLIST linked_rows(const MmeRows& m) {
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

inline fvector<wp> dense_part(const MmeRows& m) {
  std::vector<wp> v(static_cast<std::size_t>(m.NDENSE * (m.NDENSE + 1) / 2), 0.0);
  for (i8 e = 1; e <= m.NDENSE; ++e)
    for (const auto& [col, x] : m.rows[static_cast<std::size_t>(e)])
      v[static_cast<std::size_t>(e * (e - 1) / 2 + col - 1)] = x;
  return fvector<wp>(v);
}

}  // namespace miv_bench
