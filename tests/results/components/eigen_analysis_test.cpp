/*
 * Tests the eigenvalue tables that W7KEIGMKL registers for packed symmetric matrices. A test fills
 * an EigenRun through run(), which holds the error handler and table store of one call, finds the
 * table by its counter and reads it back with rows_of(). Small matrices with known eigenvalues pin
 * down titles, formats, signs and missing values. Random matrices are checked against the
 * definition of an eigenpair and against a separate LAPACK solver. The last test makes single
 * allocations fail and compares the reported sizes.
 */
#include "results/components/eigen_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "output/tables/output_table_type.hpp"

extern "C" {
// Fortran entry points: arguments go by address, and the two trailing size_t values are the hidden
// lengths of the character arguments, so callers end with 1, 1.
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
            const int* lwork, int* info, std::size_t, std::size_t);
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, std::size_t, std::size_t);
}

namespace miv {
namespace {

// Inclusive bound: an eigenvalue of exactly -NEGLIGIBLE is expected as 0, while -1e-15 stays as it
// is.
constexpr wp NEGLIGIBLE = 1.1102230246251568e-16;

// A dense symmetric matrix (column by column) in packed lower-triangle form.
std::vector<wp> pack(const std::vector<wp>& dense, i8 n) {
  std::vector<wp> p;
  // Walks the lower triangle row by row, so [[4, 2], [2, 1]] becomes 4, 2, 1. The elements above
  // the diagonal are not read, so the input must be symmetric.
  for (i8 i = 0; i < n; ++i)
    for (i8 j = 0; j <= i; ++j) p.push_back(dense[static_cast<std::size_t>(j * n + i)]);
  return p;
}

// The eigen table read back: eigenvalue, percentage, total and vector by row.
struct EigenRow {
  wp value, percent, total;
  std::vector<wp> vector;
};

// Table rows and columns count from 1, the returned vectors from 0. The row count comes from the
// table and not from n, so a caller can test it; n only says how many vector columns follow the
// first three.
std::vector<EigenRow> rows_of(const OUTPUT_TABLE& t, i8 n) {
  std::vector<EigenRow> rows;
  for (i8 r = 1; r <= t.nrows; ++r) {
    EigenRow row{t.real_col(1, r), t.real_col(2, r), t.real_col(3, r), {}};
    for (i8 k = 1; k <= n; ++k) row.vector.push_back(t.real_col(3 + k, r));
    rows.push_back(row);
  }
  return rows;
}

struct EigenRun {
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  const OUTPUT_TABLE* table(i8 counter = 1) const {
    // Position 0 means that no table has this name, which becomes a null pointer.
    const i8 pos = OTST_FIND_TABLE(store, "TABLE_FACTOR_EIGEN_" + std::to_string(counter));
    return pos == 0 ? nullptr : store.table(pos);
  }
};

void run(EigenRun& r, const std::vector<wp>& packed, i8 n, wp scale = 1.0, i8 counter = 1,
         std::string_view name1 = "Variety", std::string_view name2 = "Site.Variety") {
  W7KEIGMKL(r.eh, r.store, counter, packed, n, name1, name2, scale);
}

TEST(EigenAnalysis, DiagonalMatrixRowsColumnsAndTitle) {
  EigenRun r;
  // The packed values are diag(2, 1). The names carry trailing blanks, which must not show up in
  // the title.
  run(r, {2.0, 0.0, 1.0}, 2, 1.0, 3, "Variety   ", "Site.Variety    ");
  ASSERT_EQ(r.eh.n_messages, 0);
  ASSERT_EQ(r.store.ntables, 1);
  const OUTPUT_TABLE* t = r.table(3);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->nrows, 2);
  ASSERT_EQ(t->ntitles, 1);
  EXPECT_EQ(*(*t->titles)[0].txt, "Eigen Analysis of Variety matrix for Site.Variety");

  const std::vector<std::vector<std::string>> columns = {{"EIGEN_VALUES", "Eigen values", "F10.4"},
                                                         {"EIGEN_PERCENT", "Percentage", "F10.4"},
                                                         {"EIGEN_TOTAL", "Total %", "F10.4"},
                                                         {"EIGEN_VECTOR_1", "1", "F10.4"},
                                                         {"EIGEN_VECTOR_2", "2", "F10.4"}};
  ASSERT_EQ(t->cinfo.ncol, 5);
  for (i8 c = 1; c <= 5; ++c) {
    const auto& col = t->cinfo.column(c);
    const auto& want = columns[static_cast<std::size_t>(c - 1)];
    EXPECT_EQ(*col.tag, want[0]);
    EXPECT_EQ(*col.name, want[1]);
    EXPECT_EQ(*col.fmt, want[2]);
    EXPECT_EQ(col.type, ot_col_type_real);
  }

  // Trace 3: (2, 200/3, 200/3, (1, 0)) and (1, 100/3, 100, (0, 1)); the
  // second vector takes its sign from its largest component.
  const auto rows = rows_of(*t, 2);
  EXPECT_DOUBLE_EQ(rows[0].value, 2.0);
  EXPECT_NEAR(rows[0].percent, 200.0 / 3.0, 1e-12);
  EXPECT_NEAR(rows[0].total, 200.0 / 3.0, 1e-12);
  EXPECT_EQ(rows[0].vector, (std::vector<wp>{1.0, 0.0}));
  EXPECT_DOUBLE_EQ(rows[1].value, 1.0);
  EXPECT_NEAR(rows[1].percent, 100.0 / 3.0, 1e-12);
  EXPECT_NEAR(rows[1].total, 100.0, 1e-12);
  EXPECT_EQ(rows[1].vector, (std::vector<wp>{0.0, 1.0}));
}

TEST(EigenAnalysis, RankOneMatrixAndScale) {
  // [[4, 2], [2, 1]]: eigenvalues 5 and 0, first vector (2, 1)/sqrt(5).
  EigenRun one, three;
  run(one, {4.0, 2.0, 1.0}, 2);
  run(three, {4.0, 2.0, 1.0}, 2, 3.0);
  const auto a = rows_of(*one.table(), 2);
  const auto b = rows_of(*three.table(), 2);
  EXPECT_NEAR(a[0].value, 5.0, 1e-14);
  EXPECT_NEAR(a[0].percent, 100.0, 1e-12);
  EXPECT_NEAR(a[0].total, 100.0, 1e-12);
  EXPECT_NEAR(a[0].vector[0], 2.0 / std::sqrt(5.0), 1e-14);
  EXPECT_NEAR(a[0].vector[1], 1.0 / std::sqrt(5.0), 1e-14);
  EXPECT_NEAR(a[1].value, 0.0, 1e-14);
  // A value in [-NEGLIGIBLE, 0) should have been set to zero, so rounding may leave 0, a small
  // positive number or something below the bound.
  EXPECT_FALSE(a[1].value < 0.0 && a[1].value >= -NEGLIGIBLE) << a[1].value;
  // The scale multiplies the eigenvalues only.
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_NEAR(b[j].value, 3.0 * a[j].value, 1e-13);
    EXPECT_NEAR(b[j].percent, a[j].percent, 1e-10);
    EXPECT_NEAR(b[j].total, a[j].total, 1e-10);
    if (j == 0) {
      for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(b[j].vector[k], a[j].vector[k], 1e-14);
    }
  }
}

TEST(EigenAnalysis, NegligibleNegativeEigenvaluesBecomeZero) {
  struct Case {
    wp small;
    wp shown;
  };
  const Case cases[] = {{-1e-17, 0.0}, {-NEGLIGIBLE, 0.0}, {-1e-15, -1e-15}, {1e-17, 1e-17}};
  for (const Case& c : cases) {
    EigenRun r;
    // The matrix is diag(1, small). Eigenvalues descend, so the small one is in the second row,
    // index 1.
    run(r, {1.0, 0.0, c.small}, 2);
    EXPECT_EQ(rows_of(*r.table(), 2)[1].value, c.shown) << c.small;
  }
}

TEST(EigenAnalysis, EigenvalueFormatSwitchesAbove999) {
  struct Case {
    wp largest;
    const char* fmt;
  };
  // The pair brackets the limit: 999.0 keeps four decimals and 999.5 drops to one. Only the
  // eigenvalue column switches.
  for (const Case& c : {Case{999.0, "F10.4"}, Case{999.5, "F10.1"}}) {
    EigenRun r;
    run(r, {1.0, 0.0, c.largest}, 2);
    const OUTPUT_TABLE* t = r.table();
    EXPECT_EQ(*t->cinfo.column(1).fmt, c.fmt);
    for (i8 col = 2; col <= 5; ++col) EXPECT_EQ(*t->cinfo.column(col).fmt, "F10.4");
  }
}

TEST(EigenAnalysis, OrdersBelowTwoRegisterNothing) {
  // Too small an order is passed over silently: neither a table nor a message.
  for (i8 n : {0, 1}) {
    EigenRun r;
    run(r, {5.0}, n);
    EXPECT_EQ(r.store.ntables, 0);
    EXPECT_EQ(r.eh.n_messages, 0);
  }
}

TEST(EigenAnalysis, ZeroTraceLeavesPercentagesMissing) {
  // A zero scale, and a matrix with a zero diagonal but eigenvalues +-1.
  struct Case {
    std::vector<wp> packed;
    wp scale;
    wp largest;
  };
  for (const Case& c : {Case{{2.0, 1.0, 3.0}, 0.0, 0.0}, Case{{0.0, 1.0, 0.0}, 1.0, 1.0}}) {
    EigenRun r;
    run(r, c.packed, 2, c.scale);
    const auto rows = rows_of(*r.table(), 2);
    EXPECT_NEAR(rows[0].value, c.largest, 1e-15);
    for (const auto& row : rows) {
      // The shares would divide by a trace of 0, so the missing marker is expected exactly,
      // without a tolerance.
      EXPECT_EQ(row.percent, MISSING_VALUE);
      EXPECT_EQ(row.total, MISSING_VALUE);
    }
  }
}

// Random symmetric matrices of orders 2 to 60: every row is an eigenpair of
// the scaled matrix, the vectors are orthonormal and signed by the rule, the
// eigenvalues descend and agree with LAPACK's QR solver, and the shares add up.
TEST(EigenAnalysis, RandomMatricesAreDecomposed) {
  // The seed fixes the generator's sequence, but normal_distribution may differ between standard
  // libraries, so the checks below rest on properties and not on particular values.
  std::mt19937_64 gen(20261216);
  std::normal_distribution<wp> normal;
  for (i8 n : {2, 3, 5, 8, 17, 33, 60}) {
    for (int kind = 0; kind < 3; ++kind) {  // definite, indefinite, rank-deficient
      std::vector<wp> m(static_cast<std::size_t>(n * n), 0.0);
      // The deficient kind has n - rank zero eigenvalues: order 8 has rank 2 and six zeros. The
      // maximum keeps the rank at 1 for order 2, where n / 3 is 0.
      const i8 rank = kind == 2 ? std::max<i8>(1, n / 3) : n;
      if (kind == 1) {
        for (i8 i = 0; i < n; ++i)
          for (i8 j = 0; j <= i; ++j) m[j * n + i] = m[i * n + j] = normal(gen);
      } else {
        std::vector<wp> b(static_cast<std::size_t>(n * rank));
        for (wp& x : b) x = normal(gen);
        for (i8 i = 0; i < n; ++i)
          for (i8 j = 0; j < n; ++j) {
            // Kind 0 adds the identity to B B', which keeps the eigenvalues at 1 or more apart
            // from rounding. Kind 2 leaves it out and stays singular.
            wp s = kind == 0 && i == j ? 1.0 : 0.0;
            for (i8 l = 0; l < rank; ++l) s += b[l * n + i] * b[l * n + j];
            m[j * n + i] = s;
          }
      }
      const wp scale = 0.5;
      EigenRun r;
      run(r, pack(m, n), n, scale);
      ASSERT_EQ(r.eh.n_messages, 0);
      const OUTPUT_TABLE* t = r.table();
      ASSERT_NE(t, nullptr);
      const auto rows = rows_of(*t, n);
      ASSERT_EQ(static_cast<i8>(rows.size()), n);

      // Independent eigenvalues of the scaled matrix.
      std::vector<wp> scaled(m);
      for (wp& x : scaled) x *= scale;
      // The solver overwrites its matrix, so it gets a copy; scaled is still needed for the trace
      // and the products A v. A workspace of 6n exceeds the 3n - 1 that dsyev requires.
      std::vector<wp> qr(scaled), lambda(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(6 * n));
      const int nn = static_cast<int>(n), lwork = static_cast<int>(6 * n);
      int info = 0;
      dsyev_("N", "L", &nn, qr.data(), &nn, lambda.data(), work.data(), &lwork, &info, 1, 1);
      ASSERT_EQ(info, 0);
      wp big = 0.0, trace = 0.0;
      for (i8 i = 0; i < n; ++i) {
        // The largest magnitude among the eigenvalues makes the tolerances below relative to the
        // size of the matrix.
        big = std::max(big, std::abs(lambda[i]));
        trace += scaled[i * n + i];
      }

      for (i8 j = 0; j < n; ++j) {
        const EigenRow& row = rows[static_cast<std::size_t>(j)];
        // LAPACK returns ascending eigenvalues and the table descends, so row j pairs with n - 1 -
        // j: for n = 5, row 0 with lambda[4].
        EXPECT_NEAR(row.value, lambda[static_cast<std::size_t>(n - 1 - j)], 1e-10 * big);
        if (j > 0) {
          EXPECT_LE(row.value, rows[static_cast<std::size_t>(j - 1)].value);
        }
        const auto& v = row.vector;
        for (i8 i = 0; i < n; ++i) {
          wp av = 0.0;
          for (i8 l = 0; l < n; ++l) av += scaled[l * n + i] * v[l];
          ASSERT_NEAR(av, row.value * v[i], 1e-10 * big) << "n " << n << " kind " << kind;
        }
        // Stopping at k = j tests each pair of vectors once, and the unit length at k = j.
        for (i8 k = 0; k <= j; ++k) {
          wp dot = 0.0;
          for (i8 i = 0; i < n; ++i) dot += v[i] * rows[static_cast<std::size_t>(k)].vector[i];
          EXPECT_NEAR(dot, k == j ? 1.0 : 0.0, 1e-10);
        }
        // The first component must be positive unless it is negligible; then the component largest
        // in magnitude decides, the earliest on a tie. For (0, 1) that is index 1.
        std::size_t lead = 0;
        if (std::abs(v[0]) <= NEGLIGIBLE) {
          for (std::size_t i = 1; i < v.size(); ++i)
            if (std::abs(v[i]) > std::abs(v[lead])) lead = i;
        }
        EXPECT_GT(v[lead], 0.0);
        // Multiplies the share back by the trace: value 2 with trace 3 gives 66.67 * 3 / 100 = 2.
        // An indefinite matrix can have a trace near zero and huge shares, which a direct
        // comparison would not tolerate.
        EXPECT_NEAR(row.percent * trace / 100.0, row.value, 1e-10 * big);
      }
      EXPECT_NEAR(rows.back().total * trace / 100.0, trace, 1e-10 * big * n);
      // For the same reason the plain 100 % check leaves out the indefinite kind.
      if (kind != 1) {
        EXPECT_NEAR(rows.back().total, 100.0, 1e-9);
      }
    }
  }
}

TEST(EigenAnalysis, AllocationFailuresAreReportedWithTheirSizes) {
  const i8 n = 6;
  std::vector<wp> m(static_cast<std::size_t>(n * n), 0.0);
  for (i8 i = 0; i < n; ++i) m[i * n + i] = 1.0 + static_cast<wp>(i);
  // The solver's own workspace sizes.
  const int nn = static_cast<int>(n), minus_one = -1;
  wp lwork = 0.0;
  int liwork = 0, info = 0;
  std::vector<wp> scratch(m), w(static_cast<std::size_t>(n));
  // Lengths of -1 make this a workspace query: nothing is decomposed, and the wanted sizes come
  // back in the first elements of the work arrays, here the scalars lwork and liwork. The size
  // depends on "V", since vectors need more room.
  dsyevd_("V", "U", &nn, scratch.data(), &nn, w.data(), &lwork, &minus_one, &liwork, &minus_one, &info, 1, 1);
  // One size serves both workspaces, the largest of the three. For n = 6 LAPACK asks for at least
  // 1 + 6n + 2n^2 = 109 reals and 3 + 5n = 33 integers, so the real count outweighs the 7.
  const i8 workspace = std::max<i8>(std::max(7, static_cast<int>(lwork)), liwork);

  // The three work arrays come first, then the solver's two workspaces.
  const i8 expected[] = {n * n, n * n, n * n, workspace, workspace};
  for (i8 nth = 1; nth <= 5; ++nth) {
    EigenRun r;
    { MIV_ROUTINE(r.eh, "TEST"); }  // the name stack takes its room first
    // Set only after the name stack has its room, or the count would be off by one against
    // expected.
    inject_allocation_failure(nth);
    run(r, pack(m, n), n);
    inject_allocation_failure(0);
    EXPECT_EQ(r.store.ntables, 0) << nth;
    // Has to stop the test on failure, because message(1) is read next.
    ASSERT_EQ(r.eh.n_messages, 1) << nth;
    EXPECT_EQ(r.eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(r.eh.message(1).iv, expected[nth - 1]) << nth;
    EXPECT_TRUE(r.eh.terminate);
  }
}

}  // namespace
}  // namespace miv
