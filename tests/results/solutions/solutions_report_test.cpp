// The solutions table: its columns, the walk of the model terms and their
// blocks, the labels of the levels, the tau equation and the fitted spline
// curves.
#include "results/solutions/solutions_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "../../model/term_fixture.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "../report_files.hpp"
#include "store/ainv_mtxs_type.hpp"

#ifndef MIVERN_TEST_DATA_DIR
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

TEST(GeneratedLevelLabel, ClassesAndFactors) {
  COMMUNICATION ct;
  ct.SA_LIKE = true;  // function names as written: xfa and fa differ
  struct Case {
    const char* term;
    i8 nlev, factors, d;
    const char* want;
  };
  const Case cases[] = {
      {"Variety", 0, 0, 7, "Class__7"},
      {"Variety", 0, 0, 42, "Class_42"},
      {"Variety", 0, 0, 317, "Class317"},
      {"Variety", 0, 0, 4521, "4521"},
      {"Variety", 0, 0, 123456, "123456"},
      {"Variety", 0, 0, 1234567, " 1234567"},
      // An xfa term of 20 specific levels and 12 factors: levels 21 ... 32.
      {"xfa(Site, 12):Variety", 32, 12, 22, "Factor_2"},
      {"xfa(Site, 12):Variety", 32, 12, 21, "Factor_1"},
      {"xfa(Site, 12):Variety", 32, 12, 31, "Factor_11"},
      {"xfa(Site, 12):Variety", 32, 12, 20, "Class_20"},
      {"fa(Site, 12):Variety", 32, 12, 22, "Class_22"},
  };
  for (const Case& c : cases) EXPECT_EQ(L_GENERATED_LEVEL_LABEL(ct, c.term, c.nlev, c.factors, c.d), c.want) << c.d;
}

// A fitted model of five reported terms, in equation order:
//   mu (1 equation), Variety (3, labelled), Animal (3, identifiers),
//   Site:Variety (2 blocks of 3: Site labelled, its second label "NA"),
//   spl(x,3) (3 equations, a spline over 4 points).
// Term numbers: 1 Variety, 2 Animal, 3 Site:Variety, 4 Site, 5 spl(x,3), 6 mu.
struct Report {
  testterm::Factors fx;
  std::vector<i8> term_index = {6, 1, 2, 3, 5};
  std::vector<i8> rlevel = {1, 3, 3, 6, 3};
  std::vector<i8> groups = {0, 0, 0, 0, 0};
  std::vector<i8> tyfact = {0, 0, 1, 0, 0};
  std::vector<i8> single = {1, 1, 0, 1, 1, 1};
  std::vector<i2> kinds = {1, 2, -1, 0, 0, 0};  // by level-code index: Variety, Site, Animal, -
  std::vector<std::string> labels;
  std::vector<i8> sets = {0, 3, -1, 0, 1, 3, 2, -1, 0, 1};  // 5 x 2: offset, count, map column, -, kind
  std::vector<i8> identifiers = {1001, 1002, 1003};
  std::vector<wp> design;  // the registry entry of the spline: 4 knots, then 4 x 3 design values
  AINV_MTXS registry;
  fmatrix<wp> soln;
  fvector<wp> se;
  i8 width = 1, neq = 17, tau = 0, report_group = 0, all_groups = 1;
  std::string tau_text = "1.0", comment = std::string(20, ' ');
  bool sa_like = false, files = false;
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  // The effects of the term to copy by level (row 1 cross-validated, row 2
  // standard) and the fold of each level.
  fmatrix<wp> copied = fmatrix<wp>(std::vector<wp>(6, -1e-37), 2, 3);
  std::vector<i8> folds = {2, 5, 2};
  i8 copy_term = 0, copy_k = 5;
  std::vector<fvector<i8>> index;      // label sets of kind 2
  std::vector<i8> struc = std::vector<i8>(16, 0);
  i8 blup = 1;

  Report() {
    fx.add("Variety", 3, 0, 0, 0, 0, 3);
    fx.add("Animal", 3, -1, 0, 2, 0, 3);
    fx.add("Site:Variety", 6, 4, 1, 2, 3, 6);
    fx.add("Site", 2, 0, 0, 1, 0, 2);
    fx.add("spl(x,3)", 3, -3, 1, 3, 4, 3);
    fx.add("mu", 1, 0, 0, 3, 0, 1);
    for (const char* l : {"Alpha", "Beta", "Gamma", "North", "NA", ""}) {
      std::string s(l);
      s.resize(12, ' ');
      labels.push_back(s);
    }
    design = {0.0, 1.0, 2.0, 4.0};
    const std::vector<wp> basis = {1, 0, 0, 0.5, 0.5, 0, 0, 0.5, 0.5, 0, 0, 1};
    design.insert(design.end(), basis.begin(), basis.end());
    AINV_MTX e;
    e.AINV = fvector<wp>(design);
    e.nrow = 4;
    registry.M = {AINV_MTX{}, AINV_MTX{}, e};
    registry.MUSED = 3;
    // Row e: solution e / 4, GI e / 2, its variance 4; standard-error factor e / 8.
    std::vector<wp> cells;
    for (i8 c = 1; c <= 3; ++c)
      for (i8 e = 0; e < neq; ++e) cells.push_back(c == 1 ? e / 4.0 : c == 2 ? e / 2.0 : 4.0);
    soln = fmatrix<wp>(cells, neq, 3, 0, 1);
    std::vector<wp> f;
    for (i8 e = 0; e < neq; ++e) f.push_back(e / 8.0);
    se = fvector<wp>(f, 0);
  }
  void columns(i8 c) {
    std::vector<wp> cells(soln.data(), soln.data() + neq * c);
    soln = fmatrix<wp>(cells, neq, c, 0, 1);
  }

  const OUTPUT_TABLE& run() {
    const fvector<i8> G(groups), TY(tyfact), TI(term_index), RL(rlevel), SF(single);
    const fmatrix<i8> S(struc, 16, 1);
    const fmatrix<i8> designs(std::vector<i8>{3, 4}, 2, 1);
    const fmatrix<i8> label_sets(sets, 5, 2);
    COMMUNICATION ct = testterm::settings(sa_like);
    ct.OUTPUT_TO_FILE = files;
    const i8 it = OTST_REGISTER_TABLE(store, eh);
    OUTPUT_TABLE& t = *store.table(it);
    SOLUTIONS_REPORT(eh,
                     {.comm = ct, .registry = registry, .groups = G, .struc = S,
                      .nfact = static_cast<i8>(term_index.size()), .tyfact = TY, .spline_designs = &designs,
                      .identifier_mode = 1, .identifier_count = 3, .neq = neq, .soln = soln, .se_factors = se,
                      .level_codes = identifiers, .copy_target = &copied, .copy_keys = folds, .label_sets = label_sets,
                      .label_index = index, .labels = labels, .level_map = {}, .scale = 2.0, .max_term = 6,
                      .term_index = TI, .width_request = width, .single_factor = SF, .inter = fx.INTER,
                      .nlev = fx.NLEV, .gammas = {}, .factor = fx.FACTOR, .copy_l = 1, .copy_m = 1, .copy_k = copy_k,
                      .rlevel = RL, .tau_text = tau_text, .level_code_kind = kinds, .comment = comment,
                      .tau_equation = tau, .label_width = 12, .residual_file = false,
                      .report_group = report_group, .all_groups = all_groups, .copy_term = copy_term,
                      .direction = 0, .blup = blup, .factor_level_codes = {}, .value_lists = nullptr},
                     t);
    return t;
  }
};

std::vector<std::string> text_column(const OUTPUT_TABLE& t, i8 p) {
  std::vector<std::string> v;
  for (i8 r = 1; r <= t.nrows; ++r)
    v.emplace_back((*t.string_col)[static_cast<std::size_t>(p - 1)].element(r).view());
  return v;
}
std::vector<std::string> tags(const OUTPUT_TABLE& t) {
  std::vector<std::string> v;
  for (i8 c = 1; c <= t.cinfo.ncol; ++c) v.push_back(t.cinfo.column(c).tag.value_or(""));
  return v;
}

TEST(SolutionsReport, ColumnsByWidthRequestAndStyle) {
  using TAGS = std::vector<std::string>;
  struct Case {
    i8 width, soln_columns;
    bool sa_like;
    TAGS want;
  };
  const Case cases[] = {
      {1, 3, false, {"LABEL", "EFFECT", "SE"}},
      {1, 1, true, {"LABEL", "LVL", "EFFECT", "SE"}},
      {3, 3, false, {"LABEL", "EFFECT", "SE", "GI", "AOM"}},
  };
  for (const Case& c : cases) {
    Report r;
    r.width = c.width;
    r.sa_like = c.sa_like;
    r.columns(c.soln_columns);
    const OUTPUT_TABLE& t = r.run();
    EXPECT_EQ(r.eh.n_messages, 0) << c.width;
    EXPECT_EQ(tags(t), c.want);
    EXPECT_EQ(t.nrows, 16);
  }
  // Too narrow a SOLN: the internal message and an empty table.
  Report r;
  r.width = 3;
  r.columns(2);
  const OUTPUT_TABLE& t = r.run();
  ASSERT_EQ(r.eh.n_messages, 1);
  EXPECT_EQ(r.eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(r.eh.message(1).message, "expected the second dimension of SOLN array to be at least 3, size = 2");
  EXPECT_EQ(t.nrows, 0);
  EXPECT_EQ(t.cinfo.ncol, 0);
}

TEST(SolutionsReport, TermsWithoutEquationsAndOtherGroups) {
  // Variety has no equations: nothing moves; Animal belongs to group 2 of a
  // report of group 1: its equations are passed over.
  Report r;
  r.rlevel[1] = 0;
  r.groups[2] = 2;
  r.report_group = 1;
  r.all_groups = 0;
  const OUTPUT_TABLE& t = r.run();
  ASSERT_EQ(t.nrows, 1 + 6 + 3);
  // mu at equation 1, then Site:Variety from equation 2 + 3 = 5.
  EXPECT_EQ(t.real_col(1, 1), 0.25);
  EXPECT_EQ(t.real_col(1, 2), 5 / 4.0);
  EXPECT_EQ(t.real_col(2, 2), 2.0 * 5 / 8.0);
  EXPECT_EQ(text_column(t, 1)[1], "Site:Variety_North.Alpha");
}

TEST(SolutionsReport, TauEquationAndText) {
  {
    // Animal, the third model term, after terms of 1 and 3 equations:
    // equation 5; its solution 1.25 in F12.7.
    Report r;
    r.tau = -2;
    r.run();
    EXPECT_EQ(r.tau, 5);
    EXPECT_EQ(r.tau_text, "1.2500000");
    EXPECT_EQ(r.eh.n_messages, 0);
  }
  {
    // The third model term after terms of 1 and 5 equations is equation 7;
    // a solution above 100 in F12.3.
    Report r;
    r.rlevel[1] = 5;
    r.fx.NLEV(1) = 5;
    r.soln(7, 1) = -123.25;
    r.tau = -2;
    r.run();
    EXPECT_EQ(r.tau, 7);
    EXPECT_EQ(r.tau_text, "-123.250");
  }
  {
    // A term outside the model: the notice, and the tau equation stays.
    Report r;
    r.term_index = {6, 1, 3, 5};
    r.rlevel = {1, 3, 6, 3};
    r.tau = -2;
    r.tau_text = "0.5  ";
    r.run();
    EXPECT_EQ(r.tau, -2);
    ASSERT_EQ(r.eh.n_messages, 1);
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_NOTICE);
    EXPECT_EQ(r.eh.message(1).message, "Animal not in model,  $Tau coefficient not reset from 0.5");
  }
}

TEST(SolutionsReport, LabelsOfEveryKindAndTheGeneratedOne) {
  Report r;
  r.width = 3;
  const OUTPUT_TABLE& t = r.run();
  EXPECT_EQ(r.eh.n_messages, 0);
  EXPECT_EQ(text_column(t, 1),
            (std::vector<std::string>{"mu", "Variety_Alpha", "Variety_Beta", "Variety_Gamma", "Animal_1001",
                                      "Animal_1002", "Animal_1003", "Site:Variety_North.Alpha",
                                      "Site:Variety_North.Beta", "Site:Variety_North.Gamma",
                                      "Site:Variety_Class__2.Alpha", "Site:Variety_Class__2.Beta",
                                      "Site:Variety_Class__2.Gamma", "spl(x,3)_1", "spl(x,3)_2", "spl(x,3)_3"}));
  // The generated label stays in the label list.
  EXPECT_EQ(r.labels[4], "Class__2    ");
  // The JSON of the table.
  std::ifstream golden(std::string(MIVERN_TEST_DATA_DIR) + "/results/table_sln_report.json");
  ASSERT_TRUE(golden.good());
  for (const char* id : {"AVAILABLE_OUTPUT_FULL:TABLE_SLN", "TABLE_SLN:LABEL", "TABLE_SLN:EFFECT", "TABLE_SLN:SE",
                         "TABLE_SLN:GI", "TABLE_SLN:AOM"}) {
    std::string expected;
    std::getline(golden, expected);
    EXPECT_EQ(test::compact_json(OTST_OUTPUT_JSON(r.store, r.eh, id)), expected) << id;
  }
}

TEST(SolutionsReport, CompositeTermGivesOneBlockPerOuterLevel) {
  // Site of 3 levels without labels over blocks of 4 equations: three blocks,
  // numbered 1, 2, 3 in the label.
  Report r;
  r.term_index = {3};
  r.rlevel = {12};
  r.fx.INTER(3, 3) = 3;
  r.fx.INTER(4, 3) = 4;
  r.kinds[1] = 0;  // Site: no label set
  r.kinds[0] = 0;  // Variety: numbered levels
  const OUTPUT_TABLE& t = r.run();
  ASSERT_EQ(t.nrows, 12);
  const std::vector<std::string> got = text_column(t, 1);
  for (i8 b = 1; b <= 3; ++b)
    for (i8 j = 1; j <= 4; ++j)
      EXPECT_EQ(got[static_cast<std::size_t>((b - 1) * 4 + j - 1)],
                "Site:Variety_" + std::to_string(b) + ".00" + std::to_string(j));
}

TEST(SolutionsReport, CopyOfTheSelectedTerm) {
  // Animal, equations 5 .. 7 with solutions 5/4, 6/4 and 7/4.  Cycle 5 lies
  // past the 3 levels of the filter (Variety): every solution is a standard
  // effect.  Cycle 2: the levels of fold 2 take their cross-validated effect.
  const wp M = -1e-37;
  struct CASE {
    i8 cycle;
    std::vector<wp> effects;  // column by column: (1, l), (2, l)
  } cases[] = {{5, {M, 1.25, M, 1.5, M, 1.75}}, {2, {1.25, M, M, M, 1.75, M}}};
  for (const CASE& c : cases) {
    Report r;
    r.copy_term = 2;
    r.copy_k = c.cycle;
    r.run();
    EXPECT_EQ(r.copied.vec(), c.effects) << "cycle " << c.cycle;
  }
}

TEST(SolutionsReport, FittedSplineCurvesOnTheResidualFile) {
  // A second spline term on the same design whose solutions are all 0.
  Report r;
  r.files = true;
  r.term_index.push_back(5);
  r.rlevel.push_back(3);
  r.neq = 20;
  std::vector<wp> cells(static_cast<std::size_t>(20 * 3), 0.0);
  for (i8 e = 0; e < 17; ++e) cells[static_cast<std::size_t>(e)] = r.soln(e, 1);
  r.soln = fmatrix<wp>(cells, 20, 3, 0, 1);
  r.se = fvector<wp>(std::vector<wp>(20, 0.5), 0);
  const std::vector<std::string> lines = test::lines_written([&](i4) { r.run(); });
  ASSERT_FALSE(r.eh.terminate);
  const std::string name = "spl(x,3)" + std::string(40, ' ');
  auto count = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
  };
  // The (X) line once, the (Y) line of the first term only.
  EXPECT_EQ(count(" Fitted Spline   4 (X) for " + name), 1);
  EXPECT_EQ(count(" Fitted Spline   4 (Y) for spl(x,3)    1"), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("(Y) for") != std::string::npos; }), 1);
  // The curve from the design: solutions 3.5, 3.75, 4 at the equations 14 .. 16.
  const std::vector<wp> b = {3.5, 3.75, 4.0};
  const std::vector<wp> fitted = {b[0], 0.5 * (b[0] + b[1]), 0.5 * (b[1] + b[2]), b[2]};
  const wp hi = *std::max_element(fitted.begin(), fitted.end()), lo = *std::min_element(fitted.begin(), fitted.end());
  const wp l = (hi - lo) / 15.0 + static_cast<wp>(0.001f);
  const auto y = std::find(lines.begin(), lines.end(), " Fitted Spline   4 (Y) for spl(x,3)    1");
  ASSERT_NE(y, lines.end());
  char centre[16];
  std::snprintf(centre, sizeof centre, "%8.2f", hi - l / 2.0);
  EXPECT_EQ((y + 1)->substr(5), centre);  // a blank, 4 plot columns, the band centre
}

TEST(SolutionsReport, BlockFactorsOfIdentifiersAndOfAnIndexedLabelSet) {
  {
    // Animal (identifiers, plain integers) over Variety: the blocks are
    // prefixed by the level's numeric code.
    Report r;
    r.term_index = {3};
    r.rlevel = {9};
    r.fx.INTER(1, 3) = 2;
    r.fx.INTER(3, 3) = 3;
    const OUTPUT_TABLE& t = r.run();
    ASSERT_EQ(t.nrows, 9);
    const std::vector<std::string> got = text_column(t, 1);
    EXPECT_EQ(got[0], "Site:Variety_1001.Alpha");
    EXPECT_EQ(got[8], "Site:Variety_1003.Gamma");
  }
  {
    // Site's label set mapped through its index vector (kind 2): levels 1
    // and 2 become 7 and 9.
    Report r;
    r.term_index = {3};
    r.rlevel = {6};
    r.sets[9] = 2;
    r.index = {fvector<i8>(), fvector<i8>(std::vector<i8>{7, 9})};
    const OUTPUT_TABLE& t = r.run();
    ASSERT_EQ(t.nrows, 6);
    const std::vector<std::string> got = text_column(t, 1);
    EXPECT_EQ(got[0], "Site:Variety_7.Alpha");
    EXPECT_EQ(got[3], "Site:Variety_9.Alpha");
  }
}

TEST(SolutionsReport, TermOfRegisteredPointsGetsItsVariogram) {
  // Term 6 becomes a term of points of structure 1 (model code 6), whose
  // coordinates are registered under 6001 with as many points as equations.
  Report r;
  r.files = true;
  r.term_index = {6};
  r.rlevel = {4};
  r.tyfact = {10001};
  r.single[5] = 0;
  r.fx.INTER(1, 6) = -5;
  AINV_MTX points;
  points.storage = 6001;
  points.nrow = 4;
  points.nnz = 1;
  points.AINV = fvector<wp>(std::vector<wp>{0.0, 1.0, 2.0, 3.0});
  r.registry.M.push_back(points);
  r.registry.MUSED = 4;
  r.struc[2] = 6;
  const std::vector<std::string> lines = test::lines_written([&](i4) { r.run(); });
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[1], " Spatial variogram for mu" + std::string(46, ' '));
  EXPECT_EQ(lines.back(), " Angles: 157  135  112  90  68  45  22  0");
  EXPECT_EQ(r.store.table(1)->nrows, 4);
}

TEST(SolutionsReport, CompositeTermGoesToTheBlupWriter) {
  // Site:Variety as 2 traits of 13 levels with one structure (kriging code
  // 10001): the BLUP writer lists their covariance matrix; with the BLUP
  // switch set it is not called.
  for (const i8 blup : {0, 1}) {
    Report r;
    r.files = true;
    r.term_index = {3};
    r.rlevel = {26};
    r.tyfact = {10001};
    r.fx.INTER(4, 3) = 13;
    r.neq = 30;
    r.soln = fmatrix<wp>(std::vector<wp>(90, 0.5), 30, 3, 0, 1);
    r.se = fvector<wp>(std::vector<wp>(30, 0.5), 0);
    r.blup = blup;
    const std::vector<std::string> lines = test::lines_written([&](i4) { r.run(); });
    const bool listed = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("Correlation matrix from Site:Variety") != std::string::npos;
    });
    EXPECT_EQ(listed, blup == 0);
    EXPECT_EQ(r.store.table(1)->nrows, 26);
  }
}

}  // namespace
}  // namespace miv
