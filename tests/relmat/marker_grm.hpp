// Marker data made up for the tests of the genomic relationship matrix, and
// the matrix computed densely from its definition.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "../support/dense_reference.hpp"
#include "store/marker_data_type.hpp"

namespace miv::testref {

// n genotypes, m markers stored with `smode` bits (32: single-precision
// regressors); codes random over the levels with about one in 15 missing
// (the code `levels`), centres and weights random in (0.5, 1.5).
inline MARKER_DATA random_markers(i8 n, i8 m, i8 smode, unsigned seed) {
  std::mt19937 gen(seed);
  MARKER_DATA md;
  MDT_SET_STORAGE_MODE(md, smode);
  md.ids = n;
  md.markers = m;
  const i8 words = (m + md.per_word - 1) / md.per_word;
  md.codes = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(words * n)), words, n);
  std::uniform_real_distribution<wp> u(0.5, 1.5), r(-2.0, 2.0);
  std::uniform_int_distribution<int> missing(1, 15);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= m; ++j) {
      if (md.smode == 32) {
        md.codes(j, i) = MDT_WORD_OF_VALUE(static_cast<sp>(r(gen)));
      } else {
        std::uniform_int_distribution<i8> code(0, md.levels - 1);
        MDT_PUT_CODE(md, j, i, missing(gen) == 1 ? md.levels : code(gen));
      }
    }
  std::vector<wp> c(static_cast<std::size_t>(m)), w(static_cast<std::size_t>(m));
  for (auto& x : c) x = u(gen);
  for (auto& x : w) x = u(gen);
  md.centres = fvector<wp>(std::move(c));
  md.weights = fvector<wp>(std::move(w));
  return md;
}

// The value of marker j of genotype i less its centre: code * step in single
// precision, 0 for a missing code; or the stored single-precision value.
inline wp centred(const MARKER_DATA& md, i8 j, i8 i) {
  if (md.smode == 32) return static_cast<wp>(std::bit_cast<float>(static_cast<std::uint32_t>(md.codes(j, i)))) - md.centres(j);
  const i8 k = MDT_GET_CODE(md, j, i);
  if (k >= md.levels) return 0.0;
  return static_cast<wp>(static_cast<sp>(k) * md.step) - md.centres(j);
}

// G(q, i) = fbboffset 1e-5 [q = i] + sum_j w_j (x_qj - c_j)(x_ij - c_j) over
// the markers of weight other than 0.
inline Dense dense_grm(const MARKER_DATA& md) {
  const i8 n = md.ids;
  Dense g(n);
  for (i8 j = 1; j <= md.markers; ++j) {
    const wp w = md.weights(j);
    if (w == 0.0) continue;
    std::vector<wp> x(static_cast<std::size_t>(n));
    for (i8 i = 1; i <= n; ++i) x[static_cast<std::size_t>(i - 1)] = centred(md, j, i);
    for (i8 q = 1; q <= n; ++q)
      for (i8 i = 1; i <= n; ++i) g(q, i) += w * x[static_cast<std::size_t>(q - 1)] * x[static_cast<std::size_t>(i - 1)];
  }
  if (md.fbboffset > 0)
    for (i8 q = 1; q <= n; ++q) g(q, q) += static_cast<wp>(md.fbboffset) * 1e-5;
  return g;
}

// Element (q, i), i <= q, of a packed lower triangle by rows.
inline wp packed_at(const fvector<wp>& p, i8 q, i8 i) { return p(q * (q - 1) / 2 + i); }

}  // namespace miv::testref
