// G matrices supplied as inverses: the sparse pass and its outcomes, dense
// inverses and their log|G|, each against a dense LAPACK log-determinant of
// the inverse (or the closed form of the common-correlation approximation).
#include "relmat/user_matrices/g_inverse_entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../matrix_file_fixture.hpp"
#include "../random_symmetric.hpp"
#include "relmat/user_matrices/dense_g_inverse.hpp"

namespace miv {
namespace {

using relmat_test::MATRIX_FILES;
using testref::Dense;

struct TRIPLET {
  i8 r, c;
  wp v;
};

// Writes one "row column value" line per triplet in the order given, so a test can pass a badly
// ordered list on purpose. %.17g carries enough digits for a double to read back unchanged.
std::string sparse_text(const std::vector<TRIPLET>& t, const std::string& header = "") {
  std::string s = header;
  char line[100];
  for (const TRIPLET& e : t) {
    std::snprintf(line, sizeof line, "%lld %lld %.17g\n", static_cast<long long>(e.r), static_cast<long long>(e.c), e.v);
    s += line;
  }
  return s;
}

// Minus ln|det| of the symmetric matrix the triplets describe.
wp minus_log_det(const std::vector<TRIPLET>& t, i8 n) {
  Dense d(n);
  for (const TRIPLET& e : t) d(e.r, e.c) = d(e.c, e.r) = e.v;
  // The list holds the inverse of G while an entry records log|G|, hence the sign: for {{1, 1, 2},
  // {2, 2, -3}} the determinant is -6 and the result is -ln 6, about -1.79.
  return -testref::log_abs_det(d);
}

// The routine under test reports partly through the options it is given, so run() returns them for
// tests to see a changed group count. fresh() comes from the base fixture and does not reset
// entry; after a second run in one test, storage_unknown therefore means that the routine itself
// dropped the earlier result.
class AlreadyInverse : public MATRIX_FILES {
 protected:
  USER_DATASET_STORE datasets;
  AINV_MTX entry;

  G_MATRIX_OPTIONS options(const std::string& file) {
    G_MATRIX_OPTIONS o;
    o.name = file;
    o.message_type = ETYPE_CONTINUATION;
    return o;
  }
  // A sparse G-inverse file read through the request's already-inverse path.
  G_MATRIX_OPTIONS run(const std::vector<TRIPLET>& t, const std::string& header = "", wp ldet = 0.0,
                       i8 group = 0, i8 nullsing = 0) {
    G_MATRIX_OPTIONS o = options(text("g.giv", sparse_text(t, header)));
    o.ldet = ldet;
    o.group = group;
    o.nullsing = nullsing;
    L_GETGIV_ALREADY_INVERSE(eh, o, datasets, entry);
    return o;
  }
  // k counts from 1 whatever lower bound the array has, as in value() below.
  i8 index(i8 k) const { return entry.LAINV(entry.LAINV.lbound() + k - 1); }
  wp value(i8 k) const { return entry.AINV(entry.AINV.lbound() + k - 1); }
};

TEST_F(AlreadyInverse, WellFormedSparseInverseIsRegisteredWithItsIndex) {
  const std::vector<TRIPLET> t = {{1, 1, 2}, {2, 1, -0.5}, {2, 2, 2}, {3, 3, 1}};
  const G_MATRIX_OPTIONS o = run(t);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(entry.storage, storage_sparse);
  EXPECT_EQ(entry.nrow, 3);
  EXPECT_EQ(entry.nnz, 4);
  // The index is nrow + nnz = 3 + 4 long. First comes, for each row, the number of cells stored
  // before it (0, 1, 3), then the column of each cell in file order (1, 1, 2, 3).
  const std::vector<i8> expected = {0, 1, 3, 1, 1, 2, 3};
  ASSERT_EQ(entry.LAINV.size(), 7);
  for (i8 k = 1; k <= 7; ++k) EXPECT_EQ(index(k), expected[static_cast<std::size_t>(k - 1)]) << k;
  EXPECT_NEAR(entry.logdet, minus_log_det(t, 3), 1e-12);
  EXPECT_TRUE(has("inverse G structure of 3 rows having 4 non zero cells read from " + o.name));
}

TEST_F(AlreadyInverse, MalformedListsNameTheEntryAndLocation) {
  struct CASE {
    std::vector<TRIPLET> t;
    std::string message;
    i8 location;
  };
  // A list must run row by row, columns rising, each row closed by its diagonal. The cases break
  // this in turn: row 2 skipped with an off-diagonal next, row 2 skipped with a diagonal next, a
  // return to row 2 after its diagonal, and column 1 given twice. The last list ends before row 3
  // has its diagonal, which shows up at the end of the data, so that message speaks of rows and
  // not of an entry.
  const std::vector<CASE> cases = {
      {{{1, 1, 2}, {3, 1, 0.1}}, "sparse format of matrix looks incorrect for the 2nd entry", 2},
      {{{1, 1, 2}, {3, 3, 1}}, "sparse format of matrix looks incorrect for the 2nd entry", 2},
      {{{1, 1, 2}, {2, 2, 1}, {2, 1, 0.3}}, "sparse format of matrix looks incorrect for the 3rd entry", 1},
      {{{1, 1, 2}, {2, 1, 0.3}, {2, 1, 0.2}, {2, 2, 1}}, "sparse format of matrix looks incorrect for the 3rd entry", 3},
      {{{1, 1, 2}, {2, 2, 1}, {3, 1, 0.5}}, "issue after reading 3 rows", 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.message);
    fresh();
    run(c.t);
    EXPECT_TRUE(eh.terminate);
    EXPECT_TRUE(has(c.message, ETYPE_ERROR)) << messages();
    EXPECT_EQ(eh.message(eh.n_messages).location, c.location);
    EXPECT_EQ(entry.storage, storage_unknown);
  }
}

TEST_F(AlreadyInverse, DiagonalAndDenseOutcomes) {
  // Each diagonal of the inverse is e^-1, so log|G| = -3 * ln(e^-1) = 3. For a diagonal matrix the
  // calculated value wins over the supplied 5.0.
  const wp d = std::exp(-1.0);
  run({{1, 1, d}, {2, 2, d}, {3, 3, d}}, "", 5.0);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(entry.storage, storage_diagonal);
  EXPECT_NEAR(entry.logdet, 3.0, 1e-14);
  EXPECT_TRUE(has("supplied Log|GRM| (5.00) replaced by calculated value 3.00"));
  EXPECT_TRUE(has("diagonal matrix of 3 rows read from " + path("g.giv"), ETYPE_NOTE));
  EXPECT_TRUE(has("values 0.36788, 0.36788, 0.36788", ETYPE_CONTINUATION)) << messages();

  // One negative diagonal: the sparse outcome.
  fresh();
  const std::vector<TRIPLET> neg = {{1, 1, 2}, {2, 2, -3}};
  run(neg, "", 0.0, 1);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(entry.storage, storage_sparse);
  EXPECT_NEAR(entry.logdet, minus_log_det(neg, 2), 1e-12);
  EXPECT_TRUE(has("sparse input: negative diagonal elements range from -0.300E+01 to -0.300E+01"));

  // Every element of an order-3 inverse: dense.
  fresh();
  // An order-3 triangle has 3 * 4 / 2 = 6 cells and the list gives each of them, so the entry is
  // stored dense although the file is in sparse form. The determinant is 21.25, which makes log|G|
  // about -3.06.
  const std::vector<TRIPLET> all = {{1, 1, 4}, {2, 1, 1}, {2, 2, 3}, {3, 1, 0.5}, {3, 2, 0.25}, {3, 3, 2}};
  const G_MATRIX_OPTIONS o = run(all);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(entry.storage, storage_dense);
  EXPECT_NEAR(entry.logdet, minus_log_det(all, 3), 1e-12);
  EXPECT_TRUE(has("the matrix read from " + o.name + " was in a format designed for a SPARSE inverse but is "
                  "evidently DENSE", ETYPE_NOTE));
}

TEST_F(AlreadyInverse, ZeroTinyAndNegativeDiagonals) {
  // Rows 2 and 3 both have a zero diagonal, but row 3 also has 0.5 in column 1. Both count as zero
  // diagonals either way; nullsing decides whether they are taken as null rows, which raises group
  // to 2, or as Lagrangian rows, which leaves it at 0. Unlike in the diagonal outcome above, the
  // supplied 1.5 is kept as the log-determinant.
  const std::vector<TRIPLET> zeros = {{1, 1, 2}, {2, 2, 0}, {3, 1, 0.5}, {3, 3, 0}, {4, 4, 1}};
  for (const i8 nullsing : {i8{1}, i8{0}}) {
    fresh();
    const G_MATRIX_OPTIONS o = run(zeros, "", 1.5, 0, nullsing);
    ASSERT_FALSE(eh.terminate) << messages();
    EXPECT_EQ(count_containing("zero diagonal in row "), 2);
    EXPECT_TRUE(has("singularity check criterion value is 0.100E-09"));
    EXPECT_EQ(o.group, nullsing == 1 ? 2 : 0);
    EXPECT_EQ(has("2 zero diagonals in inverse assumed to be NULL rows (rows with no corresponding data)"),
              nullsing == 1);
    EXPECT_EQ(has("2 zero diagonals in inverse assumed to include Lagrangian rows"), nullsing == 0);
    EXPECT_EQ(entry.logdet, 1.5);
    EXPECT_EQ(entry.aux_int, o.group);
  }

  // 150 negative diagonals: 100 lines and the range.
  fresh();
  std::vector<TRIPLET> many;
  // The values run from -1 down to -150. The listing stops after 100 rows, yet the range must
  // still reach -150, so the scan has to go on past the last listed row.
  for (i8 k = 1; k <= 150; ++k) many.push_back({k, k, -static_cast<wp>(k)});
  run(many, "", 2.0);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(count_containing("negative diagonal in row "), 100);
  EXPECT_TRUE(has("sparse input: negative diagonal elements range from -0.150E+03 to -0.100E+01"));
}

TEST_F(AlreadyInverse, LogDeterminantFromFileOrFactorisation) {
  // A header value is taken as it stands: this indefinite inverse is never
  // factorised.
  const std::vector<TRIPLET> indefinite = {{1, 1, 1}, {2, 1, 3}, {2, 2, 1}, {3, 3, 1}};
  run(indefinite, " !LDET 12.5\n");
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(entry.logdet, 12.5);
  EXPECT_EQ(count_containing("negative pivots"), 0);

  // Three singular pivots (zero rows): groups set from them, or refused
  // beyond the declared groups.
  const std::vector<TRIPLET> singular = {{1, 1, 1}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 1, 0.5}, {5, 5, 1}};
  fresh();
  G_MATRIX_OPTIONS o = run(singular);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(o.group, 3);
  EXPECT_EQ(entry.aux_int, 3);
  EXPECT_TRUE(has("Because of singularities in GIV matrix the number of fixed degrees of freedom incorporated into "
                  "it has been set to 3", ETYPE_NOTE));
  EXPECT_NEAR(entry.logdet, -std::log(1.0 - 0.25), 1e-12);  // the non-singular rows 1 and 5
  fresh();
  // Two declared groups cannot account for three singular pivots, so the matrix is refused. The
  // entry still held the sparse result of the run before, and the refusal has to clear it.
  run(singular, "", 0.0, 2);
  EXPECT_TRUE(eh.terminate);
  EXPECT_TRUE(has("GIV matrix not positive definite, it has 3 singular pivots and 0 negative pivots", ETYPE_ERROR));
  EXPECT_EQ(entry.storage, storage_unknown);
}

TEST_F(AlreadyInverse, CommonCorrelationApproximationWhenTheFactorisationGivesZero) {
  // [[1,1],[1,2]] has determinant 1, so the factorisation's log-determinant
  // is exactly 0; a zero fourth diagonal fails the Cholesky attempt and is a
  // singular pivot left out of L0.  (A tiny positive one would pass the
  // Cholesky attempt and count in the log-determinant.)
  const std::vector<TRIPLET> t = {{1, 1, 1}, {2, 1, 1}, {2, 2, 2}, {3, 3, 1}, {4, 4, 0}};
  const G_MATRIX_OPTIONS o = run(t);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_TRUE(has("zero diagonal in row 4", ETYPE_CONTINUATION)) << messages();
  EXPECT_EQ(o.group, 1);
  // A is the sum of the stored triangle (1 + 1 + 2 + 1 + 0) and D the sum of its diagonal. A - D =
  // 1 is doubled for symmetry and spread over the n(n - 1) = 12 off-diagonal positions, giving a =
  // 1/6; with mean diagonal b = 1 the correlation r is 1/6. Then L = ln 2 + ln 1.5 + 3 ln(5/6),
  // about 0.552.
  const wp n = 4, A = 5, D = 4;
  const wp a = 2 * (A - D) / (n - 1) / n, b = D / n, r = a / b;
  const wp L = std::log(2.0) + std::log(std::abs(1 + (n - 1) * r)) + (n - 1) * std::log(std::abs(1 - r));
  EXPECT_NEAR(entry.logdet, -L, 1e-12);

  // No finite approximation (the diagonals sum to 0): left for the fit.
  fresh();
  // Both 2x2 blocks have determinant 1, so the factorisation again gives 0. The diagonals 1 + 2 -
  // 1 - 2 cancel, the mean diagonal is 0 and r would divide by it. The second block brings two
  // negative pivots, matched by the group count of 2.
  run({{1, 1, 1}, {2, 1, 1}, {2, 2, 2}, {3, 3, -1}, {4, 3, -1}, {4, 4, -2}}, "", 0.0, 2);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(entry.logdet, MISSING_VALUE);
}

TEST_F(AlreadyInverse, HandsBackWhatItDoesNotRead) {
  // x.grm exists but the x.giv asked for does not. The routine raises no error; it sets invert and
  // leaves the entry unfilled, so the caller can tell that the matrix still has to be inverted.
  std::filesystem::create_directories(dir / "data");
  text("data/x.grm", "1 1 2\n");
  G_MATRIX_OPTIONS o = options(path("data/x.giv"));
  L_GETGIV_ALREADY_INVERSE(eh, o, datasets, entry);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_TRUE(o.invert);
  EXPECT_EQ(entry.storage, storage_unknown);

  // Dense text named giv: the sparse path leaves kind -1, the dense path reads it.
  fresh();
  o = options(text("d.giv", "4\n1 3\n0.5 0.25 2\n"));
  L_GETGIV_ALREADY_INVERSE(eh, o, datasets, entry);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(o.dense, -1);
  EXPECT_EQ(entry.storage, storage_dense);
  EXPECT_NEAR(entry.logdet, minus_log_det({{1, 1, 4}, {2, 1, 1}, {2, 2, 3}, {3, 1, 0.5}, {3, 2, 0.25}, {3, 3, 2}}, 3),
              1e-12);
}

TEST_F(AlreadyInverse, DatasetColumnThatIsNoTriangleIsRefused) {
  // A packed triangle of order n has n(n + 1) / 2 values: 3 for order 2 and 6 for order 3. Five
  // values fit no order.
  const std::vector<wp> col = {1, 2, 3, 4, 5};
  datasets.UDST_ADD(eh, R"({"name":"d","number_of_observations":5,"variables":[{"name":"giv"}]})", col.data(), 5, 1);
  G_MATRIX_OPTIONS o = options("giv");
  o.from_file = false;
  o.dataset = 1;
  o.variable = 1;
  o.dense = 1;
  L_GETGIV_ALREADY_INVERSE(eh, o, datasets, entry);
  EXPECT_TRUE(eh.terminate);
  EXPECT_TRUE(has("was not expecting a diagonal matrix for giv", ETYPE_ERROR));
}

// ---------------------------------------------------------------------------
// Dense inverses

class DenseInverse : public MATRIX_FILES {
 protected:
  AINV_MTX entry;
  G_MATRIX_OPTIONS o;
  void SetUp() override {
    MATRIX_FILES::SetUp();
    o.name = "g.dgiv";
    o.message_type = ETYPE_CONTINUATION;
  }
  // log_det goes in as the supplied value and comes back as the one used, so a test that calls
  // this twice has to set it again when it wants another starting value.
  void create(const Dense& g, wp& log_det) {
    fvector<wp> v(testref::pack(g));
    L_GETGIV_CREATE_INVERSE_DENSE(eh, o, entry, g.n, log_det, v);
  }
};

TEST_F(DenseInverse, LogDeterminantWhenNotSupplied) {
  const Dense g = testref::random_symmetric(10, 10, 0, 1.0, 2, 4);
  wp expected = 0.0;
  // Serves two purposes: an order of 10 shows that g could be inverted, and the call fills
  // expected with ln|g|, needed below.
  ASSERT_EQ(testref::spd_inverse(g, &expected).n, 10);
  wp log_det = 0.0;
  create(g, log_det);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_NEAR(log_det, -expected, 1e-10);
  EXPECT_EQ(entry.logdet, log_det);
  EXPECT_EQ(entry.nrow, 10);
  // A triangle of order 10 has 55 cells, so offset 54 is the last one, element (10, 10). It must
  // equal the input exactly, as the inverse is stored and not recomputed.
  EXPECT_EQ(entry.AINV(entry.AINV.lbound() + 54), g(10, 10));
  EXPECT_TRUE(has("inverse G structure of 10 rows obtained from g.dgiv"));

  // A supplied value stands, even for an indefinite inverse, after its checks.
  fresh();
  const Dense h = testref::random_symmetric(6, 6, 2, 0.5, 2, 8);
  log_det = 12.5;
  create(h, log_det);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(entry.logdet, 12.5);
  // The same inverse must be factorised: refused.
  fresh();
  // MISSING_VALUE asks for the calculation, whereas 12.5 above avoided it; the factorisation then
  // meets the indefinite matrix and fails.
  log_det = MISSING_VALUE;
  create(h, log_det);
  EXPECT_TRUE(eh.terminate);
  EXPECT_TRUE(has("the GRM matrix is not positive definite", ETYPE_ERROR));
  EXPECT_EQ(entry.storage, storage_unknown);
}

TEST_F(DenseInverse, LargeOrderNeedsTheLdetOption) {
  Dense g(2000);
  for (i8 k = 1; k <= 2000; ++k) g(k, k) = 2.0;
  // Each diagonal 2 exceeds the sum of its neighbours, at most 1, so the matrix is positive
  // definite and the forced calculation can succeed. A log_det of 0 led to a calculation at order
  // 10 above, but at this order it yields a note and stays 0.
  for (i8 k = 2; k <= 2000; ++k) g(k, k - 1) = g(k - 1, k) = 0.5;
  wp log_det = 0.0;
  create(g, log_det);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_TRUE(has("specify the LDET option to set or force the calculation of log|G|", ETYPE_NOTE));
  EXPECT_EQ(entry.logdet, 0.0);
  fresh();
  o.ldet = MISSING_VALUE;  // "NoValueSupplied"
  create(g, log_det);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_NEAR(entry.logdet, testref::log_abs_det(g) * -1.0, 1e-8);
}

TEST_F(DenseInverse, DiagonalFaultsAndStatistics) {
  Dense g(5);
  const wp diag[] = {2, 0, -1, -0.5, 3};
  for (i8 k = 1; k <= 5; ++k) g(k, k) = diag[k - 1];
  for (const i8 mode : {G_SINGULARITY_NONE, G_SINGULARITY_PSD}) {
    fresh();
    o.singularity_mode = mode;
    // A non-zero log_det counts as supplied, so this matrix with zero and negative diagonals is
    // not factorised and the diagonal message can be tested by itself.
    wp log_det = 1.0;
    create(g, log_det);
    EXPECT_EQ(has("1 zero and 2 negative diagonal elements have been detected in this inverse"),
              mode == G_SINGULARITY_NONE);
  }
  // Diagonal 1 ... 100 (mean 50.5): the statistics line; a constant diagonal none.
  for (const bool constant : {false, true}) {
    fresh();
    Dense h(100);
    for (i8 k = 1; k <= 100; ++k) h(k, k) = constant ? 3.0 : static_cast<wp>(k);
    wp log_det = 1.0;
    create(h, log_det);
    EXPECT_EQ(count_containing("Min Mean Max of diag(inverse(g.dgiv)) is "), constant ? 0 : 1);
  }
}

}  // namespace
}  // namespace miv
