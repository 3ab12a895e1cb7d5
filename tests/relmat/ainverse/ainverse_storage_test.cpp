// Registering a pedigree inverse: the linked rows copied into a sparse
// registry entry (checked cell by cell on small lists, and against the LAPACK
// inverse of the tabular relationship matrix of a three-generation
// pedigree), the inbreeding handed back, and the capacity of the pedigree
// work arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/containers/linked_rows.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "relmat/ainverse/pedigree_work_data.hpp"
#include "relmat/ainverse/ainverse_storage.hpp"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
}

namespace miv {
namespace {

struct CELL {
  i8 column;
  wp value;
  i8 link;
};

// A linked-list store holding the cells as given (cell k at position k).
SPARSE_MTX_LLIST cells_of(const std::vector<CELL>& cells) {
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST m;
  m.SPMT_RESERVE(eh, static_cast<i8>(cells.size()));
  for (const CELL& c : cells) m.SPMT_ADD(eh, c.column, c.value, c.link);
  EXPECT_FALSE(eh.terminate);
  return m;
}

std::vector<i8> ints(const fvector<i8>& v) { return v.vec(); }

TEST(W7kaip, CopiesRowsInChainOrder) {
  {
    // The diagonal cells of order 3.
    ERROR_HANDLER eh;
    AINV_MTX e;
    std::vector<wp> f(3);
    W7KAIP(eh, e, cells_of({{1, 1.5, 0}, {2, 2.5, 0}, {3, 3.5, 0}}), 3, {0, 0, 0, 0}, f);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(e.storage, storage_sparse);
    EXPECT_EQ(e.nrow, 3);
    EXPECT_EQ(e.nnz, 3);
    EXPECT_EQ(ints(e.LAINV), (std::vector<i8>{0, 1, 2, 1, 2, 3}));
    EXPECT_EQ(e.AINV.vec(), (std::vector<wp>{1.5, 2.5, 3.5}));
  }
  {
    // Row 4 chains columns 1 and 3 before its diagonal; its head holds column 1.
    ERROR_HANDLER eh;
    AINV_MTX e;
    e.name = "stale";
    std::vector<wp> f(4);
    W7KAIP(eh, e,
           cells_of({{1, 1.0, 0}, {2, 2.0, 0}, {3, 3.0, 0}, {1, -0.5, 5}, {3, -0.25, 6}, {4, 4.0, 0}}), 4,
           {0, 0, 0, 0, 0}, f);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(ints(e.LAINV), (std::vector<i8>{0, 1, 2, 3, 1, 2, 3, 1, 3, 4}));
    EXPECT_EQ(e.AINV.vec(), (std::vector<wp>{1.0, 2.0, 3.0, -0.5, -0.25, 4.0}));
    EXPECT_NE(e.name.value_or(""), "stale");  // re-created
  }
}

TEST(W7kaip, InbreedingIsHandedBackEvenWhenTheCountDisagrees) {
  // Cell 5 lies on no chain: four values are copied of five in use.
  ERROR_HANDLER eh;
  AINV_MTX e;
  std::vector<wp> f(4, 9.0);
  W7KAIP(eh, e, cells_of({{1, 1.0, 0}, {2, 1.0, 0}, {3, 1.0, 0}, {4, 1.0, 0}, {2, 7.0, 0}}), 4,
         {-1.0, -1.0, 0.0, 5e-10, 0.25}, f);
  EXPECT_EQ(f, (std::vector<wp>{0.0, 0.0, 0.0, 0.25}));
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh.message(1).message, "unexpected value for NNZ: observed = 4, expected = 5");

  // A chain that loops stops the copy as well.
  ERROR_HANDLER eh2;
  std::vector<wp> g(2);
  W7KAIP(eh2, e, cells_of({{1, 1.0, 0}, {1, 1.0, 3}, {2, 1.0, 2}}), 2, {0, 0, 0}, g);
  EXPECT_TRUE(eh2.terminate);
}

TEST(W7kaip, ThreeGenerationInverseMatchesTheDenseInverse) {
  // 12 animals: founders 1-4; 5 = 1x2, 6 = 1x3, 7 = 0x4, 8 = 3x0; 9 = 5x6,
  // 10 = 5x7, 11 = 6x8, 12 = 9x10.
  const int n = 12;
  const std::vector<std::pair<i8, i8>> parents = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 2},  {1, 3},
                                                  {0, 4}, {3, 0}, {5, 6}, {5, 7}, {6, 8}, {9, 10}};
  // The tabular matrix: A_ii = 1 + A_sd / 2, A_ij = (A_js + A_jd) / 2 for j < i.
  std::vector<wp> A(static_cast<std::size_t>(n * n), 0.0);
  auto a = [&](i8 i, i8 j) -> wp& { return A[static_cast<std::size_t>((j - 1) * n + i - 1)]; };
  auto av = [&](i8 i, i8 j) -> wp { return i == 0 || j == 0 ? 0.0 : a(i, j); };
  for (i8 i = 1; i <= n; ++i) {
    const auto [s, d] = parents[static_cast<std::size_t>(i - 1)];
    for (i8 j = 1; j < i; ++j) a(i, j) = a(j, i) = 0.5 * (av(j, s) + av(j, d));
    a(i, i) = 1.0 + 0.5 * av(s, d);
  }
  // Henderson's rules with inbreeding, entered through the linked rows.
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST ll;
  ll.SPMT_RESERVE(eh, n);
  for (i8 i = 1; i <= n; ++i) ll.SPMT_ADD(eh, i, 0.0, 0);
  std::vector<wp> FINB(n + 1, 0.0);
  auto add = [&](i8 r, i8 c, wp v) {
    if (r == 0 || c == 0) return;
    i8 row = std::max(r, c);
    W7KLLI(eh, ll, row, std::min(r, c), v);
  };
  for (i8 i = 1; i <= n; ++i) {
    const auto [s, d] = parents[static_cast<std::size_t>(i - 1)];
    FINB[static_cast<std::size_t>(i)] = a(i, i) - 1.0;
    const wp Fs = s > 0 ? a(s, s) - 1.0 : 0.0, Fd = d > 0 ? a(d, d) - 1.0 : 0.0;
    const wp var = s > 0 && d > 0 ? 0.5 - 0.25 * (Fs + Fd) : s > 0 ? 0.75 - 0.25 * Fs : d > 0 ? 0.75 - 0.25 * Fd : 1.0;
    const wp alpha = 1.0 / var;
    add(i, i, alpha);
    add(i, s, -0.5 * alpha);
    add(i, d, -0.5 * alpha);
    add(s, s, 0.25 * alpha);
    add(d, d, 0.25 * alpha);
    add(s, d, 0.25 * alpha);
  }
  ASSERT_FALSE(eh.terminate);
  AINV_MTX e;
  std::vector<wp> f(n);
  W7KAIP(eh, e, ll, n, FINB, f);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(e.nnz, ll.LX);
  EXPECT_DOUBLE_EQ(f[11], 0.5 * a(9, 10));  // 12 = 9x10 is inbred

  std::vector<wp> inv = A;
  int info = 0;
  dpotrf_("L", &n, inv.data(), &n, &info, 1);
  ASSERT_EQ(info, 0);
  dpotri_("L", &n, inv.data(), &n, &info, 1);
  ASSERT_EQ(info, 0);
  std::vector<wp> expanded(static_cast<std::size_t>(n * n), 0.0);
  for (i8 i = 1; i <= n; ++i) {
    const i8 first = e.LAINV(i), end = i < n ? e.LAINV(i + 1) : e.nnz;
    ASSERT_EQ(e.LAINV(n + end), i);  // the diagonal ends the row
    for (i8 q = first + 1; q <= end; ++q) {
      const i8 c = e.LAINV(n + q);
      ASSERT_LE(c, i);
      expanded[static_cast<std::size_t>((c - 1) * n + i - 1)] = e.AINV(q);
    }
  }
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = j; i <= n; ++i)
      EXPECT_NEAR(expanded[static_cast<std::size_t>((j - 1) * n + i - 1)], inv[static_cast<std::size_t>((j - 1) * n + i - 1)],
                  1e-12)
          << i << "," << j;
}

TEST(PedigreeWorkData, CapacityOfTheIdentifierArrays) {
  EXPECT_EQ(PEDIGREE_MAXIND(1), 833333);
  EXPECT_EQ(PEDIGREE_MAXIND(2), 714285);
  EXPECT_EQ(PEDIGREE_MAXIND(4), 555555);
  EXPECT_EQ(PEDIGREE_MAXIND(5), 500000);
}

}  // namespace
}  // namespace miv
