// The SED summary of a predict statement and its companion tables on
// synthetic predictions: Var(PV), SED(PV) and their footnotes, contrasts
// and second-stage weights, each against dense computations from the
// table's own PV and V.
#include "results/prediction/prediction_sed.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "output/tables/output_table_type.hpp"
#include "prediction_table_fixture.hpp"

namespace miv {
namespace {

using test_prediction::random_table;
using test_prediction::Table;

// A null table gives an empty list instead of a crash, so an empty result alone does not show that
// the table exists. Where no notes are expected from a companion table, the tests assert its
// pointer first.
std::vector<std::string> notes(const OUTPUT_TABLE* t) {
  std::vector<std::string> out;
  for (i8 i = 0; t != nullptr && i < t->nfootnotes; ++i) out.push_back(*(*t->footnotes)[static_cast<std::size_t>(i)].txt);
  return out;
}
// Columns and rows count from 1. The default column 1 holds the whole triangle of a packed
// symmetric table, row by row, so one call returns it as a flat vector.
std::vector<wp> column(const OUTPUT_TABLE* t, i8 c = 1) {
  std::vector<wp> out;
  for (i8 r = 1; t != nullptr && r <= t->nrows; ++r) out.push_back(t->real_col(c, r));
  return out;
}

// f11.4, left-adjusted as the footnotes write their numbers.
std::string f11_4(wp x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", x);
  return b;
}

// The SED footnote the test expects from a list of SEDs.
std::string sed_line(std::string label, std::size_t width, const std::vector<wp>& s) {
  // The guard matters because resize would also cut a label longer than the width. Width 0
  // therefore leaves the label as it is, which is what the one-dimensional case expects.
  if (label.size() < width) label.resize(width, ' ');
  // The list must not be empty, since the mean divides by its size. Both extremes start far
  // outside the range of the SEDs used here, so the first element replaces them both.
  wp lo = 1e300, hi = -1e300, sum = 0.0;
  for (wp x : s) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    sum += x;
  }
  return label + ": min " + f11_4(lo) + "  mean " + f11_4(sum / static_cast<wp>(s.size())) + "  max " + f11_4(hi);
}

// One predict statement with its own error handler, table store and work vectors. Tests change the
// members they need before calling run. A fresh object per case keeps messages, footnotes and the
// summary of one run out of the next.
struct SedRun {
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  // The fill of -7.0 cannot be an SED, which is never negative, so an entry that run did not write
  // stays recognisable.
  std::vector<wp> sed = std::vector<wp>(18, -7.0);
  std::vector<std::string> names = {"A", "B"};
  // These levels go with a table of two slow levels of A and three fast levels of B, the shape run
  // gets as K = 3, L = 2.
  std::vector<i8> neword = {1, 2}, flevel = {2, 3}, nlev = {1, 1};
  fmatrix<wp> G = fmatrix<wp>(std::vector<wp>(12, 0.0), 3, 4);
  wp pos[2] = {0.0, 0.0};
  std::vector<wp> heron = {1.0};
  i8 it = 0;
  SedRun() {
    EHT_INITIALISE(eh);
    // The predict table has to be in the store before run, because the SED footnotes are attached
    // to it through this index. Its companions are looked up under the same suffix 2, in step with
    // .n = 2 below.
    it = OTST_REGISTER_TABLE(store, eh);
    OTT_INITIALISE(*store.table(it), eh, "TABLE_PREDICT_2");
    // Rows of G stand for strata. G(2, 4) = 8.0 is the degrees of freedom that the TDIFF test
    // finds again in the summary.
    G(1, 4) = 4.0;
    G(2, 4) = 8.0;
    G(3, 3) = 8.0;
    G(3, 4) = 1.0;
  }
  // K counts the levels that change fastest along the cells and L the slowest, while n1 names the
  // slow factor and n2 the fast one. With K = 3, L = 2, cells 1 to 3 share a level of n1, and
  // cells 1 and 4 share a level of n2. With b left at 0, no contrast block is passed.
  void run(Table& t, i8 K, i8 L, bool omit, i8 options, std::string_view n1 = "A", std::string_view n2 = "B",
           i8 dec = 7, i8 b = 0) {
    NEW_W7KSED(eh, {.store = store, .table = it,
                    .cells = {.PV = t.pv, .VPV = t.vpv, .PV_CELLS = t.cells, .u = t.off, .K = K, .L = L},
                    .heron = heron, .omit = omit, .options = options, .SED_SUMMARY = sed, .name1 = n1, .name2 = n2,
                    .dec = dec, .b = b, .classify_term_pos = pos, .n = 2, .e = 3, .f = 2, .FACTOR_NAMES = names,
                    .NEWORD = neword, .FLEVEL = flevel, .NLEV = nlev, .TERM_STRATUM_TABLE = G});
  }
  // A name that was not registered must come back as a null pointer; the tests for absent tables
  // depend on that.
  const OUTPUT_TABLE* table(const char* name) const { return store.table(OTST_FIND_TABLE(store, name)); }
  std::vector<std::string> sed_notes() const { return notes(store.table(it)); }
};

// Positions a and b count from 1 over all predicted values, so a later statement has to add its
// offset. The absolute value keeps the root finite when rounding or the covariance makes the
// variance of the difference negative.
wp sed_of(Table& t, i8 a, i8 b) { return std::sqrt(std::abs(t.v(a, a) + t.v(b, b) - 2.0 * t.v(a, b))); }

// Three cells of a one-way table, the middle one empty.
TEST(SedSummary, ThreeCellsWithTheMiddleOneEmpty) {
  {
    // Status 0 marks cell 2 as empty. With omit on, the companion tables shrink to cells 1 and 3.
    Table t = random_table(0, 1, 3, 1u, {{2, 0}});
    SedRun r;
    r.run(t, 1, 3, true, PREDICT_VPV | PREDICT_SED);
    ASSERT_FALSE(r.eh.terminate);
    const OUTPUT_TABLE* var = r.table("TABLE_PREDICT_VAR_2");
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->type, ott_type_packed_sym_mtx);
    // Each row of the packed triangle starts with the predicted value, followed by the covariances
    // up to the diagonal. Two cells give 2 values + 3 variances = 5 entries.
    EXPECT_EQ(column(var), (std::vector<wp>{t.pv[0], t.v(1, 1), t.pv[2], t.v(3, 1), t.v(3, 3)}));
    EXPECT_EQ(notes(var), std::vector<std::string>{"1 nonestimable predictions omitted"});
    EXPECT_EQ((*var->footnotes)[0].type, tft_warning);
    EXPECT_EQ(*(*var->titles)[0].txt, "Predicted values with Var(PV)");
    const OUTPUT_TABLE* sed = r.table("TABLE_PREDICT_SED_2");
    ASSERT_NE(sed, nullptr);
    EXPECT_EQ(*(*sed->titles)[0].txt, "Predicted values with SED(PV)");
    const std::vector<wp> got = column(sed);
    ASSERT_EQ(got.size(), 3u);
    // In the SED triangle the predicted value takes the diagonal place, where an SED would be 0.
    // Two cells therefore need 3 entries, not 5. The values are compared exactly because they are
    // copied; the SED is computed and gets a tolerance.
    EXPECT_EQ(got[0], t.pv[0]);
    EXPECT_EQ(got[1], t.pv[2]);
    EXPECT_NEAR(got[2], sed_of(t, 3, 1), 1e-13);
    // One dimension: one footnote, the label not padded.
    EXPECT_EQ(r.sed_notes(), std::vector<std::string>{sed_line("standard error of difference", 0, {sed_of(t, 3, 1)})});
    EXPECT_EQ((*r.store.table(r.it)->footnotes)[0].type, tft_sed);
  }
  {
    Table t = random_table(0, 1, 3, 1u, {{2, 0}});
    SedRun r;
    r.run(t, 1, 3, false, PREDICT_VPV | PREDICT_SED);
    const OUTPUT_TABLE* var = r.table("TABLE_PREDICT_VAR_2");
    ASSERT_NE(var, nullptr);
    // With omit off the empty cell keeps its row, its value and its own variance v(2, 2), but its
    // covariances with cells 1 and 3 are written as 0. That makes 3 values + 6 variances = 9
    // entries.
    EXPECT_EQ(column(var), (std::vector<wp>{t.pv[0], t.v(1, 1), t.pv[1], 0.0, t.v(2, 2), t.pv[2], t.v(3, 1), 0.0,
                                            t.v(3, 3)}));
    EXPECT_TRUE(notes(var).empty());
    EXPECT_EQ(column(r.table("TABLE_PREDICT_SED_2")).size(), 6u);
    // The empty cell's pair with the earlier cell 1 counts, its pair with
    // the later cell 3 does not.
    EXPECT_EQ(r.sed_notes(), std::vector<std::string>{sed_line("standard error of difference", 0,
                                                               {sed_of(t, 2, 1), sed_of(t, 3, 1)})});
  }
}

// A 2 x 3 table of the second statement: groups by shared levels, labels
// padded to a common width, the order 2, 1, 3.
TEST(SedSummary, GroupsOfATwoWayTable) {
  struct Case {
    const char* n1;
    const char* n2;
    std::size_t width;
  };
  // The common width follows the longest label. "for same level of " has 18 characters, so a name
  // of 20 gives 38. With one-letter names the 31 characters of "for different levels of factors"
  // decide, and the width is 32.
  for (const Case& c : {Case{"A", "B", 32}, Case{"Nitrogen_treatment_x", "B", 38}, Case{"A", "Variety_of_the_trial", 38}}) {
    // The offset of 4 puts four values of an earlier statement in front, so cell i of this table
    // is value 4 + i.
    Table t = random_table(4, 3, 2, 9u);
    SedRun r;
    r.run(t, 3, 2, true, 0, c.n1, c.n2);
    ASSERT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.table("TABLE_PREDICT_SED_2"), nullptr);  // statistics without the table
    std::vector<wp> groups[3];
    for (i8 i = 2; i <= 6; ++i)
      for (i8 j = 1; j < i; ++j) {
        // Group 0 shares the fast level, group 1 the slow level, group 2 neither. Pair (4, 1) has
        // remainders 0 and 0 and goes to group 0; pair (2, 1) has quotients 0 and 0 and goes to
        // group 1; pair (5, 1) differs in both. The 15 pairs split into 3, 6 and 6.
        const i8 g = (i - 1) % 3 == (j - 1) % 3 ? 0 : (i - 1) / 3 == (j - 1) / 3 ? 1 : 2;
        groups[g].push_back(sed_of(t, 4 + i, 4 + j));
      }
    const std::string same = "for same level of ";
    // The first name belongs to the slow factor, so its line takes group 1, the pairs inside one
    // block of three cells, and is written before the line of the fast factor.
    EXPECT_EQ(r.sed_notes(), (std::vector<std::string>{sed_line(same + c.n1, c.width, groups[1]),
                                                        sed_line(same + c.n2, c.width, groups[0]),
                                                        sed_line("for different levels of factors", c.width, groups[2])}))
        << c.n1;
  }
}

TEST(SedSummary, FormatsSingleCellsAndTheReuseByTdiff) {
  // dec odd G15.6, even G18.9; the SED table over all P values of the
  // second statement.
  for (const auto& [dec, fmt] : {std::pair<i8, const char*>{7, "G15.6"}, {8, "G18.9"}}) {
    Table t = random_table(4, 3, 2, 9u);
    SedRun r;
    r.run(t, 3, 2, true, PREDICT_SED, "A", "B", dec);
    const OUTPUT_TABLE* sed = r.table("TABLE_PREDICT_SED_2");
    ASSERT_NE(sed, nullptr);
    EXPECT_EQ(*sed->cinfo.column(1).fmt, fmt);
    const std::vector<wp> got = column(sed);
    // Six cells give 6 * 7 / 2 = 21 entries: 6 predicted values and 15 SEDs. The running index
    // below walks them row by row, the value first and then the SEDs against earlier cells.
    ASSERT_EQ(got.size(), 21u);
    std::size_t at = 0;
    for (i8 i = 1; i <= 6; ++i) {
      EXPECT_EQ(got[at++], t.pv[static_cast<std::size_t>(4 + i - 1)]);
      for (i8 j = 1; j < i; ++j) EXPECT_NEAR(got[at++], sed_of(t, 4 + i, 4 + j), 1e-13);
    }
  }
  // A single cell: no pair, no footnote.
  {
    Table t = random_table(0, 1, 1, 2u);
    SedRun r;
    r.run(t, 1, 1, true, PREDICT_SED);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_TRUE(r.sed_notes().empty());
  }
  // The t statistics reuse the summary after the footnotes are written.
  Table t = random_table(0, 3, 2, 4u);
  SedRun plain, with_t;
  plain.run(t, 3, 2, true, PREDICT_SED);
  // The two classify terms point to strata 1 and 2 of G. In the plain run both stay 0 and no t
  // statistics are requested.
  with_t.pos[0] = 1.0;
  with_t.pos[1] = 2.0;
  with_t.run(t, 3, 2, true, PREDICT_SED | PREDICT_TDIFF);
  ASSERT_FALSE(with_t.eh.terminate);
  EXPECT_NE(with_t.table("TABLE_PREDICT_TDIFF_CRITICAL2_2"), nullptr);
  // Equal footnotes in both runs show the order of steps: the summary is turned into text before
  // the t statistics overwrite part of it.
  EXPECT_EQ(with_t.sed_notes(), plain.sed_notes());
  EXPECT_EQ(with_t.sed[6 + 1], 8.0);  // the second stratum's df written over group 2
}

// Refused work arrays: Var(PV) records m + P, SED(PV) P for its values and
// E for each work vector; nothing after the failure is made.
TEST(SedSummary, RefusedWorkArraysRecordTheirCounts) {
  std::vector<std::pair<std::string, i8>> seen;
  // Each pass makes a later allocation fail, until a run gets through without an error and ends
  // the loop; 300 is only an upper bound. The table and the run object are built anew and before
  // the failure is armed, so only allocations inside run are counted.
  for (std::int64_t nth = 1; nth < 300; ++nth) {
    Table t = random_table(0, 3, 2, 4u);
    SedRun r;
    inject_allocation_failure(nth);
    r.run(t, 3, 2, true, PREDICT_VPV | PREDICT_SED);
    // Disarmed at once, so that the checks and the seen list can allocate normally.
    inject_allocation_failure(0);
    if (!r.eh.terminate) break;
    const auto& m = r.eh.message(1);
    // Failures in other routines, such as those that build tables, are passed over; only the work
    // arrays of these two are pinned.
    if (m.routine != "L_VARPV" && m.routine != "L_SED") continue;
    EXPECT_EQ(m.ecode, ehc_alloc_fail);
    seen.emplace_back(m.routine, m.iv);
    EXPECT_TRUE(r.sed_notes().empty());
  }
  // With P = 6 cells the triangle has m = 21 entries, so Var(PV) asks for 21 + 6 = 27 and SED(PV)
  // for 21. The 6s are the work vectors of E = 6 cells.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, i8>>{
                      {"L_VARPV", 27}, {"L_VARPV", 27}, {"L_SED", 21}, {"L_SED", 6}, {"L_SED", 6}, {"L_SED", 6}}));
}

// ---------------------------------------------------------------------------
// Contrasts

TEST(PredictionContrasts, ValuesAndStandardErrorsOfTheQuadraticForm) {
  Table t = random_table(3, 3, 1, 5u, {{2, -1}});
  // One contrast per row, three coefficients each. The first gives the aliased cell 2 a weight of
  // -1, yet its row is still computed from the stored values; only a footnote warns of it.
  const std::vector<wp> coef = {1.0, -1.0, 0.0, /**/ 0.1, 0.2, -0.3, /**/ 0.5, 0.5, 1.0};
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  OUTPUT_TABLE_STORE store;
  L_CONTRASTS(eh, store, {.PV = t.pv, .VPV = t.vpv, .PV_CELLS = t.cells, .u = 3, .K = 3, .L = 1}, coef, 3, 3, 4);
  ASSERT_FALSE(eh.terminate);
  const OUTPUT_TABLE* c = store.table(OTST_FIND_TABLE(store, "TABLE_PREDICT_CONSTRAST_4"));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->nrows, 3);
  // Three fixed columns (value, standard error, t) come before one column per coefficient: 3 + 3 =
  // 6 here, and 3 + 4 = 7 in the test without contrasts.
  ASSERT_EQ(c->cinfo.ncol, 6);
  EXPECT_EQ(*c->cinfo.column(1).tag, "VALUE_1");
  EXPECT_EQ(*c->cinfo.column(6).tag, "COEFF_3");
  for (i8 j = 1; j <= 3; ++j) {
    wp value = 0.0, var = 0.0;
    for (i8 a = 1; a <= 3; ++a) {
      value += coef[static_cast<std::size_t>((j - 1) * 3 + a - 1)] * t.pv[static_cast<std::size_t>(3 + a - 1)];
      // The variance is the quadratic form c'Vc over the full symmetric V, so each off-diagonal
      // covariance enters twice.
      for (i8 b = 1; b <= 3; ++b)
        var += coef[static_cast<std::size_t>((j - 1) * 3 + a - 1)] * coef[static_cast<std::size_t>((j - 1) * 3 + b - 1)] *
               t.v(3 + a, 3 + b);
    }
    EXPECT_NEAR(c->real_col(1, j), value, 1e-12);
    EXPECT_NEAR(c->real_col(2, j), std::sqrt(var), 1e-12);
    EXPECT_NEAR(c->real_col(3, j), value / std::sqrt(var), 1e-10);
    for (i8 a = 1; a <= 3; ++a) EXPECT_EQ(c->real_col(3 + a, j), coef[static_cast<std::size_t>((j - 1) * 3 + a - 1)]);
  }
  // 0.1 + 0.2 - 0.3 is not exactly 0; the third does not sum to 0 either.
  EXPECT_EQ(notes(c), (std::vector<std::string>{
                          "Contrasts involving Non-Estimable values are likely Non-Estimable",
                          "2 of these Contrasts are not \"proper\" in that they do not sum to zero"}));
  EXPECT_EQ((*c->footnotes)[0].type, tft_note);
}

TEST(PredictionContrasts, NoContrastsAndVanishingVariances) {
  // c = 0: the columns, no rows, the note of the non-estimable cell only.
  {
    Table t = random_table(0, 2, 2, 6u, {{4, 0}});
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    OUTPUT_TABLE_STORE store;
    L_CONTRASTS(eh, store, {.PV = t.pv, .VPV = t.vpv, .PV_CELLS = t.cells, .u = 0, .K = 2, .L = 2}, {}, 4, 0, 1);
    const OUTPUT_TABLE* c = store.table(OTST_FIND_TABLE(store, "TABLE_PREDICT_CONSTRAST_1"));
    ASSERT_NE(c, nullptr);
    // The footnote depends on the table having a non-estimable cell, not on a contrast using it,
    // so it appears even with no rows.
    EXPECT_EQ(c->nrows, 0);
    EXPECT_EQ(c->cinfo.ncol, 7);
    EXPECT_EQ(notes(c), std::vector<std::string>{"Contrasts involving Non-Estimable values are likely Non-Estimable"});
  }
  // Two cells of equal variance and covariance a hair above it: the
  // difference has a variance of -2e-12 (finite SE), and exactly 0 (t 0).
  for (const wp extra : {1e-12, 0.0}) {
    Table t;
    t.A = 2, t.B = 1;
    t.pv = {3.0, 1.0};
    t.code = {1, 1};
    t.V = {1.0, 1.0 + extra, 1.0 + extra, 1.0};
    t.pack();
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    OUTPUT_TABLE_STORE store;
    L_CONTRASTS(eh, store, {.PV = t.pv, .VPV = t.vpv, .PV_CELLS = t.cells, .u = 0, .K = 2, .L = 1},
                std::vector<wp>{1.0, -1.0}, 2, 1, 1);
    const OUTPUT_TABLE* c = store.table(OTST_FIND_TABLE(store, "TABLE_PREDICT_CONSTRAST_1"));
    ASSERT_NE(c, nullptr);
    // For extra = 1e-12 the variance is 1 + 1 - 2(1 + 1e-12) = -2e-12, and the standard error is
    // the root of its size, about 1.4e-6. For extra = 0 the difference 3 - 1 = 2 has a standard
    // error of 0, and t is set to 0 instead of infinity.
    EXPECT_NEAR(c->real_col(2, 1), std::sqrt(2.0 * extra), 1e-9) << extra;
    EXPECT_TRUE(std::isfinite(c->real_col(3, 1))) << extra;
    if (extra == 0.0) EXPECT_EQ(c->real_col(3, 1), 0.0);
    EXPECT_TRUE(notes(c).empty());
  }
}

TEST(PredictionContrasts, BlockOfTheStatementThroughTheSummary) {
  // The block at PV(b): c (L + K), then c contrasts of E coefficients.
  Table t = random_table(0, 2, 2, 8u);
  // The block starts right after the last predicted value, counted from 1, so b has to be taken
  // before anything is appended.
  const i8 b = static_cast<i8>(t.pv.size()) + 1;
  // The leading 8 is c (L + K) = 2 * (2 + 2). The two contrasts after it are cell 1 minus cell 2
  // and cell 3 minus cell 4, which is why the second standard error equals the SED of cells 4 and
  // 3.
  for (wp x : {2.0 * 4.0, 1.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0, -1.0}) t.pv.push_back(x);
  SedRun r;
  r.run(t, 2, 2, true, PREDICT_CONTRASTS, "A", "B", 7, b);
  ASSERT_FALSE(r.eh.terminate);
  const OUTPUT_TABLE* c = r.table("TABLE_PREDICT_CONSTRAST_2");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->nrows, 2);
  EXPECT_NEAR(c->real_col(1, 1), t.pv[0] - t.pv[1], 1e-12);
  EXPECT_NEAR(c->real_col(1, 2), t.pv[2] - t.pv[3], 1e-12);
  EXPECT_NEAR(c->real_col(2, 2), sed_of(t, 4, 3), 1e-12);
}

// ---------------------------------------------------------------------------
// Second-stage weights

TEST(SecondStageWeights, DiagonalOfTheInverse) {
  for (const wp hv : {1.0, 2.5}) {
    // Two values of an earlier statement come first, and cell 3 of the table is aliased. Omit is
    // off in the run below, yet the aliased cell gets no row: the weights are formed from the
    // estimable cells alone.
    Table t = random_table(2, 2, 2, 12u, {{3, -1}});
    SedRun r;
    r.heron = {hv};
    r.run(t, 2, 2, false, PREDICT_TWOSTAGE);
    ASSERT_FALSE(r.eh.terminate);
    const OUTPUT_TABLE* h = r.table("TABLE_PREDICT_HERON_2");
    ASSERT_NE(h, nullptr);
    // The estimable cells 1, 2 and 4 of the table, inverted by LAPACK.
    const std::vector<i8> cells = {3, 4, 6};
    std::vector<double> A(9);
    // LAPACK expects column-major storage, hence j * 3 + i. The factorisation must succeed before
    // dpotri, which replaces the lower triangle by that of the inverse; its diagonal is read at r2
    // * 3 + r2.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) A[static_cast<std::size_t>(j * 3 + i)] = t.v(cells[static_cast<std::size_t>(i)], cells[static_cast<std::size_t>(j)]);
    lapack_int n = 3, info = 0;
    char uplo = 'L';
    LAPACK_dpotrf(&uplo, &n, A.data(), &n, &info);
    ASSERT_EQ(info, 0);
    LAPACK_dpotri(&uplo, &n, A.data(), &n, &info);
    ASSERT_EQ(info, 0);
    ASSERT_EQ(h->nrows, 3);
    for (int r2 = 0; r2 < 3; ++r2) {
      EXPECT_EQ(h->real_col(1, r2 + 1), t.pv[static_cast<std::size_t>(cells[static_cast<std::size_t>(r2)] - 1)]);
      EXPECT_NEAR(h->real_col(2, r2 + 1), hv * A[static_cast<std::size_t>(r2 * 3 + r2)], 1e-10 * hv * A[static_cast<std::size_t>(r2 * 3 + r2)]);
    }
    std::vector<std::string> titles;
    for (i8 i = 0; i < h->ntitles; ++i) titles.push_back(*(*h->titles)[static_cast<std::size_t>(i)].txt);
    // A factor of 1 makes the second column the weights themselves. With another factor the column
    // is titled as effective replication, and a second title gives the divisor.
    if (hv == 1.0)
      EXPECT_EQ(titles, std::vector<std::string>{"Predicted values with Second Stage Weights"});
    else
      EXPECT_EQ(titles, (std::vector<std::string>{"Predicted values with Effective Replication (ER)",
                                                  "Divide ER by variance (2.500000) to get weights"}));
  }
}

TEST(SecondStageWeights, EdgeCases) {
  // No estimable cell: titles, no rows.
  {
    // Both kinds of non-estimable status are present, empty (0) and aliased (-1), and neither
    // leaves a row. The table is still made, unlike in the singular case below.
    Table t = random_table(0, 2, 1, 13u, {{1, 0}, {2, -1}});
    SedRun r;
    r.run(t, 2, 1, true, PREDICT_TWOSTAGE);
    const OUTPUT_TABLE* h = r.table("TABLE_PREDICT_HERON_2");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->nrows, 0);
    EXPECT_EQ(h->ntitles, 1);
  }
  // One estimable cell: HV / V(1, 1).
  {
    Table t = random_table(0, 2, 1, 14u, {{2, -1}});
    SedRun r;
    r.heron = {3.0};
    r.run(t, 2, 1, true, PREDICT_TWOSTAGE);
    const OUTPUT_TABLE* h = r.table("TABLE_PREDICT_HERON_2");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->nrows, 1);
    EXPECT_NEAR(h->real_col(2, 1), 3.0 / t.v(1, 1), 1e-14);
  }
  // Two cells with the same variance row: the notice, no table, the run
  // goes on.
  {
    Table t;
    t.A = 2, t.B = 1;
    t.pv = {1.0, 2.0};
    t.code = {1, 1};
    // The matrix is singular: after the first pivot of 2 the second is 2 - 2 * 2 / 2 = 0, so no
    // inverse exists.
    t.V = {2.0, 2.0, 2.0, 2.0};
    t.pack();
    SedRun r;
    r.run(t, 2, 1, true, PREDICT_TWOSTAGE);
    // The failure is recorded as a notice and must not set terminate, so that only this companion
    // table is lost.
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.table("TABLE_PREDICT_HERON_2"), nullptr);
    ASSERT_EQ(r.eh.n_messages, 1);
    EXPECT_EQ(r.eh.message(1).message, "two stage predict failed (0, 1, 2)");
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_NOTICE);
  }
}

}  // namespace
}  // namespace miv
