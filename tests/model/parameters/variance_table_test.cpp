/*
 * Runs VARIABLE_TABLE_GUTS over small hand-built models in its two modes: the set-up walk, which
 * fills a list of parameter names, and the report walk, which fills an output table and prints
 * lines to UNIT_VVP. Walk collects a model as parallel vectors, so the order of its plain, param
 * and structure calls fixes the positions that nrsect and the structure columns refer to. Report
 * builds one fixed model on a Walk, runs the report in its constructor and keeps the results for
 * the tests to read.
 */
#include "model/parameters/variance_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/parameters/variance_structures.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

// The arrays of a model around one walk.
struct Walk {
  testterm::Factors fx;
  // Flat, 16 entries to a column; setup derives the number of columns from the length.
  std::vector<i8> sv;  // STRUC columns
  std::vector<wp> g;
  std::vector<i8> codes, types;
  std::vector<i8> link, pcount, pterm, excluded;
  // The first entry is the section's number of records and the second the position of its variance
  // in g: {4, 1, 1, 6, 2, 2} is two sections of 4 and 6 records with variances at 1 and 2. nsect
  // has to be set to match.
  std::vector<i8> nrsect;  // 3 per section
  i8 nsect = 1, nspat = 1, nrecords = 10, ntrt = 1, weight = 0;
  STRUCTURE_NAME_TABLE names;
  // Kept across calls of setup, so the messages of repeated walks add up here.
  ERROR_HANDLER eh;

  Walk() { CDT_SET_STRUCTURE_NAMES(names); }
  // Adds one entry to each of the three per-parameter vectors, which must stay equally long.
  // Positions count from 1 in the order of the calls.
  void param(wp v, i8 type = 2, i8 code = CONSTRAINT_P) {
    g.push_back(v);
    types.push_back(type);
    codes.push_back(code);
  }
  // Also adds one entry to each of the four vectors for plain parameters. Entry k there lines up
  // with position k of g only if the plain calls come before any direct call of param.
  void plain(wp v, i8 term, i8 lk, i8 count) {
    param(v, 1);
    link.push_back(lk);
    pcount.push_back(count);
    pterm.push_back(term);
    excluded.push_back(0);
  }
  // A structure column: dimension, parameters, kind, first, term, component.
  void structure(i8 n, i8 np, i8 kind, i8 first, i8 term, i8 comp) {
    testterm::add_struc_column(sv, n, np, kind, first, 0, 1, term, comp);
  }

  // The set-up walk: the names list.
  std::vector<std::string> setup() {
    // The arguments are built anew from the vectors on each call, so a test can walk the same
    // model twice.
    const fmatrix<i8> S(sv, 16, static_cast<i8>(sv.size() / 16));
    const fvector<wp> G(g);
    const fvector<i8> C(codes), Ty(types), L(link), PC(pcount), PT(pterm), EX(excluded);
    const fvector<i8> counts(std::vector<i8>(g.size(), 7));
    const fmatrix<i8> NR(nrsect, 3, nsect);
    COMMUNICATION ct = testterm::settings();
    STRING_ARRAY list;
    VARIABLE_TABLE_GUTS(eh, {.comm = ct, .report = false, .nstruc = S.columns(), .struc = S,
                             .nplain = static_cast<i8>(link.size()), .nsect = nsect, .nspat = nspat,
                             .ngamma = static_cast<i8>(g.size()), .nrecords = nrecords, .ntrt = ntrt, .link = L,
                             .gammas = G, .position_counts = counts, .weight_indicator = weight, .plain_counts = PC,
                             .plain_terms = PT, .nrsect = NR, .types = Ty, .kind_names = names, .inter = fx.INTER,
                             .factor = fx.FACTOR, .flevel = fx.FLEVEL, .codes = C, .excluded = EX, .names = &list});
    std::vector<std::string> out;
    // A position without a name becomes "-", which keeps the index in the result in step with the
    // parameter position.
    for (i8 k = 1; k <= list.SAT_SIZE(); ++k) out.emplace_back(list.is_set(k) ? std::string(list.text(k)) : "-");
    return out;
  }
};

TEST(VariableTableGuts, SetupNamesOfResidualParameters) {
  // units without parameters: its scale under its own name.
  {
    Walk w;
    const i8 u = w.fx.add("units", 10, -9);
    w.structure(10, 0, KIND_ID, 0, u, u);
    w.param(1.0);
    w.nrsect = {10, 1, 1};
    EXPECT_EQ(w.setup(), (std::vector<std::string>{"units!SCA_V"}));
  }
  // A residual structure with parameters: the scale first, as Residual.
  {
    Walk w;
    const i8 t = w.fx.add("ar1(Row)", 10, -40, 1, 0, 1);
    // The structure's own parameter starts at 2 because nrsect places the section variance at 1.
    w.structure(10, 1, KIND_AR, 2, t, t);
    w.param(1.0);
    w.param(0.5, 3);
    w.nrsect = {10, 1, 1};
    const auto names = w.setup();
    EXPECT_EQ(names[0], "Residual!SCA_V");
  }
  // Two sections: the second section's variance is Residual_2.
  {
    Walk w;
    w.nsect = 2;
    w.structure(4, 0, KIND_ID, 0, 0, 0);
    w.structure(6, 0, KIND_ID, 0, 0, 0);
    w.param(1.0);
    w.param(2.0);
    w.nrsect = {4, 1, 1, 6, 2, 2};
    EXPECT_EQ(w.setup(), (std::vector<std::string>{"Residual_1!SCA_V", "Residual_2!SCA_V"}));
  }
}

// There are eleven positions: 1 and 2 plain, 3 the section variance, 4 ... 6 structure 2, 7 and 8
// a gap, 9 structure 3, 10 and 11 trailing. The expected list has one entry for each, in that
// order.
TEST(VariableTableGuts, SetupNamesOfTermsAndGaps) {
  Walk w;
  const i8 u = w.fx.add("units", 10, -9);
  const i8 v = w.fx.add("Variety", 25, 3, 0, 1);
  const i8 site = w.fx.add("Site", 3, 3, 0, 2);
  const i8 dg = w.fx.add("diag(Site)", 3, -40, 24, site, 0);
  const i8 st = w.fx.add("diag(Site):Variety", 75, dg, v, 0, 0, 0);
  const i8 g2 = w.fx.add("Block", 4, 3, 0, 3);
  // Plain parameters: Variety (listed), a handed-over slot at 0 for the
  // structure 3 (named by its term Block), then the section variance.
  w.plain(0.3, v, 1, 25);
  // 10003 is 1 x 10000 + 3: one structure, starting at column 3. Position 2 therefore stays
  // without a name, and Block turns up in the name of position 9.
  w.plain(0.0, g2, 10003, 4);
  w.param(1.0);  // 3: section variance
  w.nrsect = {10, 3, 1};
  w.structure(10, 0, KIND_ID, 0, u, u);
  // Structure 2: DIAG of diag(Site):Variety at 4 ... 6, one of them 0.
  w.structure(3, 3, KIND_DIAG, 4, st, dg);
  // The zero at position 5 keeps its name, Site_2, since it belongs to a structure's block; the
  // trailing zero at position 10 gets none.
  w.param(0.2);
  w.param(0.0);
  w.param(0.4);
  // Structure 3: one parameter two positions late (7 unset, 8 set), at 9.
  w.structure(4, 1, KIND_ID, 9, 0, 0);
  // Structure 2 ends at 6, so the block of structure 3 would follow at 7, but its column says 9.
  // Both skipped positions stay unnamed, whether unset or holding a value.
  w.param(GAMMA_UNSET);
  w.param(0.7);
  w.param(0.9);
  // Structure 4: a block before the section variance is not listed.
  w.structure(2, 1, KIND_AR, 2, 0, 0);
  // Trailing: a zero (not listed) and a set value.
  w.param(0.0);
  // Position 11 lies behind the last structure and is named as a residual variance.
  w.param(3.0);
  const auto names = w.setup();
  const std::vector<std::string> expected = {"Variety!IDV_V",
                                             "-",
                                             "units!SCA_V",
                                             "diag(Site):Variety!Site_1!DIAG_V",
                                             "diag(Site):Variety!Site_2!DIAG_V",
                                             "diag(Site):Variety!Site_3!DIAG_V",
                                             "-",
                                             "-",
                                             // no term of its own: the open term stays the prefix
                                             "diag(Site):Variety!Block!ID_V",
                                             "-",
                                             "Residual!SCA_V"};
  EXPECT_EQ(names, expected);
  const std::vector<Msg> msgs = testterm::messages(w.eh);
  const std::vector<Msg> warned = {{3, "components for Block may be misreported"},
                                   {9999, "because the model term was not specified correctly."}};
  EXPECT_EQ(msgs, warned);
  w.setup();  // a second walk does not repeat the warning
  EXPECT_EQ(testterm::messages(w.eh), warned);
}


// The report walk over plain parameters, the section variance and a fixed
// unstructured matrix.
struct Report {
  Walk w;
  OUTPUT_TABLE table;
  fvector<wp> ai_variance;
  i8 omitted = -1, first_code = -1, last_ai = -1, changed = -1;
  // Starts at a value other than the -1 that ReportRows expects, so the test can tell that the
  // walk has set it.
  i4 special = 7;
  std::vector<std::string> vvp;

  // The arguments decide the columns. The real ones are SIGMA, SE and ZRATIO for (0, false), SIGMA
  // alone for (1, false), and GAMMA, SIGMA and ZRATIO for (0, true); real_col counts them in that
  // order.
  explicit Report(i8 no_se, bool sa_like = false) {
    ERROR_HANDLER& eh = w.eh;
    const i8 u = w.fx.add("units", 10, -9);
    const i8 v = w.fx.add("Variety", 25, 3, 0, 1);
    const i8 b = w.fx.add("Block", 4, 3, 0, 2);
    const i8 us = w.fx.add("us(Site)", 2, -40, 25, 0, 0);
    w.plain(0.3, v, 1, 25);
    w.plain(0.2, b, 2, 4);
    w.param(1.0);
    w.nrsect = {10, 3, 1};
    w.structure(10, 0, KIND_ID, 0, u, u);
    w.structure(2, 3, KIND_US, 4, us, us);
    // The triangle of a 2 x 2 matrix by rows, (1,1), (2,1), (2,2), at positions 4 ... 6 and fixed
    // throughout. Only the 0.5 gets a row in the report.
    w.param(1.0, 1, CONSTRAINT_F);
    w.param(0.0, 4, CONSTRAINT_F);
    w.param(0.5, 1, CONSTRAINT_F);
    OTT_INITIALISE(table, eh, "TABLE_VARCOMP");
    OTT_ADD_COLUMN(table, eh, ot_col_type_string, "LABEL", {.name = "Model_Term"});
    if (sa_like) OTT_ADD_COLUMN(table, eh, ot_col_type_real, "GAMMA", {.name = "Gamma", .fmt = "G14.6"});
    OTT_ADD_COLUMN(table, eh, ot_col_type_real, "SIGMA", {.name = "Sigma", .fmt = "G14.6"});
    if (no_se < 1) {
      if (!sa_like) OTT_ADD_COLUMN(table, eh, ot_col_type_real, "SE", {.name = "SE", .fmt = "G14.6"});
      OTT_ADD_COLUMN(table, eh, ot_col_type_real, "ZRATIO", {.name = "Sigma/SE", .fmt = "F7.2"});
      OTT_ADD_COLUMN(table, eh, ot_col_type_integer, "PCH", {.name = "%", .fmt = "I4"});
      OTT_ADD_COLUMN(table, eh, ot_col_type_string, "BOUND", {.name = "C", .fmt = "A4"});
    }
    // A packed triangle of order 5 has 5 x 6 / 2 = 15 entries, and diagonal element k is entry k
    // (k + 1) / 2. Counted from 0 the diagonal is at 0, 2, 5, 9 and 14. The 0.5 elsewhere differs
    // from every diagonal value, so a wrong index would show in a standard error.
    std::vector<wp> packed(15, 0.5);
    packed[0] = 0.01;   // AI 1
    packed[2] = 0.04;   // AI 2
    packed[5] = 0.09;   // AI 3
    packed[9] = 0.16;   // AI 4
    packed[14] = 0.25;  // AI 5
    ai_variance = fvector<wp>(packed);
    const fmatrix<i8> S(w.sv, 16, 2);
    // The previous values differ from the present ones only at position 1, 0.25 against 0.3, so
    // one row shows a change.
    const fvector<wp> G(w.g), previous(std::vector<wp>{0.25, 0.2, 1.0, 1.0, 0.0, 0.5});
    const fvector<i8> C(w.codes), Ty(w.types), L(w.link), PC(w.pcount), PT(w.pterm), EX(w.excluded);
    // The group -3 of parameter 1 appears as the 3 in its code text "P  3".
    const fvector<i8> counts(std::vector<i8>(6, 7)), groups(std::vector<i8>{-3, 0, 0, 0, 0, 0});
    // Parameters 1 and 3 have AI rows 1 and 2. The matrix at 4 ... 6 has 0 here, yet its elements
    // take rows 3 ... 5, which is how the 0.5 comes to the standard error sqrt(0.25) = 0.5.
    const fvector<i8> ai(std::vector<i8>{1, 0, 2, 0, 0, 0});
    const fmatrix<i8> NR(w.nrsect, 3, 1);
    COMMUNICATION ct = testterm::settings(sa_like);
    // The walk prints while it fills the table, so it has to run inside capture, which returns the
    // lines sent to UNIT_VVP.
    vvp = testterm::capture(UNIT_VVP, [&] {
      VARIABLE_TABLE_GUTS(eh, {.comm = ct, .report = true, .nstruc = 2, .struc = S, .nplain = 2, .nsect = 1,
                               .nspat = 1, .ngamma = 6, .nrecords = 10, .ntrt = 1, .link = L, .gammas = G,
                               .position_counts = counts, .weight_indicator = 0, .plain_counts = PC,
                               .plain_terms = PT, .nrsect = NR, .types = Ty, .kind_names = w.names,
                               .inter = w.fx.INTER, .factor = w.fx.FACTOR, .flevel = w.fx.FLEVEL, .codes = C,
                               .excluded = EX, .table = &table, .scale = 20.0, .previous = &previous,
                               .ai_variance = &ai_variance, .groups = &groups, .omitted = &omitted,
                               .no_se = no_se, .special = &special, .gamma_param = false, .print = true,
                               .first_code = &first_code, .last_ai = &last_ai, .changed = &changed,
                               .ai_positions = &ai});
    });
  }
  // The column number counts string columns alone: 1 is LABEL and 2 is BOUND, whatever columns lie
  // between them.
  std::string text(i8 column, i8 row) const {
    return std::string((*table.string_col)[static_cast<std::size_t>(column - 1)].element(row).view());
  }
};

// The standard error is the root of the AI variance: sqrt(0.01) = 0.1 and z = 0.3 / 0.1 = 3 for
// Variety, sqrt(0.04) = 0.2 and z = 5 for units. Block holds 0.2 in the model but has no AI row,
// and its row is expected with value 0, code B and a standard error of 1e-21.
TEST(VariableTableGuts, ReportRows) {
  Report r(0);
  EXPECT_TRUE(testterm::messages(r.w.eh).empty());
  ASSERT_EQ(r.table.nrows, 4);
  const std::vector<std::string> labels = {"Variety!IDV_V", "Block!IDV_V", "units!SCA_V", "us(Site)!Site_2_2!US_V"};
  const std::vector<std::string> codes = {"P  3", "B   ", "P   ", "F   "};
  // value, SE, z, percentage: r = 1 / sqrt(v); the change of Variety is
  // r (x - x0) times the scale: 10 x 0.05 x 20 = 10, shown as 999.
  const std::vector<std::array<wp, 3>> reals = {{0.3, 0.1, 3.0}, {0.0, 1e-21, 0.0}, {1.0, 0.2, 5.0}, {0.5, 0.5, 1.0}};
  const std::vector<i8> percent = {999, 0, 0, 0};
  for (i8 row = 1; row <= 4; ++row) {
    const auto k = static_cast<std::size_t>(row - 1);
    EXPECT_EQ(r.text(1, row), labels[k]);
    EXPECT_EQ(r.text(2, row), codes[k]);
    for (i8 c = 1; c <= 3; ++c) EXPECT_NEAR(r.table.real_col(c, row), reals[k][static_cast<std::size_t>(c - 1)], 1e-12) << row;
    EXPECT_EQ(r.table.integer_col(1, row), percent[k]);
  }
  // The fixed variance 1 and covariance 0 are left out.
  EXPECT_EQ(r.ai_variance(6), -1.0);
  // Entries 6 and 10 are the diagonal places of AI rows 3 and 4. The walk overwrites their 0.09
  // and 0.16 with -1, while row 5 keeps its 0.25.
  EXPECT_EQ(r.ai_variance(10), -1.0);
  EXPECT_EQ(r.ai_variance(15), 0.25);
  EXPECT_EQ(r.omitted, 4);
  EXPECT_EQ(r.special, -1);
  // Two rows from the AI positions and three for the matrix make 5, the order of the packed
  // triangle; the omitted elements still use up their numbers.
  EXPECT_EQ(r.last_ai, 5);
  EXPECT_EQ(r.first_code, -1);
  EXPECT_EQ(r.changed, 1);
  ASSERT_EQ(r.vvp.size(), 4U);
  // A34 right-justifies the trimmed label.
  EXPECT_EQ(r.vvp[0], " " + std::string(21, ' ') + "Variety!IDV_V  0.300000      0.300000       3.00 999 P  3");
}

// Without standard errors the fixed 1 and 0 of the matrix are left out as well, so there are again
// four rows.
TEST(VariableTableGuts, ReportWithoutStandardErrors) {
  Report r(1);
  EXPECT_TRUE(testterm::messages(r.w.eh).empty());
  EXPECT_EQ(r.table.nrows, 4);
  EXPECT_EQ(r.table.real_col.rows(), 1);  // the value column only
}

TEST(VariableTableGuts, StandAloneReport) {
  Report r(0, true);
  EXPECT_TRUE(testterm::messages(r.w.eh).empty());
  ASSERT_EQ(r.table.nrows, 4);
  EXPECT_EQ(r.table.real_col.rows(), 3);  // gamma, value, z: no SE column
  // In this form the label has a length of 36, so the test compares only its start.
  EXPECT_EQ(r.text(1, 1).size(), 36U);
  EXPECT_EQ(r.text(1, 1).substr(0, 7), "Variety");
  // The ratio is still 0.3 / 0.1, although the table has no column for the standard error.
  EXPECT_NEAR(r.table.real_col(3, 1), 3.0, 1e-12);
  ASSERT_EQ(r.table.line_inserts.n_inserts, 1);
  const LINE_INSERT& line = *(*r.table.line_inserts.inserts)[0].p;
  EXPECT_EQ(line.txt, "us(Site) 2 effects");
  EXPECT_EQ(line.lineno, 3);
}

}  // namespace
}  // namespace miv
