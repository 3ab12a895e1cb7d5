// A prediction table as the prediction driver leaves it: predicted values of
// `off` earlier cells followed by the table's cells, their estimability codes
// and the packed variance matrix with the cells' row starts.
#pragma once

#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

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

}  // namespace miv::test_prediction
