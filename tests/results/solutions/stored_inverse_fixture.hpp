// A stored inverse coefficient matrix as the fit leaves it, built from a
// dense symmetric matrix: its rows len+1 ... N go through the renumbering
// step of the absorption (identity numbering), which leaves them in
// compressed-reverse storage with their row-end positions.
#pragma once

#include <functional>
#include <random>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/working_variables/working_variable_final.hpp"

namespace miv::test {

struct StoredInverse {
  SPARSE_MTX_LLIST S, T;
  fvector<i8> row_ends;
  std::vector<wp> packed;  // the whole matrix, packed by rows
};

// present(j, c), j < c: whether the entry is stored (absent entries are 0
// in the matrix the readers should see).  Every diagonal is stored.
inline void build_stored_inverse(StoredInverse& s, const testref::Dense& C, i8 len,
                                 const std::function<bool(i8, i8)>& present) {
  const i8 N = C.n;
  std::vector<i8> eq(static_cast<std::size_t>(2 * N), 0);
  for (i8 i = 1; i <= N; ++i) eq[static_cast<std::size_t>(2 * (i - 1) + 1)] = i;
  const fmatrix<i8> equations(eq, 2, N);
  i8 total = 0;
  for (i8 c = len + 1; c <= N; ++c) {
    ++total;
    for (i8 j = 1; j < c; ++j) total += present(j, c) ? 1 : 0;
  }
  ERROR_HANDLER eh;
  s.S.SPMT_RESIZE_TO(eh, total, {.exact = true, .kind = sm_compressed_reverse, .with_values = true});
  std::vector<i8> ends(static_cast<std::size_t>(N + 1), 0);
  i8 p = 0;
  for (i8 c = len + 1; c <= N; ++c) {
    // Row c: its diagonal first, then decreasing columns.
    ++p;
    s.S.IX(1, p) = c;
    s.S.X(p) = C(c, c);
    for (i8 j = c - 1; j >= 1; --j) {
      if (!present(j, c)) continue;
      ++p;
      s.S.IX(1, p) = j;
      s.S.X(p) = C(c, j);
    }
    ends[static_cast<std::size_t>(c)] = p;
  }
  s.S.LX = total;
  s.row_ends = fvector<i8>(ends, 0);
  fvector<wp> q(std::vector<wp>(static_cast<std::size_t>(len * (len + 1) / 2), 0.0));
  W7KWVI(eh, q, s.T, s.S, len, N, equations, s.row_ends, 0, 0);
  s.packed.clear();
  for (i8 i = 1; i <= N; ++i)
    for (i8 j = 1; j <= i; ++j) s.packed.push_back(C(i, j));
}

// A random symmetric positive definite matrix of order n (diagonally
// dominant), with the entries the store leaves out set to 0.
inline testref::Dense spd_matrix(i8 n, unsigned seed, const std::function<bool(i8, i8)>& present, i8 len) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  testref::Dense C(n);
  for (i8 i = 1; i <= n; ++i) {
    for (i8 j = 1; j < i; ++j) {
      const wp v = (i > len && !present(j, i)) ? 0.0 : u(gen);
      C(i, j) = v;
      C(j, i) = v;
    }
  }
  for (i8 i = 1; i <= n; ++i) C(i, i) = static_cast<wp>(n) + 1.0 + u(gen);
  return C;
}

}  // namespace miv::test
