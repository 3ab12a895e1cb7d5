// Building and reading working-variable cell stores in tests.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/containers/linked_rows.hpp"

namespace miv::wvtest {

using Row = std::vector<std::pair<i8, wp>>;  // (column, value) in chain order

struct Store {
  fvector<LINKED_ROW_NODE> cells;
  i8 lx = 0, mx = 0, free_head = 0, nwvfr = 0;
};

// A store of rows.size() heads with capacity `capacity`: row k's first entry
// in head cell k (an empty row keeps column 0), the rest appended after the
// heads in row order.
inline Store make_store(const std::vector<Row>& rows, i8 capacity) {
  Store s;
  s.cells = fvector<LINKED_ROW_NODE>(std::vector<LINKED_ROW_NODE>(static_cast<std::size_t>(capacity)));
  s.mx = capacity;
  s.lx = static_cast<i8>(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    i8 prev = static_cast<i8>(r) + 1;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      const i8 k = i == 0 ? prev : ++s.lx;
      s.cells(k) = {rows[r][i].first, 0, rows[r][i].second};
      if (i > 0) s.cells(prev).link = k;
      prev = k;
    }
  }
  return s;
}

// The chain of the row headed by `head` (an empty head gives no entries).
inline Row row_of(const fvector<LINKED_ROW_NODE>& cells, i8 head) {
  Row out;
  if (cells(head).column == 0) return out;
  for (i8 k = head; k != 0 && static_cast<i8>(out.size()) <= cells.size(); k = cells(k).link)
    out.emplace_back(cells(k).column, cells(k).value);
  return out;
}

// True when the columns of the row strictly increase.
inline bool increasing(const Row& r) {
  for (std::size_t i = 1; i < r.size(); ++i)
    if (r[i].first <= r[i - 1].first) return false;
  return true;
}

// The row as a dense vector over columns 1 ... n (entry c - 1).
inline std::vector<wp> dense_row(const fvector<LINKED_ROW_NODE>& cells, i8 head, i8 n) {
  std::vector<wp> v(static_cast<std::size_t>(n), 0.0);
  for (const auto& [c, x] : row_of(cells, head)) v[static_cast<std::size_t>(c - 1)] += x;
  return v;
}

}  // namespace miv::wvtest
