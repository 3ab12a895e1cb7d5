// Dense forms of pedigree relationship matrices for the tests: the tabular
// A of a coded pedigree and its inverse by LAPACK, and the elements of a
// sparse inverse in linked rows or coordinate form.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
}

namespace miv::dense_relationship {

using ELEMENTS = std::map<std::pair<i8, i8>, wp>;

struct ID {
  i8 p1 = 0, p2 = 0;
};

inline std::vector<i8> coded(const std::vector<ID>& ped) {
  std::vector<i8> out;
  for (std::size_t j = 0; j < ped.size(); ++j) {
    out.push_back(static_cast<i8>(j) + 1);
    out.push_back(ped[j].p1);
    out.push_back(ped[j].p2);
  }
  return out;
}

inline ELEMENTS elements(const SPARSE_MTX_LLIST& m, i8 n) {
  ELEMENTS out;
  for (i8 r = 1; r <= std::min(n, m.LX); ++r) {
    i8 steps = 0;
    for (i8 k = r; k != 0 && steps <= m.LX; k = m.IX(2, k), ++steps) out[{r, m.IX(1, k)}] += m.X(k);
  }
  return out;
}

inline void expect_same(const ELEMENTS& got, const ELEMENTS& want, wp tol, const std::string& what) {
  for (const auto& [rc, v] : want) {
    const auto it = got.find(rc);
    const wp g = it == got.end() ? 0.0 : it->second;
    EXPECT_NEAR(g, v, tol * std::max(1.0, std::abs(v))) << what << " (" << rc.first << "," << rc.second << ")";
  }
  for (const auto& [rc, v] : got) {
    if (want.count(rc) == 0) {
      EXPECT_NEAR(v, 0.0, tol) << what << ": extra (" << rc.first << "," << rc.second << ")";
    }
  }
}

// The tabular relationship matrix (missing parents 0), column-major n x n.
inline std::vector<wp> tabular(const std::vector<ID>& ped) {
  const auto n = ped.size();
  std::vector<wp> A(n * n, 0.0);
  auto a = [&](i8 i, i8 j) -> wp& { return A[static_cast<std::size_t>((j - 1) * static_cast<i8>(n) + i - 1)]; };
  for (i8 i = 1; i <= static_cast<i8>(n); ++i) {
    const ID& p = ped[static_cast<std::size_t>(i - 1)];
    for (i8 j = 1; j < i; ++j) {
      const wp v = 0.5 * ((p.p1 > 0 ? a(j, p.p1) : 0.0) + (p.p2 > 0 ? a(j, p.p2) : 0.0));
      a(i, j) = a(j, i) = v;
    }
    a(i, i) = 1.0 + (p.p1 > 0 && p.p2 > 0 ? 0.5 * a(p.p1, p.p2) : 0.0);
  }
  return A;
}

// The lower triangle of A⁻¹ and ln det A.
inline ELEMENTS dense_inverse(std::vector<wp> A, i8 n, wp& logdet) {
  const int nn = static_cast<int>(n);
  int info = 0;
  dpotrf_("L", &nn, A.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  logdet = 0.0;
  for (i8 i = 0; i < n; ++i) logdet += 2.0 * std::log(A[static_cast<std::size_t>(i * n + i)]);
  dpotri_("L", &nn, A.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  ELEMENTS out;
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = j; i <= n; ++i) {
      const wp v = A[static_cast<std::size_t>((j - 1) * n + i - 1)];
      if (v != 0.0) out[{i, j}] = v;
    }
  return out;
}

// The elements of a matrix in coordinate form (row, column, value).
inline ELEMENTS sparse_elements(const SPARSE_MTX_LLIST& m) {
  ELEMENTS out;
  for (i8 k = 1; k <= m.LX; ++k) out[{m.IX(1, k), m.IX(2, k)}] += m.X(k);
  return out;
}

}  // namespace miv::dense_relationship
