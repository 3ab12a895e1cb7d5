// The genomic relationship matrix of the marker data: its formation against
// the formula computed densely, and its inversion against LAPACK.
#include "relmat/genomic/genomic_relationship.hpp"

#include <gtest/gtest.h>
#include <lapack.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "../marker_grm.hpp"
#include "../matrix_file_fixture.hpp"
#include "relmat/genomic/genomic_inverse_report.hpp"
#include "relmat/user_matrices/matrix_readers.hpp"
#include "run/job_files_open.hpp"

namespace miv {
namespace {

using testref::Dense;
using testref::dense_grm;
using testref::packed_at;
using testref::random_markers;

// Largest absolute element, used to make tolerances relative. An empty matrix gives 0, and a NaN
// is passed over because std::max keeps its first argument when the comparison is false.
wp largest(const Dense& g) {
  wp big = 0.0;
  for (const wp v : g.v) big = std::max(big, std::abs(v));
  return big;
}

// Every element of the lower triangle of the entry against the dense matrix.
void expect_packed(const AINV_MTX& e, const Dense& want, wp tol, const std::string& what) {
  // A failing ASSERT leaves this helper only; the calling test goes on with its next statement.
  ASSERT_EQ(e.storage, storage_dense) << what;
  ASSERT_EQ(e.nrow, want.n) << what;
  // Packed storage holds one triangle with its diagonal: 60 genotypes give 60 * 61 / 2 = 1830
  // values.
  ASSERT_EQ(e.AINV.size(), want.n * (want.n + 1) / 2) << what;
  // The tolerance follows the largest element of the wanted matrix; the floor keeps it above zero
  // when that matrix is all zeros.
  const wp scale = tol * std::max(largest(want), 1e-300);
  for (i8 q = 1; q <= want.n; ++q)
    for (i8 i = 1; i <= q; ++i) ASSERT_NEAR(packed_at(e.AINV, q, i), want(q, i), scale) << what << " " << q << "," << i;
}

// Each case alters the weights or the offset before the formation, and dense_grm works from the
// same altered store, so both sides see the same input.
TEST(GblupgivSnode, FormsTheWeightedCrossProductOfTheCentredMarkers) {
  struct CASE {
    std::string what;
    i8 n, m, smode;
    // A positive value raises the diagonal: 50 comes out as 0.0005 in the check further down. A
    // negative one must leave it as it is.
    i8 fbboffset;
    std::vector<i8> zero;  // markers of weight 0
    bool negative = false;  // one negative weight
  };
  std::vector<i8> trailing;
  // Markers 151 to 170 of the 170, so the nonzero weights end at marker 150.
  for (i8 j = 151; j <= 170; ++j) trailing.push_back(j);
  const std::vector<CASE> cases = {
      {"2 bits", 60, 170, 2, 0, {3, 50, 51}},
      {"8 bits, fbboffset 50", 60, 170, 8, 50, {1, 99}},
      {"16 bits", 60, 170, 16, 0, {}},
      {"32 bits", 60, 170, 32, 0, {7}},
      {"fbboffset negative adds nothing", 60, 170, 8, -3, {}},
      {"trailing weights 0 leave the partial block", 60, 170, 8, 0, trailing},
      {"a negative weight", 60, 170, 8, 0, {}, true},
      {"120 markers", 60, 120, 8, 0, {}},
      {"one genotype", 1, 30, 8, 50, {}},
      {"more genotypes than one tile", 300, 70, 8, 0, {5}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    MARKER_DATA md = random_markers(c.n, c.m, c.smode, 11);
    md.fbboffset = c.fbboffset;
    for (const i8 j : c.zero) md.weights(j) = 0.0;
    if (c.negative) md.weights(4) = -0.75;
    ERROR_HANDLER eh;
    AINV_MTX e;
    // A name from earlier use of the entry must not survive the formation. The check with value_or
    // accepts a new name as well as none.
    e.name = "old";
    fmatrix<i8> codes;
    GBLUPGIVSNODE(eh, md, GRM_MARKER_BLOCK, e, codes);
    ASSERT_FALSE(eh.terminate);
    EXPECT_NE(e.name.value_or(""), "old");
    expect_packed(e, dense_grm(md), 1e-12, c.what);
    if (c.what == "8 bits, fbboffset 50") {
      // Nothing but the offset on the diagonal when every weight is 0.
      for (i8 j = 1; j <= md.markers; ++j) md.weights(j) = 0.0;
      // The same entry and code table are filled a second time, so nothing of the first formation
      // may remain. The weights stay 0 afterwards, and the table check below therefore expects 0
      // in all 400 cells for this case.
      GBLUPGIVSNODE(eh, md, GRM_MARKER_BLOCK, e, codes);
      EXPECT_EQ(packed_at(e.AINV, 2, 2), 0.0005);
      EXPECT_EQ(packed_at(e.AINV, 2, 1), 0.0);
    }
    // The table of raw codes: genotypes and markers up to 20, markers of
    // weight 0 left out; nothing for 32-bit values.
    ASSERT_EQ(codes.rows(), 20);
    ASSERT_EQ(codes.columns(), 20);
    for (i8 i = 1; i <= 20; ++i)
      for (i8 j = 1; j <= 20; ++j) {
        // The bounds stand before the weight, so md.weights(j) is not read beyond the last marker;
        // the case of one genotype fills row 1 at most. The table is indexed by genotype and
        // marker, while MDT_GET_CODE takes the marker first.
        const bool stored = md.smode != 32 && i <= md.ids && j <= md.markers && md.weights(j) != 0.0;
        ASSERT_EQ(codes(i, j), stored ? MDT_GET_CODE(md, j, i) : 0) << i << " " << j;
      }
  }
}

// NaN compares unequal to 0, so the marker must take part like one with an ordinary weight. Its
// NaN then spreads to the matrix elements, and its raw codes still appear in the table.
TEST(GblupgivSnode, ANanWeightIsNotAZeroWeight) {
  MARKER_DATA md = random_markers(5, 10, 8, 3);
  md.weights(2) = std::numeric_limits<wp>::quiet_NaN();
  ERROR_HANDLER eh;
  AINV_MTX e;
  fmatrix<i8> codes;
  GBLUPGIVSNODE(eh, md, GRM_MARKER_BLOCK, e, codes);
  ASSERT_FALSE(eh.terminate);
  EXPECT_TRUE(std::isnan(packed_at(e.AINV, 3, 3)));
  EXPECT_EQ(codes(1, 2), MDT_GET_CODE(md, 2, 1));
}

// Floating-point addition depends on its order, so partial sums split according to the number of
// threads would differ in the last digits. The two runs are therefore compared without a
// tolerance, and the result is then held against the dense formula.
TEST(GblupgivSnode, TheThreadCountChangesNoDigit) {
  MARKER_DATA md = random_markers(700, 300, 8, 5);
  ERROR_HANDLER eh;
  AINV_MTX one, many;
  fmatrix<i8> codes;
  // The setting belongs to the whole process. It is kept here and put back before the first
  // ASSERT, so a failure cannot leave 4 threads to later tests.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  GBLUPGIVSNODE(eh, md, GRM_MARKER_BLOCK, one, codes);
  omp_set_num_threads(4);
  GBLUPGIVSNODE(eh, md, GRM_MARKER_BLOCK, many, codes);
  omp_set_num_threads(threads);
  ASSERT_FALSE(eh.terminate);
  EXPECT_TRUE(std::equal(one.AINV.begin(), one.AINV.end(), many.AINV.begin()));
  expect_packed(many, dense_grm(md), 1e-12, "700 genotypes");
}

// The inversion, with the .res listing written to a file of the test.
class GrmInverse : public relmat_test::MATRIX_FILES {
 protected:
  // The listing unit is opened after the base class has set up and closed before the base class
  // tears down.
  void SetUp() override {
    MATRIX_FILES::SetUp();
    eh = ERROR_HANDLER{};
    ASSERT_EQ(UNIT_OPEN(UNIT_RES, {.file = path("job.res"), .action = "write", .status = "replace"}), IOSTAT_OK);
  }
  void TearDown() override {
    // listing() may have closed the unit already, hence the question.
    if (UNIT_IS_OPEN(UNIT_RES)) UNIT_CLOSE(UNIT_RES);
    MATRIX_FILES::TearDown();
  }
  // Closes the unit first, so that the lines written so far are in the file when it is read. A
  // test that wants a further listing must open the unit again.
  std::vector<std::string> listing() {
    UNIT_CLOSE(UNIT_RES);
    std::ifstream in(path("job.res"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Messages of one type in the order they were recorded; the handler numbers them from 1.
  std::vector<std::string> texts(i8 etype) const {
    std::vector<std::string> out;
    for (i8 k = 1; k <= eh.n_messages; ++k)
      if (eh.message(k).etype == etype) out.push_back(eh.message(k).message);
    return out;
  }
  // Markers centred at their exact column means: G 1 = 0, so rank
  // min(n - 1, m).
  static void centre_at_means(MARKER_DATA& md) {
    for (i8 j = 1; j <= md.markers; ++j) {
      // With the centre at 0, testref::centred gives the plain value and the sum leads to the
      // column mean. A centre left from before would be taken off that mean.
      md.centres(j) = 0.0;
      wp s = 0.0;
      for (i8 i = 1; i <= md.ids; ++i) s += testref::centred(md, j, i);
      md.centres(j) = s / static_cast<wp>(md.ids);
    }
  }
  // The sparse reader goes first; a nonzero kind from it sends the file on to the dense reader,
  // while 0 means that m is complete.
  GIV_MATRIX_READ read_back(const std::string& file) {
    GIV_MATRIX_READ m;
    i8 kind = 0, groups = 0;
    bool alt = false;
    L_GETGIV_READ_SPARSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, file, m);
    if (kind != 0) L_GETGIV_READ_DENSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, file, m);
    return m;
  }
};

TEST_F(GrmInverse, FullRankByCholeskySavedInBothForms) {
  relmat_test::IN_FOLDER here(dir);
  for (const i8 save : {1, 2}) {
    SCOPED_TRACE(save);
    MARKER_DATA md = random_markers(30, 100, 8, 21);
    md.save = save;
    // A value the run would not produce for a matrix of full rank, so the 0 expected below must
    // have been set by GBLUPGIV.
    md.grm_work = 7;
    const Dense g = dense_grm(md);
    wp logdet = 0.0;
    // The reference routine returns the inverse and hands back the log determinant through the
    // pointer.
    const Dense want = testref::spd_inverse(g, &logdet);
    ASSERT_EQ(want.n, 30);
    AINV_MTX e;
    GBLUPGIV(eh, e, md, false);
    ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
    EXPECT_EQ(md.grm_work, 0);
    expect_packed(e, want, 1e-9, "inverse");
    EXPECT_NEAR(e.logdet, logdet, 1e-10 * std::abs(logdet));
    const GIV_MATRIX_READ m = read_back(save == 1 ? "GRR.giv" : "GRR.dgiv");
    ASSERT_FALSE(eh.terminate);
    ASSERT_EQ(m.n, 30);
    for (i8 p = 1; p <= e.AINV.size(); ++p) {
      // Save 1 is compared within 5e-7, half a unit of the sixth decimal, so rounding in the file
      // is allowed. Save 2 must give back the very same numbers.
      if (save == 1) {
        ASSERT_NEAR(m.values(p), e.AINV(p), 5e-7) << p;
      } else {
        ASSERT_EQ(m.values(p), e.AINV(p)) << p;
      }
    }
  }
  // The listing: the formation's line and the two summaries.
  const std::vector<std::string> l = listing();
  ASSERT_GE(l.size(), 3U);
  // rfind with position 0 can match at the start only, so this is a test for a prefix.
  EXPECT_EQ(l[0].rfind(" Form SSP", 0), 0U) << l[0];
  EXPECT_EQ(l[1].rfind(" GRR GRM 1st Lst Mean AveC  0.", 0), 0U) << l[1];
  EXPECT_EQ(l[2].rfind(" GRR GIV 1st Lst Mean AveC  0.", 0), 0U) << l[2];
  // The label " GRR GRM 1st Lst Mean AveC" takes 26 characters, and four numbers of width 16 take
  // the other 64.
  EXPECT_EQ(l[1].size(), 26U + 64U);
}

TEST_F(GrmInverse, SummaryLinesAndTheCodeTable) {
  // 30 genotypes of 10 markers with the print flag: 20 lines of 10 codes.
  // (G is of rank 10 at most: the inversion fails after the listing.)
  MARKER_DATA md = random_markers(30, 10, 8, 2);
  AINV_MTX e;
  GBLUPGIV(eh, e, md, true);
  EXPECT_TRUE(eh.terminate);
  // The failed inversion left the terminate flag set; the second run needs a handler without it.
  eh = ERROR_HANDLER{};
  std::vector<std::string> l = listing();
  ASSERT_GE(l.size(), 22U);
  for (i8 i = 1; i <= 20; ++i) {
    std::string want;
    for (i8 j = 1; j <= 10; ++j) want += INTEGER_I8B_TO_STRING(MDT_GET_CODE(md, j, i), 4);
    EXPECT_EQ(l[static_cast<std::size_t>(i)], want) << i;
  }
  EXPECT_EQ(l[21].rfind(" GRR GRM", 0), 0U);

  // One genotype: the mean covariance is 0/0.
  ASSERT_EQ(UNIT_OPEN(UNIT_RES, {.file = path("job.res"), .action = "write", .status = "replace"}), IOSTAT_OK);
  md = random_markers(1, 5, 8, 2);
  md.weights(1) = 2.0;
  // With a single genotype the first, last and mean values are all this one element, and the
  // inverse is its reciprocal.
  const wp g11 = dense_grm(md)(1, 1);
  GBLUPGIV(eh, e, md, false);
  ASSERT_FALSE(eh.terminate);
  l = listing();
  ASSERT_EQ(l.size(), 3U);
  EXPECT_EQ(l[1], format_text("(a,4d16.8)", {std::string_view(" GRR GRM 1st Lst Mean AveC"), g11, g11, g11,
                                             std::numeric_limits<wp>::quiet_NaN()}));
  EXPECT_NE(l[2].find("NaN"), std::string::npos);
  EXPECT_DOUBLE_EQ(e.AINV(1), 1.0 / g11);
}

TEST_F(GrmInverse, MoreGenotypesThanMarkersFailAtTheLeadingMinorLapackReports) {
  // Codes 0/1/2, centres 1 and weights 1: G is exact, of rank 12 at most,
  // and LAPACK meets the same matrix as the engine.
  MARKER_DATA md = random_markers(25, 12, 2, 4);
  for (i8 j = 1; j <= md.markers; ++j) {
    md.centres(j) = 1.0;
    md.weights(j) = 1.0;
  }
  const Dense g = dense_grm(md);
  // The factorization overwrites its input, so it works on a copy. G is symmetric, so the choice
  // of triangle does not depend on how Dense lays out its rows.
  Dense w = g;
  lapack_int n = 25, info = 0;
  LAPACK_dpotrf("U", &n, w.v.data(), &n, &info);
  // A positive info is the order of the first leading minor that is not positive definite. The
  // engine's message must quote the same number.
  ASSERT_GT(info, 0);
  AINV_MTX e;
  GBLUPGIV(eh, e, md, false);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).message,
            "failed to invert the GRM based on .grr file (leading minor order=" + std::to_string(info) + ")");
  EXPECT_EQ(eh.message(eh.n_messages).etype, ETYPE_ERROR);
}

TEST_F(GrmInverse, ASingularRowIsAcceptedWithNsdTwoAreNot) {
  relmat_test::IN_FOLDER here(dir);
  // 20 genotypes, 19 markers centred at their means: rank 19 = n - 1.
  MARKER_DATA md = random_markers(20, 19, 8, 9);
  centre_at_means(md);
  md.semidefinite = 1;
  md.save = 2;
  const Dense g = dense_grm(md);
  AINV_MTX e;
  GBLUPGIV(eh, e, md, false);
  ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
  // This field counts the singular rows: 1 here, and 2 in the second half of the test, where the
  // run stops.
  EXPECT_EQ(md.grm_work, 1);
  // The entry grows by one row for the singular one: 20 genotypes become 21 rows, and the saved
  // file read back below has 21 as well.
  EXPECT_EQ(e.nrow, 21);
  const std::vector<std::string> notices = texts(ETYPE_NOTICE);
  EXPECT_NE(std::find(notices.begin(), notices.end(), "1 singular rows and 0 negative pivots detected in GRR based GRM"),
            notices.end());
  EXPECT_NE(std::find(notices.begin(), notices.end(),
                      "the GRM matrix will always be singular when there are more genotypes than regressors!"),
            notices.end());
  // G G- G = G on the leading block.
  Dense ginv(20);
  // Both triangles are filled from the packed one, for the 20 genotypes alone; row 21 stays out of
  // the product.
  for (i8 q = 1; q <= 20; ++q)
    for (i8 i = 1; i <= q; ++i) ginv(q, i) = ginv(i, q) = packed_at(e.AINV, q, i);
  Dense ggg(20);
  for (i8 a = 1; a <= 20; ++a)
    for (i8 b = 1; b <= 20; ++b) {
      // A singular G has no ordinary inverse to compare with, so the defining property of a
      // generalized inverse is tested instead, as a plain double sum over k and l.
      wp s = 0.0;
      for (i8 k = 1; k <= 20; ++k)
        for (i8 l = 1; l <= 20; ++l) s += g(a, k) * ginv(k, l) * g(l, b);
      ggg(a, b) = s;
    }
  for (i8 a = 1; a <= 20; ++a)
    for (i8 b = 1; b <= 20; ++b) ASSERT_NEAR(ggg(a, b), g(a, b), 1e-8 * largest(g)) << a << "," << b;
  const GIV_MATRIX_READ m = read_back("GRR.dgiv");
  EXPECT_EQ(m.n, 21);

  // Rank n - 2: the option does not help.
  eh = ERROR_HANDLER{};
  // 18 centred markers give 20 genotypes a rank of 18 at most, which leaves two singular rows
  // where the option accepts one.
  md = random_markers(20, 18, 8, 9);
  centre_at_means(md);
  md.semidefinite = 1;
  GBLUPGIV(eh, e, md, false);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).message, "specify the NSD option to proceed using Singular GRM");
  EXPECT_EQ(md.grm_work, 2);
}

TEST_F(GrmInverse, SmallMatricesAreListedWithTheTolerantInverse) {
  MARKER_DATA md = random_markers(3, 8, 8, 6);
  // With the option on, a matrix of full rank must still give its ordinary inverse, checked at the
  // end against spd_inverse.
  md.semidefinite = 1;
  const Dense g = dense_grm(md);
  AINV_MTX e;
  GBLUPGIV(eh, e, md, false);
  ASSERT_FALSE(eh.terminate);
  const std::vector<std::string> l = listing();
  // Form SSP, GRM summary, G (5 + 1 values), its inverse (5 + 1), GIV summary.
  ASSERT_EQ(l.size(), 7U);
  // The lower triangle row by row: (1,1), (2,1), (2,2), (3,1), (3,2) fill the first line of five,
  // and (3,3) stands alone on the second.
  std::vector<FORMAT_VALUE> values;
  for (i8 q = 1; q <= 3; ++q)
    for (i8 i = 1; i <= q; ++i) values.emplace_back(g(q, i));
  const std::vector<std::string> want = format_lines("(5g16.9)", values);
  EXPECT_EQ(l[2], want[0]);
  EXPECT_EQ(l[3], want[1]);
  const Dense inv = testref::spd_inverse(g);
  expect_packed(e, inv, 1e-8, "tolerant inverse");
}

TEST_F(GrmInverse, AFormationAfterNewWeightsGivesTheNewMatrix) {
  MARKER_DATA md = random_markers(12, 40, 8, 8);
  AINV_MTX e;
  GBLUPGIV(eh, e, md, false);
  ASSERT_FALSE(eh.terminate);
  // Markers 3, 6, ..., 39 drop out and 27 of the 40 remain with positive weights from 0.1 to 4.0,
  // still more than the 12 genotypes. The entry holds the first inverse at this point and must be
  // formed anew, not added to.
  for (i8 j = 1; j <= md.markers; ++j) md.weights(j) = j % 3 == 0 ? 0.0 : 0.1 * static_cast<wp>(j);
  GBLUPGIV(eh, e, md, false);
  ASSERT_FALSE(eh.terminate);
  expect_packed(e, testref::spd_inverse(dense_grm(md)), 1e-9, "second formation");
}

}  // namespace
}  // namespace miv
