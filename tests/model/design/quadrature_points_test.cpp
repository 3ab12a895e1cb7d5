/*
 * Checks the stored 10- and 20-point quadrature rules and the product grids that QUINIT builds
 * from them in one to three dimensions. The stored nodes and weights are first compared with rules
 * computed independently through LAPACK; the grid tests then expect exactly the stored decimals.
 * The same QUINIT call also turns sparse data rows into the dense matrix Z, one column per data
 * row, and does so before it rejects a bad point count. The last tests cover its error messages,
 * the replacement of old outputs and refused allocations.
 */
#include "model/design/quadrature_points.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

extern "C" {
// LAPACK's eigenvalue routine for symmetric tridiagonal matrices. The unnamed last argument is the
// hidden length of the jobz string that Fortran compilers expect, hence the 1 at the end of the
// call.
void dstev_(const char* jobz, const int* n, double* d, double* e, double* z, const int* ldz, double* work, int* info,
            std::size_t);
}

namespace miv {
namespace {

// The Gauss-Hermite rule of n points for the standard normal density by
// Golub-Welsch: the eigenvalues of the Jacobi matrix of the probabilists'
// Hermite polynomials (zero diagonal, off-diagonals sqrt(k)) are the nodes,
// the squared first components of the eigenvectors the weights (summing
// to 1).
void gauss_hermite(int n, std::vector<double>& x, std::vector<double>& w) {
  // x goes in as the zero diagonal and comes back as the eigenvalues in ascending order, the order
  // in which the stored nodes are listed.
  x.assign(static_cast<std::size_t>(n), 0.0);
  std::vector<double> e(static_cast<std::size_t>(n - 1)), z(static_cast<std::size_t>(n * n)),
      work(static_cast<std::size_t>(2 * n));
  // For n = 2 the single off-diagonal is 1, which gives the nodes -1 and 1 with weight 1/2 each.
  for (int k = 1; k < n; ++k) e[static_cast<std::size_t>(k - 1)] = std::sqrt(static_cast<double>(k));
  int info = -1;
  dstev_("V", &n, x.data(), e.data(), z.data(), &n, work.data(), &info, 1);
  ASSERT_EQ(info, 0);
  w.resize(static_cast<std::size_t>(n));
  // z is column-major with one eigenvector per column, so element j * n is the first component of
  // eigenvector j.
  for (int j = 0; j < n; ++j) w[static_cast<std::size_t>(j)] = z[static_cast<std::size_t>(j * n)] * z[static_cast<std::size_t>(j * n)];
  const double total = std::accumulate(w.begin(), w.end(), 0.0);
  // The squares already sum to 1 up to rounding, because the eigenvectors are orthonormal; the
  // division removes what rounding is left.
  for (double& v : w) v /= total;
}

TEST(Quinit, StoredRulesAreGaussHermiteRulesToTheirDigits) {
  // Both rules lie end to end in the same arrays: first is the 0-based offset of a rule, 0 for the
  // 10 points and 10 for the 20 points. The tolerance is relative and follows the number of digits
  // stored.
  struct Case {
    int points, first;
    double tolerance;
  };
  for (const Case c : {Case{10, 0, 1e-4}, Case{20, 10, 1e-5}}) {
    std::vector<double> x, w;
    gauss_hermite(c.points, x, w);
    for (int j = 0; j < c.points; ++j) {
      const double node = QUINIT_NODES[c.first + j], weight = QUINIT_WEIGHTS[c.first + j];
      // Scaling by the node itself works because a rule with an even number of points has no node
      // at 0.
      EXPECT_NEAR(node, x[static_cast<std::size_t>(j)], c.tolerance * std::abs(x[static_cast<std::size_t>(j)]))
          << c.points << " node " << j + 1;
      EXPECT_NEAR(weight, w[static_cast<std::size_t>(j)], c.tolerance * w[static_cast<std::size_t>(j)])
          << c.points << " weight " << j + 1;
      // The negative half mirrors the positive one.
      EXPECT_EQ(node, -QUINIT_NODES[c.first + c.points - 1 - j]);
      EXPECT_EQ(weight, QUINIT_WEIGHTS[c.first + c.points - 1 - j]);
    }
  }
}

// Inputs and outputs of one QUINIT call on two data rows. The first entry of a row is skipped, and
// a later entry in column c goes to row c - 1 of Z. For a valid call nq must equal qpoint to the
// power ndim.
struct QuadRun {
  ERROR_HANDLER eh;
  fmatrix<wp> Z, nodes;
  fvector<wp> weights;
  // Two data rows: (col 1: 5, col 2: 0.5) and (col 1: 6, col 2: 1.5, col 4: 2.5).
  std::vector<wp> values{5.0, 0.5, 6.0, 1.5, 2.5};
  std::vector<i8> columns{1, 2, 1, 2, 4};
  std::vector<i8> starts{0, 2};
  void run(i8 ndim, i8 nq, i8 qpoint) { QUINIT(eh, ndim, 2, Z, values, columns, starts, nodes, weights, nq, qpoint); }
};

TEST(Quinit, OneDimensionTenPoints) {
  QuadRun r;
  r.run(1, 10, 10);
  ASSERT_FALSE(r.eh.terminate);
  ASSERT_EQ(r.nodes.rows(), 1);
  ASSERT_EQ(r.nodes.columns(), 10);
  ASSERT_EQ(r.weights.size(), 10);
  const std::vector<wp> positive{0.48493, 1.46599, 2.48432, 3.58182, 4.85946};
  const std::vector<wp> positive_w{0.34464, 0.13548, 0.019111, 0.00075805, 4.3106e-06};
  // Works outwards from the centre: j = 1 checks columns 6 and 5, j = 5 checks columns 10 and 1.
  for (i8 j = 1; j <= 5; ++j) {
    EXPECT_EQ(r.nodes(1, 5 + j), positive[static_cast<std::size_t>(j - 1)]);
    EXPECT_EQ(r.nodes(1, 6 - j), -positive[static_cast<std::size_t>(j - 1)]);
    EXPECT_EQ(r.weights(5 + j), positive_w[static_cast<std::size_t>(j - 1)]);
    EXPECT_EQ(r.weights(6 - j), positive_w[static_cast<std::size_t>(j - 1)]);
  }
  // The stored weights are rounded and are not rescaled, so their sum falls just short of 1.
  EXPECT_NEAR(std::accumulate(r.weights.begin(), r.weights.end(), 0.0), 0.9999867, 1e-7);
  EXPECT_EQ(r.eh.n_messages, 0);
}

TEST(Quinit, TwoDimensionsTwentyPoints) {
  QuadRun r;
  r.run(2, 400, 20);
  ASSERT_FALSE(r.eh.terminate);
  ASSERT_EQ(r.nodes.rows(), 2);
  ASSERT_EQ(r.nodes.columns(), 400);
  EXPECT_EQ(r.nodes(1, 1), -7.6190485);
  EXPECT_EQ(r.nodes(2, 1), -7.6190485);
  EXPECT_EQ(r.weights(1), 1.257801e-13 * 1.257801e-13);
  EXPECT_EQ(r.nodes(1, 2), -6.5105902);
  EXPECT_EQ(r.nodes(2, 2), -7.6190485);
  // Node (i - 1) 20 + j: the first coordinate from j, the second from i.
  EXPECT_EQ(r.nodes(1, 3 * 20 + 11), 0.3469642);
  EXPECT_EQ(r.nodes(2, 3 * 20 + 11), -4.7345813);
  // Point 71 has i = 4 and j = 11, so its weight is the fourth stored weight times the eleventh,
  // and the eleventh node is the first positive one.
  EXPECT_EQ(r.weights(3 * 20 + 11), 4.402121e-06 * 0.2607931);
  EXPECT_EQ(r.nodes(1, 400), 7.6190485);
  EXPECT_EQ(r.nodes(2, 400), 7.6190485);
}

TEST(Quinit, ThreeDimensionsTenPoints) {
  QuadRun r;
  r.run(3, 1000, 10);
  ASSERT_FALSE(r.eh.terminate);
  ASSERT_EQ(r.nodes.rows(), 3);
  ASSERT_EQ(r.nodes.columns(), 1000);
  const std::vector<wp> x{-4.85946, -3.58182, -2.48432, -1.46599, -0.48493,
                          0.48493,  1.46599,  2.48432,  3.58182,  4.85946};
  const std::vector<wp> w{4.3106e-06, 0.00075805, 0.019111, 0.13548,    0.34464,
                          0.34464,    0.13548,    0.019111, 0.00075805, 4.3106e-06};
  struct Index {
    i8 k, i, j;
  };
  for (const Index c : {Index{1, 1, 1}, Index{1, 1, 2}, Index{1, 2, 1}, Index{2, 1, 1}, Index{3, 7, 9},
                        Index{10, 4, 6}, Index{10, 10, 10}}) {
    // The first coordinate varies fastest: k = 3, i = 7, j = 9 gives point 269, with coordinates
    // 3.58182, 1.46599 and -2.48432.
    const i8 n = ((c.k - 1) * 10 + (c.i - 1)) * 10 + c.j;
    const auto at = [](const std::vector<wp>& v, i8 m) { return v[static_cast<std::size_t>(m - 1)]; };
    EXPECT_EQ(r.nodes(1, n), at(x, c.j)) << n;
    EXPECT_EQ(r.nodes(2, n), at(x, c.i)) << n;
    EXPECT_EQ(r.nodes(3, n), at(x, c.k)) << n;
    // The grouping matters, since the comparison is exact and floating-point products depend on
    // their order.
    EXPECT_EQ(r.weights(n), (at(w, c.k) * at(w, c.i)) * at(w, c.j)) << n;
  }
  // The sum over a product grid factorises, so it is the one-dimensional sum cubed.
  EXPECT_NEAR(std::accumulate(r.weights.begin(), r.weights.end(), 0.0), std::pow(0.9999867, 3), 1e-7);
}

TEST(Quinit, DenseDesignFromTheSecondEntryOfEachRow) {
  QuadRun r;
  r.run(3, 1000, 10);
  ASSERT_EQ(r.Z.rows(), 3);
  ASSERT_EQ(r.Z.columns(), 2);
  // Row 1 holds column 2 only; row 2 columns 2 and 4: Z(2, 2) stays 0.
  EXPECT_EQ(r.Z(1, 1), 0.5);
  EXPECT_EQ(r.Z(2, 1), 0.0);
  EXPECT_EQ(r.Z(3, 1), 0.0);
  EXPECT_EQ(r.Z(1, 2), 1.5);
  EXPECT_EQ(r.Z(2, 2), 0.0);
  EXPECT_EQ(r.Z(3, 2), 2.5);
}

TEST(Quinit, TheWalkStaysInItsRow) {
  // Row 1 has its first entry only; row 2 starts with a column-2 entry and
  // row 3 (the last) has one entry: neither row lends its entries.
  QuadRun r;
  // Row 1 is entry 1, row 2 is entries 2 and 3, and row 3 is entry 4.
  r.values = {5.0, 7.0, 8.0, 9.0};
  r.columns = {1, 2, 3, 1};
  r.starts = {0, 1, 3};
  QUINIT(r.eh, 2, 3, r.Z, r.values, r.columns, r.starts, r.nodes, r.weights, 10 * 10, 10);
  ASSERT_FALSE(r.eh.terminate);
  // Running on into row 2 would put 7 here, as the next entry is in column 2.
  EXPECT_EQ(r.Z(1, 1), 0.0);
  EXPECT_EQ(r.Z(2, 1), 0.0);
  // The 7 in column 2 is the first entry of its row and is skipped whatever its column.
  EXPECT_EQ(r.Z(1, 2), 0.0);  // its second entry is column 3
  EXPECT_EQ(r.Z(2, 2), 8.0);
  EXPECT_EQ(r.Z(1, 3), 0.0);
  EXPECT_EQ(r.Z(2, 3), 0.0);
}

TEST(Quinit, Errors) {
  struct Case {
    i8 ndim, nq, qpoint;
    std::string message;
  };
  const std::string not_five = ", expected a multiple of 5 when setting up quadrature points";
  const std::string no_rule = ", expected 10 or 20 when setting up quadrature points";
  const std::string mismatch = "issue occurred setting up quadrature points";
  // Three kinds of refusal: a qpoint that is not a multiple of 5, a multiple of 5 with no stored
  // rule, and a grid that does not fit. Two dimensions of 10 points need nq = 100, not 10; four
  // dimensions are refused even though 10000 is 10 to the fourth.
  const Case cases[] = {{1, 12, 12, "qpoint = 12" + not_five},  {1, 7, -7, "qpoint = -7" + not_five},
                        {2, 10, 10, mismatch},                    {1, 100, 10, mismatch},
                        {4, 10000, 10, mismatch},                 {3, 400, 20, mismatch},
                        {1, 0, 0, "qpoint = 0" + no_rule},        {1, 5, 5, "qpoint = 5" + no_rule},
                        {1, 15, 15, "qpoint = 15" + no_rule},     {1, 25, 25, "qpoint = 25" + no_rule},
                        {2, 900, 30, "qpoint = 30" + no_rule},    {1, 5, -5, "qpoint = -5" + no_rule}};
  for (const Case& c : cases) {
    QuadRun r;
    r.run(c.ndim, c.nq, c.qpoint);
    ASSERT_TRUE(r.eh.terminate) << c.message;
    ASSERT_EQ(r.eh.n_messages, 1) << c.message;
    EXPECT_EQ(r.eh.message(1).message, c.message);
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_ERROR);
    EXPECT_EQ(r.eh.message(1).routine, "QUINIT");
    // The outputs are allocated and the dense design is filled first.
    EXPECT_EQ(r.nodes.rows(), c.ndim);
    // The case with nq = 0 still gets its ndim rows, with no columns.
    EXPECT_EQ(r.nodes.columns(), std::max<i8>(c.nq, 0));
    EXPECT_EQ(r.weights.size(), std::max<i8>(c.nq, 0));
    ASSERT_EQ(r.Z.rows(), c.ndim);
    EXPECT_EQ(r.Z(1, 2), 1.5);
  }
}

TEST(Quinit, OutputsReleasedAndAllocationFailuresReported) {
  QuadRun r;
  // The old contents have the wrong shape on purpose: 2 by 3 nodes and 4 weights must give way to
  // 1 by 10 and 10.
  r.nodes = fmatrix<wp>(std::vector<wp>(6, 9.0), 2, 3);
  r.weights = fvector<wp>(std::vector<wp>(4, 9.0));
  r.run(1, 10, 10);
  EXPECT_EQ(r.nodes.columns(), 10);
  EXPECT_EQ(r.weights.size(), 10);
  // Each of the three allocations refused in turn (other requests of the
  // handler itself may come between them).
  i8 failures = 0;
  for (i8 nth = 1; nth <= 12; ++nth) {
    QuadRun f;
    // Armed after f is built, so that its own construction uses up none of the counted requests.
    inject_allocation_failure(nth);
    f.run(1, 10, 10);
    // Reset before the checks, so that a failure not yet used cannot hit a later allocation.
    inject_allocation_failure(0);
    if (!f.eh.terminate) continue;
    ++failures;
    EXPECT_EQ(f.eh.message(1).ecode, ehc_alloc_fail) << nth;
  }
  // At least one failure each for Z, the nodes and the weights.
  EXPECT_GE(failures, 3);
}

}  // namespace
}  // namespace miv
