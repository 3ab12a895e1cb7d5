/*
 * Builds small variance models by hand, passes them to STRUCTURECHECK and compares its messages,
 * stop flag and edited arrays with fixed expectations. A test adds structure columns and
 * parameters first and calls run() last, because run() turns the column list into STRUC and hands
 * over the addresses of the model's members. The check can insert a parameter, so the tests read
 * the same members back to see that stored positions have moved with it. The last two tests cover
 * STORE_INITIAL_VALUES_TABLE: which rows it keeps, its flag letters, replacement of an earlier
 * table and refusal of equal labels.
 */
#include "model/variance_model/structure_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/parameters/initial_values_table.hpp"
#include "model/parameters/vcm_vcc_constraints.hpp"
#include "model/parameters/variance_structures.hpp"
#include "output/forms/output_table_json.hpp"
#include "output/tables/output_table_type.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

// A prepared variance model: STRUC columns, sections, term links and the
// parameter vectors.
struct Model {
  testterm::Factors fx;
  // Flat list of structure columns, STRUC_ROWS values each, one column after the other. run()
  // derives the column count from its length, so a test can still patch a single cell before the
  // run.
  std::vector<i8> columns;
  fmatrix<i8> STRUC, NRSECT;
  fvector<i8> STRLNK, GSAME, GKIND, GCODE;
  fvector<wp> GAMMAS, GVCM;
  // With FIRST at 2 the first entry of the links given to run() belongs to a term before the
  // random ones, which is why the tests put 0 there.
  i8 NGAMMA = 0, FIRST = 2;
  // A test may set single options here before run(), such as missing_values; run() overwrites just
  // the fields it assigns.
  STRUCTURECHECK_ARGS a;
  std::vector<Msg> msgs;
  bool terminated = false;

  Model() {
    fx.add("A", 4);
    fx.add("B", 3);
  }
  // Sizes the parameter arrays together so that they agree on NGAMMA. Entries of same beyond its
  // length stay 0, so a test without ties can leave it out.
  void parameters(const std::vector<wp>& g, const std::vector<i8>& same = {}) {
    ERROR_HANDLER eh;
    NGAMMA = static_cast<i8>(g.size());
    REALLOCATE_REAL_WP_1D(eh, GAMMAS, {.new_size = NGAMMA, .fill = 0.0});
    REALLOCATE_INTEGER_I8B_1D(eh, GKIND, {.new_size = NGAMMA, .fill = 1});
    REALLOCATE_INTEGER_I8B_1D(eh, GCODE, {.new_size = NGAMMA, .fill = CONSTRAINT_P});
    // GSAME gets one element more than there are parameters, and that last one stays 0.
    REALLOCATE_INTEGER_I8B_1D(eh, GSAME, {.new_size = NGAMMA + 1, .fill = 0});
    for (i8 j = 1; j <= NGAMMA; ++j) {
      GAMMAS(j) = g[static_cast<std::size_t>(j - 1)];
      if (j <= static_cast<i8>(same.size())) GSAME(j) = same[static_cast<std::size_t>(j - 1)];
    }
  }
  // sections: (records, parameter, first column) each.
  void run(const std::vector<i8>& links, const std::vector<std::array<i8, 3>>& sections, i8 rows = 100) {
    // Each link packs a chain of structure columns as 10000 times the column count plus the first
    // column: 10002 is one column at 2, 20002 is columns 2 and 3. A link of 0 names no column.
    ERROR_HANDLER eh;
    const i8 nc = static_cast<i8>(columns.size()) / STRUC_ROWS;
    STRUC = fmatrix<i8>(columns, STRUC_ROWS, nc);
    REALLOCATE_INTEGER_I8B_2D(eh, NRSECT, {.new_rows = 3, .new_columns = static_cast<i8>(sections.size()), .fill = 0});
    for (std::size_t i = 0; i < sections.size(); ++i)
      for (i8 r = 0; r < 3; ++r) NRSECT(r + 1, static_cast<i8>(i + 1)) = sections[i][static_cast<std::size_t>(r)];
    STRLNK = fvector<i8>(links);
    a.NSTRUC = nc;
    a.STRUC = &STRUC;
    a.NSECT = static_cast<i8>(sections.size());
    a.NRSECT = &NRSECT;
    a.STRLNK = &STRLNK;
    a.GSAME = &GSAME;
    // Passed by address because the check raises the count when it adds a parameter; the tests
    // then read NGAMMA from the model.
    a.NGAMMA = &NGAMMA;
    a.GKIND = &GKIND;
    a.NFACTP = static_cast<i8>(links.size());
    a.GAMMAS = &GAMMAS;
    a.FACTOR = &fx.FACTOR;
    a.GCODE = &GCODE;
    a.design_rows = rows;
    a.GVCM = &GVCM;
    a.FIRST_RANDOM_TERM = &FIRST;
    STRUCTURECHECK(eh, a);
    // The handler is local to this call, so its messages and stop flag are copied out before it
    // goes.
    msgs = testterm::messages(eh);
    terminated = eh.terminate;
  }
  void column(i8 n, i8 np, i8 kind, i8 first = 0, i8 row5 = 0, i8 row6 = 1, i8 term = 0, i8 component = 0) {
    testterm::add_struc_column(columns, n, np, kind, first, row5, row6, term, component);
  }
};

TEST(StructureCheck, SectionsAgainstTheDesignRows) {
  Model m;
  m.column(100, 0, KIND_ID);
  m.parameters({0.0, 1.0, 1.0});
  m.a.missing_values = -1;
  // Two sections of 100 records make 200, against 150 design rows, so the sizes cannot agree. The
  // negative missing_values set above goes with the message that blames removed missing values.
  m.run({0, 2}, {{100, 3, 1}, {100, 3, 1}}, 150);
  EXPECT_TRUE(m.terminated);
  EXPECT_EQ(m.msgs,
            (std::vector<Msg>{{ETYPE_ERROR, "R structure for the model is invalid, probably due to an imbalance caused "
                                            "by the removal of missing values"},
                              {ETYPE_CONTINUATION, "number of sections: 2, total size of sections: 200, number of rows "
                                                   "in design matrix: 150"}}));
}

// SAR coefficients are correlations, so a SAR residual beside the residual
// variance has one scale parameter, and no warning; a SAR with a variance
// of its own (row 5 below row 2) has two.
TEST(StructureCheck, SarResidualCoefficientsAreNoVariances) {
  struct Case {
    i8 np, row5;
    bool warned;
  };
  for (const Case& c : {Case{1, 1, false}, Case{2, 2, false}, Case{2, 1, true}}) {
    SCOPED_TRACE(std::to_string(c.np) + " parameters, " + std::to_string(c.row5) + " correlations");
    Model r;
    r.column(100, c.np, KIND_SAR, 3, c.row5);
    // The section uses parameter 2 and the structure starts at 3, so the list must have 2 + np
    // values: three for one parameter, four for two.
    r.parameters(c.np == 1 ? std::vector<wp>{0.0, 1.0, 0.3} : std::vector<wp>{0.0, 1.0, 0.3, 0.5});
    r.run({0}, {{100, 2, 1}});
    // Own variances are np minus row 5, giving 0, 0 and 1 for the three cases. With the section's
    // parameter added, the last case alone reaches 2.
    EXPECT_EQ(!r.msgs.empty(), c.warned);
  }
}

TEST(StructureCheck, VarianceScaleParameters) {
  // The residual's own variance and an AR structure with a variance.
  Model r;
  // Two parameters from position 3, one of them a correlation, leave one variance. Together with
  // the section's parameter 2 this makes the two scale parameters of the warning.
  r.column(100, 2, KIND_AR, 3, 1);
  r.parameters({0.0, 1.0, 1.0, 0.5});
  r.run({0}, {{100, 2, 1}});
  EXPECT_EQ(r.msgs, (std::vector<Msg>{{ETYPE_WARNING, "R structure for section 1 appears to have 2 variance scale "
                                                      "parameters to estimate"},
                                     {ETYPE_CONTINUATION, "normally (only) one structure term includes a variance, "
                                                          "maybe you should change the parameterisation"}}));
  // A random term on an identity with its variance: nothing to say.
  Model g;
  g.column(100, 0, KIND_ID);
  g.column(4, 1, KIND_ID, 4, 0, 1, 1, 0);
  g.parameters({0.0, -1e-37, 1.0, 0.3});
  g.run({0, 10002}, {{100, 3, 1}});
  EXPECT_TRUE(g.msgs.empty());
  // An unchanged count shows that no variance was inserted, since the identity already carries one
  // in parameter 4.
  EXPECT_EQ(g.NGAMMA, 4);
  // Two variances in one chain.
  Model two;
  two.column(100, 0, KIND_ID);
  two.column(4, 1, KIND_ID, 4, 0, 1, 1, 0);
  two.column(3, 1, KIND_DIAG, 5, 0, 1, 1, 0);
  two.parameters({0.0, -1e-37, 1.0, 0.3, 0.2});
  // Link 20002 joins columns 2 and 3 into one chain, and each has one parameter and no
  // correlation, so the count is 1 + 1 = 2.
  two.run({0, 20002}, {{100, 3, 1}});
  EXPECT_EQ(two.msgs, (std::vector<Msg>{{ETYPE_WARNING, "G structure for A has 2 variance scale parameters to estimate"},
                                       {ETYPE_CONTINUATION, "normally (only) one structure term includes a variance"}}));
}

TEST(StructureCheck, OverParameterisedAndXfaColumns) {
  Model m;
  m.column(100, 0, KIND_ID);
  // A structure of order 1 that carries two parameters has more of them than a single variance can
  // determine. The MA column below repeats this for the second factor, so that one error is
  // expected for each term.
  m.column(1, 2, KIND_AR, 4, 1, 1, 1, 1);
  m.column(1, 2, KIND_MA, 6, 1, 1, 2, 2);
  m.parameters({0.0, -1e-37, -1e-37, 1.0, 0.3, 0.1, 0.3, 0.1});
  m.run({0, 10002, 10003}, {{100, 4, 1}});
  ASSERT_EQ(m.msgs.size(), 2U);
  EXPECT_EQ(m.msgs[0], (Msg{ETYPE_ERROR, "Overparamaterized variance model: " + m.fx.FACTOR(1)}));
  EXPECT_EQ(m.msgs[1], (Msg{ETYPE_ERROR, "Overparamaterized variance model: " + m.fx.FACTOR(2)}));
  EXPECT_EQ(m.fx.FACTOR(1).size(), 48U);  // the name as stored, blanks and all
  EXPECT_TRUE(m.terminated);

  for (const bool zeros : {false, true}) {
    SCOPED_TRACE(zeros);
    Model x;
    x.column(100, 0, KIND_ID);
    // Order 5 with 2 in row 6 leaves 3 levels and 2 factors: 3 * 2 loadings and 3 specific
    // variances are the 9 parameters at positions 4 to 12. An unstructured matrix of 3 levels has
    // 3 * 4 / 2 = 6, the number in the note.
    x.column(5, 9, KIND_XFA, 4, 0, 2, 1, 0);
    std::vector<wp> g = {0.0, -1e-37, 1.0, 0.5, 0.5, 0.5, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    // These are parameters 5 and 6, the second and third of the structure. With them at zero the
    // note is no longer expected.
    if (zeros) g[4] = g[5] = 0.0;
    x.parameters(g);
    x.run({0, 10002}, {{100, 3, 1}});
    if (zeros) {
      EXPECT_TRUE(x.msgs.empty());
    } else {
      EXPECT_EQ(x.msgs,
                (std::vector<Msg>{
                    {ETYPE_NOTE, "the XFA term in A appears to have more free parameters (9-1) than formally expected "
                                 "(6), ignoring any formal user constraints"},
                    {ETYPE_CONTINUATION, "due to the use of a Levenberg type damping modification to avoid "
                                         "singularities, the FA parameters obtained will not be unique"},
                    {ETYPE_CONTINUATION, "since an aipenalty of zero has been specified, parameter constraints must be "
                                         "applied to avoid AI singularities"}}));
    }
    // Excess XFA parameters bring a note and not an error, so the run goes on in both cases.
    EXPECT_FALSE(x.terminated);
  }
}

TEST(StructureCheck, VarianceAddedToAChainOfCorrelations) {
  // Two correlation structures (parameters 4 and 5) and a later structure
  // (parameter 6): the variance goes in at 6.
  Model m;
  m.column(100, 0, KIND_ID);
  m.column(4, 1, KIND_COR, 4, 1, 1, 1, 1);
  m.column(3, 1, KIND_COR, 5, 1, 1, 1, 2);
  m.column(3, 1, KIND_ID, 6, 0, 1, 2, 0);
  m.parameters({0.0, -1e-37, 1.0, 0.4, 0.5, 0.6});
  m.run({0, 20002}, {{100, 3, 1}});
  EXPECT_EQ(m.msgs, (std::vector<Msg>{{ETYPE_WARNING, "adding Variance parameter for A;B"}}));
  EXPECT_EQ(m.NGAMMA, 7);
  // The new value sits between the chain's last parameter, 0.5 at 5, and the 0.6 that moved from 6
  // to 7.
  EXPECT_EQ((std::vector<wp>{m.GAMMAS(5), m.GAMMAS(6), m.GAMMAS(7)}), (std::vector<wp>{0.5, SP_0_1, 0.6}));
  EXPECT_EQ(m.GKIND(6), PTYPE_GAMMA);
  EXPECT_EQ(m.GCODE(6), CONSTRAINT_P);
  // The chain's last column takes the variance: its parameter count goes from 1 to 2 and its
  // common scale row names position 6. Column 4 belongs to another structure, and its first
  // parameter moves from 6 to 7.
  EXPECT_EQ(m.STRUC(STRUC_NPARAM, 3), 2);
  EXPECT_EQ(m.STRUC(STRUC_COMMON_SCALE, 3), 6);
  EXPECT_EQ(m.STRUC(STRUC_FIRST, 4), 7);
  EXPECT_EQ(m.a.added, 1);
}

TEST(StructureCheck, VarianceAddedToAChainWithoutParameters) {
  // Parameters: 1-2 terms, 3 the residual, 4 5 6 structures of other terms;
  // the chain (columns 2 and 3) owns none, so the new one goes after the
  // residual's, at 4, and every position from 4 on moves.
  Model m;
  m.column(100, 0, KIND_ID);
  m.column(4, 0, KIND_COR, 0, 0, 1, 1, 1);
  m.column(3, 0, KIND_COR, 0, 0, 1, 1, 2);
  m.column(3, 1, KIND_ID, 4, 0, 1, 2, 0);
  m.column(3, 1, KIND_ID, 5, 0, 1, 2, 0);
  // Column 5 (index 4 in the flat list) gets a common scale at parameter 4, a stored position that
  // has to move to 5 along with the others.
  m.columns[static_cast<std::size_t>(4 * STRUC_ROWS + STRUC_COMMON_SCALE - 1)] = 4;
  m.column(3, 1, KIND_ID, 6, 0, 1, 2, 0);
  m.parameters({0.0, -1e-37, 1.0, 0.4, 0.5, 0.6}, {0, 1, 0, 0, 4, -4});
  m.GVCM = fvector<wp>(std::vector<wp>{0, 1, 0, 0, 1, 0, 7, VCM_FILLER});
  m.run({0, 20002}, {{100, 3, 1}});
  EXPECT_EQ(m.NGAMMA, 7);
  EXPECT_EQ((std::vector<i8>{m.STRUC(STRUC_FIRST, 3), m.STRUC(STRUC_NPARAM, 3), m.STRUC(STRUC_COMMON_SCALE, 3)}),
            (std::vector<i8>{4, 1, 4}));
  EXPECT_EQ((std::vector<i8>{m.STRUC(STRUC_FIRST, 4), m.STRUC(STRUC_FIRST, 5), m.STRUC(STRUC_FIRST, 6)}),
            (std::vector<i8>{5, 6, 7}));
  EXPECT_EQ(m.STRUC(STRUC_COMMON_SCALE, 5), 5);
  // The section's parameter 3 lies before the insertion point, so its reference must stay as it
  // was.
  EXPECT_EQ(m.NRSECT(2, 1), 3);
  EXPECT_EQ(m.FIRST, 2);
  std::vector<i8> same;
  for (i8 j = 1; j <= 7; ++j) same.push_back(m.GSAME(j));
  // A zero goes in for the new parameter 4. References to 4 become 5 with their sign kept, while
  // the reference to 1 lies below the insertion and stays.
  EXPECT_EQ(same, (std::vector<i8>{0, 1, 0, 0, 0, 5, -5}));
  std::vector<wp> gvcm(m.GVCM.data(), m.GVCM.data() + m.GVCM.size());
  // The six leading coefficients become seven with a zero for the new parameter; the trailing 7
  // and the filler keep their values.
  EXPECT_EQ(gvcm, (std::vector<wp>{0, 1, 0, 0, 0, 1, 0, 7, VCM_FILLER}));
  EXPECT_EQ(m.GAMMAS(4), SP_0_1);
  EXPECT_EQ(m.GAMMAS(7), 0.6);
}

TEST(InitialValuesTable, RowsLettersAndReplacement) {
  fvector<wp> g(std::vector<wp>{0.5, 1.5, 2.5});
  fvector<i8> codes(std::vector<i8>{4, 0, 9});
  ERROR_HANDLER eh;
  STRING_ARRAY labels;
  for (const char* l : {"A", "", "B"}) labels.SAT_ADD_STRING(eh, l);
  OUTPUT_TABLE_STORE store;
  STORE_INITIAL_VALUES_TABLE(eh, store, g, codes, labels);
  fvector<i8> later(std::vector<i8>{9, 0, 1});
  STORE_INITIAL_VALUES_TABLE(eh, store, g, later, labels);  // replaces the first
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(store.ntables, 1);
  const OUTPUT_TABLE& t = *store.table(OTST_REGISTER_TABLE(store, eh, "TABLE_INITVALS"));
  ASSERT_EQ(t.nrows, 2);
  // The entry with the empty label gets no row, yet the ID column keeps parameter positions, so
  // the second row shows 3 and not 2.
  EXPECT_EQ((std::vector<i8>{t.integer_col(1, 1), t.integer_col(1, 2)}), (std::vector<i8>{1, 3}));
  EXPECT_EQ((std::vector<wp>{t.real_col(1, 1), t.real_col(1, 2)}), (std::vector<wp>{0.5, 2.5}));
  const auto& text = *t.string_col;
  // The letters come from the second call: code 9 gives H and code 1 gives P. Had the first table
  // survived, A would show the F of code 4.
  EXPECT_EQ((std::vector<std::string>{std::string(text[0].text(1)), std::string(text[1].text(1)),
                                      std::string(text[0].text(2)), std::string(text[1].text(2))}),
            (std::vector<std::string>{"A", "H", "B", "P"}));
  const std::string json = OTT_TO_JSTR(t, eh, {.full = true});
  for (const char* title : {"\"ID\"", "\"Label\"", "\"Value\"", "\"Con_Flg\""})
    EXPECT_NE(json.find(title), std::string::npos) << title;

  // "." and "F" from codes 0 and 4.
  OUTPUT_TABLE_STORE other;
  STRING_ARRAY ab;
  for (const char* l : {"a", "b"}) ab.SAT_ADD_STRING(eh, l);
  fvector<i8> dot(std::vector<i8>{0, 4});
  STORE_INITIAL_VALUES_TABLE(eh, other, g, dot, ab);
  const auto& flags = (*other.table(1)->string_col)[1];
  EXPECT_EQ(std::string(flags.text(1)) + std::string(flags.text(2)), ".F");
}

TEST(InitialValuesTable, DuplicateLabels) {
  fvector<wp> g(std::vector<wp>{0.5, 1.5});
  fvector<i8> codes(std::vector<i8>{0, 1});
  ERROR_HANDLER eh;
  STRING_ARRAY labels;
  // The two labels differ by trailing blanks alone and still count as equal, as the message with
  // the trimmed name shows.
  for (const char* l : {"Residual", "Residual  "}) labels.SAT_ADD_STRING(eh, l);
  OUTPUT_TABLE_STORE store;
  STORE_INITIAL_VALUES_TABLE(eh, store, g, codes, labels);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(testterm::messages(eh), (std::vector<Msg>{{ETYPE_INTERNAL, "duplicate variance component label: Residual"}}));
  // The clash must be found before a table is entered, so that a failed call leaves the store
  // empty.
  EXPECT_EQ(store.ntables, 0);
}

}  // namespace
}  // namespace miv
