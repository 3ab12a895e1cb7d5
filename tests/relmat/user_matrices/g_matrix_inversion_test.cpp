// Inverting user-supplied G matrices read from files: the three routes
// against dense LAPACK inverses (or, for singular matrices, G G- G = G),
// the !ADD step, malformed triplets, the report on singular and indefinite
// matrices and the inverse written in place of a missing G-inverse file.
#include "relmat/user_matrices/g_matrix_inversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../matrix_file_fixture.hpp"
#include "../random_symmetric.hpp"
#include "relmat/user_matrices/matrix_readers.hpp"

namespace miv {
namespace {

using relmat_test::MATRIX_FILES;
using testref::Dense;

Dense identity_dense(i8 n) {
  Dense d(n);
  for (i8 k = 1; k <= n; ++k) d(k, k) = 1.0;
  return d;
}

// The product is formed in single precision and only then widened, so add 5 gives the float
// nearest 0.000005, which differs from the double 0.000005 after about seven digits. The
// EXPECT_DOUBLE_EQ checks on shifted diagonals would fail if this were computed in double.
wp sp_product(i8 add) { return static_cast<wp>(static_cast<sp>(add) * 0.000001f); }

// The leading n x n block of a dense entry.
Dense leading(const AINV_MTX& e, i8 n) {
  Dense d(n);
  // AINV holds the lower triangle packed by rows, so (r, c) lies r(r-1)/2 + c - 1 places after
  // lbound(); (3, 2), for example, is at offset 3 + 1 = 4. Rows that an inversion adds below row n
  // come later in the packing, which is why the leading block can be read without regard to the
  // full order.
  for (i8 r = 1; r <= n; ++r)
    for (i8 c = 1; c <= r; ++c) d(r, c) = d(c, r) = e.AINV(e.AINV.lbound() + r * (r - 1) / 2 + c - 1);
  return d;
}

// Each test writes its G to a file and passes only the name in the options, so datasets stays
// empty. Tests that invert more than once call fresh() and build new options between runs, while
// entry is the same object throughout.
class GetgivInvert : public MATRIX_FILES {
 protected:
  USER_DATASET_STORE datasets;
  AINV_MTX entry;

  // A G file in double-precision binary (exact values).
  std::string grm(const std::string& name, const Dense& g) {
    return binary<double>(name, testref::pack(g), static_cast<int>(g.n), 0);
  }
  G_MATRIX_OPTIONS options(const std::string& file) {
    G_MATRIX_OPTIONS o;
    o.name = file;
    o.message_type = ETYPE_CONTINUATION;  // after the entry's first note
    return o;
  }
  // These tests fill the options directly, so add and its amount must be set together here. The
  // pair of !ADD and !NONULL is expressed as nullsing = -1.
  void add_option(G_MATRIX_OPTIONS& o, i8 add, bool nonull) {
    o.add = add;
    o.add_amount = sp_product(add);
    if (nonull) o.nullsing = -1;
  }
  i8 count_lines(const std::string& text) const { return count_containing(text); }
};

TEST_F(GetgivInvert, PositiveDefiniteMatrixTakesTheDefaultRouteAndIsSavedOnce) {
  const Dense g = testref::random_symmetric(30, 30, 0, 2.0, 3, 11);
  wp log_det = 0.0;
  const Dense reference = testref::spd_inverse(g, &log_det);
  ASSERT_EQ(reference.n, 30);
  G_MATRIX_OPTIONS o = options(grm("pd.dgrm", g));
  // With savegiv 4 the inverse goes to a file named after the G file with the extension dgiv, here
  // pd.dgiv; the tests that use 2 look for giv instead.
  o.savegiv = 4;
  L_GETGIV_INVERT(eh, o, datasets, entry);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(entry.storage, storage_dense);
  EXPECT_EQ(entry.nrow, 30);
  // The call also writes to the options: dense comes back as the order of the matrix.
  EXPECT_EQ(o.dense, 30);
  EXPECT_LT(testref::max_abs_diff(leading(entry, 30), reference), 1e-10 * testref::max_abs(reference));
  EXPECT_NEAR(entry.logdet, log_det, 1e-10 * std::abs(log_det));
  EXPECT_TRUE(has("GRM 1: Inversion ----------------------------", ETYPE_NOTE));
  EXPECT_TRUE(has("inverse G structure of 30 rows obtained by inverting matrix read from " + o.name));
  EXPECT_EQ(count_lines("G Inverse written to " + path("pd.dgiv")), 1);
  EXPECT_EQ(count_lines("singularities and"), 0);
  // The saved inverse reads back as written.
  GIV_MATRIX_READ back;
  i8 kind = 0, groups = 0;
  bool alt = false;
  L_GETGIV_READ_DENSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, path("pd.dgiv"), back);
  ASSERT_EQ(back.n, 30);
  // A triangle of order 30 has 30 * 31 / 2 = 465 elements. values counts from 1, so its last
  // element 465 matches offset 464 from lbound(). Exact equality is wanted because a binary double
  // file loses no digits.
  EXPECT_EQ(back.values(465), entry.AINV(entry.AINV.lbound() + 464));
  EXPECT_EQ(back.log_det, entry.logdet);
}

TEST_F(GetgivInvert, PsdAndPrecisionTakeTheSingularGRouteEvenWhenPositiveDefinite) {
  const Dense g = testref::random_symmetric(12, 12, 0, 1.0, 2, 5);
  const Dense reference = testref::spd_inverse(g);
  // Either setting is enough by itself to leave the default route: the psd mode in the first pass,
  // a criterion of 0.0001 in the second.
  for (const int which : {0, 1}) {
    SCOPED_TRACE(which);
    fresh();
    G_MATRIX_OPTIONS o = options(grm("s.dgrm", g));
    if (which == 0) o.singularity_mode = G_SINGULARITY_PSD;
    else o.criterion = 0.0001;  // precision 2
    L_GETGIV_INVERT(eh, o, datasets, entry);
    ASSERT_FALSE(eh.terminate) << messages();
    EXPECT_TRUE(has("the GRM is being inverted using a 'Singular G' routine which accommodates  zero rows and "
                    "singularities by adding Lagrangian rows to the inverse"));
    // This G has full rank, so no Lagrangian rows are added and the order stays 12.
    EXPECT_EQ(entry.nrow, 12);
    EXPECT_LT(testref::max_abs_diff(leading(entry, 12), reference), 1e-10 * testref::max_abs(reference));
    EXPECT_EQ(count_lines("inverse G structure of 12 rows"), 1);
  }
}

TEST_F(GetgivInvert, AddStep) {
  // A zero row without !NONULL: counted, left at -1e-37, advice; the
  // Singular G route parks it as an empty row.
  Dense g = identity_dense(3);
  g(2, 2) = 0.0;
  G_MATRIX_OPTIONS o = options(grm("z.dgrm", g));
  add_option(o, 5, false);
  L_GETGIV_INVERT(eh, o, datasets, entry);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_TRUE(has("!ADD 5 has instructed Mivern to add 0.000005 to non-zero diagonal elements hoping to make the "
                  "matrix positive (semi) definite"));
  EXPECT_TRUE(has("1 zero diagonal elements in this matrix", ETYPE_CONTINUATION));
  EXPECT_TRUE(has("specify !NONULL with !ADD i  to add i*0.000001 to all diagonal elements"));
  EXPECT_TRUE(has("includes the 1 empty rows", ETYPE_CONTINUATION));
  // The order is the 3 rows of G plus one for the single empty row.
  EXPECT_EQ(entry.nrow, 4);

  // With !NONULL the zero diagonal receives the amount (Cholesky route).
  fresh();
  // The options are rebuilt rather than reused, since a call may have changed fields such as
  // dense.
  o = options(grm("z.dgrm", g));
  add_option(o, 5, true);
  L_GETGIV_INVERT(eh, o, datasets, entry);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_TRUE(has("!ADD 5  with !NONULL has instructed Mivern to add 0.000005 to all diagonal elements hoping to "
                  "make the matrix  positive (semi) definite"));
  EXPECT_EQ(count_lines("specify !NONULL"), 0);
  EXPECT_EQ(entry.nrow, 3);
  // G is diagonal, so each diagonal element inverts alone. Offset 2 is element (2, 2) in the
  // packing (1,1), (2,1), (2,2); it held 0 and now holds only the added amount, giving about 1 /
  // 0.000005 = 200000. The next check shows that the ordinary diagonals were raised as well.
  EXPECT_DOUBLE_EQ(entry.AINV(entry.AINV.lbound() + 2), 1.0 / sp_product(5));
  EXPECT_DOUBLE_EQ(entry.AINV(entry.AINV.lbound()), 1.0 / (1.0 + sp_product(5)));
  // The raised row still counts as a singularity in the report, yet the inverse is accepted.
  EXPECT_TRUE(has("1 singularities and 0 negative pivots found inverting G matrix of order 3"));
  EXPECT_EQ(count_lines("inverse G structure of 3 rows"), 1);  // accepted

  // A negative diagonal: the advice names the amount that lifts it, in 64 bits.
  struct CASE {
    wp diagonal;
    i8 add;
    std::string advice;
  };
  // In the first case -0.000003 + 0.000002 leaves about -0.000001, still negative. In the second
  // the advised 5000000000 is above 2147483647, the largest signed 32-bit value, so the number has
  // to be worked out in a wider integer.
  for (const CASE& c : {CASE{-0.000003, 2, "use !ADD 2 "}, CASE{-5000.0, 1, "use !ADD 5000000000 "}}) {
    SCOPED_TRACE(c.advice);
    fresh();
    Dense h = identity_dense(2);
    h(2, 2) = c.diagonal;
    o = options(grm("n.dgrm", h));
    add_option(o, c.add, false);
    L_GETGIV_INVERT(eh, o, datasets, entry);
    // Still not positive definite: the job stops after the advice.
    EXPECT_TRUE(eh.terminate);
    EXPECT_TRUE(has("1 negative diagonal elements in this matrix"));
    EXPECT_TRUE(has(c.advice + "to incease all (non-zero) diagonal elements greater making all the negative values "
                               "positive", ETYPE_CONTINUATION)) << messages();
    // The entry is filled even though the job stops. Inverting its (2, 2) element again gives the
    // shifted diagonal, which proves that the amount was added before the inversion.
    EXPECT_DOUBLE_EQ(1.0 / entry.AINV(entry.AINV.lbound() + 2), c.diagonal + sp_product(c.add));
  }
}

TEST_F(GetgivInvert, SparseTripletsInAnyLowerOrder) {
  const Dense g = testref::random_symmetric(5, 5, 0, 1.0, 2, 3);
  std::string body = "1 1 " + std::to_string(g(1, 1)) + "\n";
  char line[80];
  // Rows run from the last to the first, so the file is not in row order. Element (1, 1) is
  // already in body and is skipped, or it would appear twice.
  for (i8 r = 5; r >= 1; --r)
    for (i8 c = 1; c <= r; ++c)
      if (r > 1 || c > 1) {
        // Seventeen significant digits are enough for a double to come back from text unchanged.
        std::snprintf(line, sizeof line, "%lld %lld %.17g\n", static_cast<long long>(r), static_cast<long long>(c), g(r, c));
        body += line;
      }
  G_MATRIX_OPTIONS o = options(text("t.grm", body));
  L_GETGIV_INVERT(eh, o, datasets, entry);
  ASSERT_FALSE(eh.terminate) << messages();
  const Dense reference = testref::spd_inverse(g);
  EXPECT_LT(testref::max_abs_diff(leading(entry, 5), reference), 1e-10 * testref::max_abs(reference));

  fresh();
  // The third triplet has row 1 and column 2, above the diagonal, where only lower-triangle
  // elements are accepted. The error must name that entry by its position.
  o = options(text("u.grm", "1 1 4\n2 2 3\n1 2 0.5\n"));
  L_GETGIV_INVERT(eh, o, datasets, entry);
  EXPECT_TRUE(eh.terminate);
  EXPECT_TRUE(has("sparse format of matrix looks incorrect for the 3rd entry", ETYPE_ERROR));
  EXPECT_EQ(entry.storage, storage_unknown);
}

// G with null rows 2 and 5, and optionally a sixth row that is the sum of
// rows 1 and 3 (a functional singularity).
Dense null_rows_matrix(bool functional) {
  Dense g = testref::random_symmetric(6, 6, 0, 1.0, 2, 21);
  // Rows 2 and 5 are cleared before row 6 is formed, so the sum of rows 1 and 3 is zero in columns
  // 2 and 5 too and the null rows stay null.
  for (i8 k = 1; k <= 6; ++k)
    for (const i8 r : {2, 5}) g(r, k) = g(k, r) = 0.0;
  if (functional) {
    for (i8 k = 1; k <= 6; ++k) g(6, k) = g(k, 6) = g(1, k) + g(3, k);
    // The corner has to add up column 6 of rows 1 and 3, that is g(1,1) + 2 g(3,1) + g(3,3). Only
    // then is row 6 the sum of rows 1 and 3 in its last column as well.
    g(6, 6) = g(1, 6) + g(3, 6);
  }
  return g;
}

TEST_F(GetgivInvert, NullRowsAreAcceptedAsStructural) {
  const Dense g = null_rows_matrix(false);
  G_MATRIX_OPTIONS o = options(grm("null.dgrm", g));
  o.nullsing = 1;
  o.singularity_mode = G_SINGULARITY_ND;
  L_GETGIV_INVERT(eh, o, datasets, entry);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_TRUE(has("this " + o.name + " matrix contains 2 zero rows"));
  EXPECT_TRUE(has("2 singularities and 0 negative pivots found inverting G matrix of order 6"));
  // The rows of the singularities are listed by number, right-aligned in columns seven wide after
  // the first.
  EXPECT_TRUE(has("     2      5", ETYPE_CONTINUATION));
  EXPECT_TRUE(has("since the singularities appear &to be structurally NULL rows, the generalised inverse is "
                  "permitted but"));
  EXPECT_TRUE(has("the singular rows must be associated with NULL columns of the design matrix", ETYPE_CONTINUATION));
  // group comes back as 2, equal to the number of null rows.
  EXPECT_EQ(o.group, 2);
  EXPECT_EQ(count_lines("determinant "), 1);
  EXPECT_EQ(count_lines("inverse G structure of 6 rows"), 1);
  // A singular G has no ordinary inverse to compare with. G Gi G = G is the defining property of a
  // generalised inverse, so the check does not depend on which one the routine picks.
  const Dense gi = leading(entry, 6);
  EXPECT_LT(testref::max_abs_diff(testref::multiply(testref::multiply(g, gi), g), g), 1e-9 * testref::max_abs(g));
}

// The same setting as for the structural null rows, but with row 6 dependent on rows 1 and 3. That
// makes three singularities, rows 2 and 5 and one from the dependence, and the last is not a null
// row, so the permission given to null rows does not apply.
TEST_F(GetgivInvert, FunctionalSingularityIsNotAccepted) {
  G_MATRIX_OPTIONS o = options(grm("f.dgrm", null_rows_matrix(true)));
  o.nullsing = 1;
  o.singularity_mode = G_SINGULARITY_ND;
  o.savegiv = 2;
  L_GETGIV_INVERT(eh, o, datasets, entry);
  // The inverse is not accepted: the job stops.
  EXPECT_TRUE(eh.terminate) << messages();
  EXPECT_TRUE(has("3 singularities and 0 negative pivots found inverting G matrix of order 6"));
  EXPECT_TRUE(has("3) Use !PSD to &use a different inversion routine which accommodates singularities"));
  EXPECT_TRUE(has("and then you can also use !PRECISION to change the threshold at which a singularity is declared"));
  EXPECT_TRUE(has("there were functional singularities in the Inverse, either use !ADD to modify the matrix or else "
                  "!NSD to invoke the alternate inverter", ETYPE_ERROR));
  EXPECT_EQ(count_lines("inverse G structure of"), 0);
  // savegiv was set, so the missing file shows that an inverse that is not accepted is not saved
  // either.
  EXPECT_FALSE(std::filesystem::exists(path("f.giv")));
}

// The matrix and nullsing match the previous test, but without !ND the run has to end in the
// positive definiteness error and the pointer to the other routines.
TEST_F(GetgivInvert, CholeskyRouteStopsOnAMatrixThatIsNotPositiveDefinite) {
  G_MATRIX_OPTIONS o = options(grm("c.dgrm", null_rows_matrix(true)));
  o.nullsing = 1;
  L_GETGIV_INVERT(eh, o, datasets, entry);
  EXPECT_TRUE(eh.terminate);
  EXPECT_TRUE(has("the GRM matrix is not positive definite", ETYPE_ERROR));
  EXPECT_TRUE(has("use the positive semi definite or negative semi definite options to invoke a different inversion "
                  "routine", ETYPE_CONTINUATION));
}

TEST_F(GetgivInvert, IndefiniteMatrixNeedsNd) {
  // The third argument asks for two negative roots. The number of negative pivots of a symmetric
  // matrix equals its number of negative roots, hence the 2 in the expected report.
  const Dense g = testref::random_symmetric(8, 8, 2, 0.5, 3, 9);
  const Dense reference = testref::inverse(g);
  G_MATRIX_OPTIONS o = options(grm("i.dgrm", g));
  o.savegiv = 2;
  L_GETGIV_INVERT(eh, o, datasets, entry);
  EXPECT_TRUE(eh.terminate) << messages();
  EXPECT_TRUE(has("0 singularities and 2 negative pivots found inverting G matrix of order 8"));
  EXPECT_EQ(count_containing("    -"), 1);  // the row list: two negative row numbers
  EXPECT_TRUE(has("3) Use !ND to force Mivern to proceed using this Negative definite &matrix", ETYPE_CONTINUATION));
  EXPECT_TRUE(has("the GRM matrix was not positive (semi) definite, either use !ADD to modify the matrix, !ND to "
                  "proceed with the default inverter or !NSD to invoke the alternate inverter", ETYPE_ERROR));
  EXPECT_FALSE(std::filesystem::exists(path("i.giv")));

  fresh();
  o = options(grm("i.dgrm", g));
  // The only change from the first run is the nd mode, and it turns the same matrix from a stopped
  // job into an accepted, saved inverse.
  o.singularity_mode = G_SINGULARITY_ND;
  o.savegiv = 2;
  L_GETGIV_INVERT(eh, o, datasets, entry);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(count_lines("singularity check criterion value is"), 0);
  EXPECT_EQ(count_lines("inverse G structure of 8 rows"), 1);
  EXPECT_TRUE(std::filesystem::exists(path("i.giv")));
  EXPECT_LT(testref::max_abs_diff(leading(entry, 8), reference), 1e-9 * testref::max_abs(reference));
  // logdet is compared with the log of the absolute determinant, which is defined whatever the
  // signs of the roots.
  EXPECT_NEAR(entry.logdet, testref::log_abs_det(g), 1e-9);
}

TEST_F(GetgivInvert, SingularGRouteWithPsdAndNsd) {
  const Dense g = testref::random_symmetric(8, 6, 1, 0.0, 3, 17);  // rank 6, one negative root
  for (const i8 mode : {G_SINGULARITY_PSD, G_SINGULARITY_NSD}) {
    SCOPED_TRACE(mode);
    fresh();
    G_MATRIX_OPTIONS o = options(grm("sg.dgrm", g));
    o.singularity_mode = mode;
    o.savegiv = 4;
    L_GETGIV_INVERT(eh, o, datasets, entry);
    const bool psd = mode == G_SINGULARITY_PSD;
    // A negative root under psd is a fault that stops the job.
    EXPECT_EQ(eh.terminate, psd) << messages();
    // Rank 6 in order 8 leaves two singularities, and each adds a row: 8 + 2 = 10. Both modes give
    // this order, so the psd run stops only after the inverse has been formed.
    EXPECT_EQ(entry.nrow, 10);
    // Only the first 8 rows belong to the animals of G's own order; the added rows must be left
    // out of the product check.
    const Dense gi = leading(entry, 8);
    EXPECT_LT(testref::max_abs_diff(testref::multiply(testref::multiply(g, gi), g), g), 1e-8 * testref::max_abs(g));
    EXPECT_EQ(has("fault declared because matrix has negative roots but !PSD is declared", ETYPE_ERROR), psd);
    EXPECT_EQ(count_lines("inverse G structure of 10 rows"), psd ? 0 : 1);
    EXPECT_EQ(std::filesystem::exists(path("sg.dgiv")), !psd);
    if (!psd) {
      GIV_MATRIX_READ back;
      i8 kind = 0, groups = 0;
      bool alt = false;
      L_GETGIV_READ_DENSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, path("sg.dgiv"), back);
      // The saved file keeps the added rows, so it reads back with order 10 rather than 8.
      EXPECT_EQ(back.n, 10);
    }
  }
}

TEST_F(GetgivInvert, RowListTwelveToALine) {
  Dense g = identity_dense(25);
  for (i8 k = 1; k <= 25; ++k) g(k, k) = -1.0;
  G_MATRIX_OPTIONS o = options(grm("m.dgrm", g));
  L_GETGIV_INVERT(eh, o, datasets, entry);
  EXPECT_TRUE(eh.terminate) << messages();  // negative definite without !ND
  i8 at = 0;
  // Messages are numbered from 1, so at = 0 means that the report was not found. The assertion
  // after the loop then ends the test before the offsets from at are used.
  for (i8 k = 1; k <= eh.n_messages; ++k)
    if (eh.message(k).message.starts_with("0 singularities and 25 negative pivots")) at = k;
  ASSERT_GT(at, 0);
  EXPECT_EQ(trim(eh.message(at + 1).message),
            "    -1     -2     -3     -4     -5     -6     -7     -8     -9    -10    -11    -12");
  // 25 rows at twelve to a line make lines of 12, 12 and 1, so the third line holds row 25 alone.
  // The minus sign marks a negative pivot.
  EXPECT_EQ(trim(eh.message(at + 3).message), "   -25");
  EXPECT_EQ(eh.message(at + 3).etype, ETYPE_CONTINUATION);
  // The criterion is printed with its mantissa between 0.1 and 1, so 0.100E-09 is 1e-10. It must
  // follow the row list directly.
  EXPECT_EQ(trim(eh.message(at + 4).message), "singularity check criterion value is 0.100E-09");
}

TEST_F(GetgivInvert, MissingGInverseIsWrittenFromItsGFile) {
  // The files sit in a subfolder, so the fallback has to keep the folder part of the name when it
  // goes from x.giv to x.grm.
  std::filesystem::create_directories(dir / "data");
  const Dense g = testref::random_symmetric(4, 4, 0, 1.0, 2, 2);
  // The G file in sparse text (a text G file is opened with file kind 0).
  std::string body;
  char line[200];
  for (i8 r = 1; r <= 4; ++r)
    for (i8 c = 1; c <= r; ++c) {
      std::snprintf(line, sizeof line, "%lld %lld %.17g\n", static_cast<long long>(r), static_cast<long long>(c),
                    g(r, c));
      body += line;
    }
  text("data/x.grm", body);
  // Only data/x.grm exists. Asking for the giv makes the first open fail, which is reported as a
  // notice so that the job can continue with the G file.
  G_MATRIX_OPTIONS o = options(path("data/x.giv"));
  L_GETGIV_INVERT(eh, o, datasets, entry);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_TRUE(has("unable to open file " + path("data/x.giv"), ETYPE_NOTICE));
  EXPECT_TRUE(has("G Inverse written to " + path("data/x.giv")));
  const std::vector<std::string> first_lines = [&] {
    std::ifstream in(path("data/x.giv"));
    std::vector<std::string> l;
    for (std::string s; std::getline(in, s);) l.push_back(s);
    return l;
  }();
  ASSERT_EQ(first_lines.size(), 5u);  // header and four dense rows
  // Row 1 of a lower triangle has one element, so its line is a single number field of 18
  // characters.
  EXPECT_EQ(first_lines[1].size(), 18u);
  const Dense reference = testref::spd_inverse(g);
  EXPECT_LT(testref::max_abs_diff(leading(entry, 4), reference), 1e-10 * testref::max_abs(reference));
}

}  // namespace
}  // namespace miv
