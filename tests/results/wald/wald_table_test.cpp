// The summary table of the Wald tests, TABLE_WALD.
#include "results/wald/wald_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "output/registry/output_table_store_type.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "../report_files.hpp"

#ifndef MIVERN_TEST_DATA_DIR
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

// Five terms in model order: mu (1 eq), A (2), block (random, 4), B (3),
// A:B (6); equations 2 ... 17.  Conditional F in column 1 of W, incremental
// in column 2; Lambda and DenDF in D; 20 residual df.
struct Wald {
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  std::vector<i8> RLEVEL{1, 2, 4, 3, 6}, TYFACT{0, 0, 10001, 0, 0}, status{0, 0, 0, 0, 0}, DF{1, 1, 4, 2, 2},
      order{1, 2, 3, 4, 5}, term_type{0, 0, 0, 0, 0}, letters{1, 2, 0, 1, 3};
  std::vector<std::string> names{"mu", "A", "block", "B", "A:B"};
  fmatrix<wp> W{std::vector<wp>{120.0, 3.0, 0.0, 2.0, 0.0, 150.0, 4.0, 9.0, 2.5, 1.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                5, 4};
  fmatrix<wp> D{std::vector<wp>{1.0, 3.5, 0.9, 12.0, 1.0, 0.0, 0.95, 25.0, 0.8, 10.0}, 2, 5};
  std::vector<wp> finc = std::vector<wp>(5, -9.0);
  i8 KENWRD = 6, KENADJ = 0, NCOND = 1, aiopt5 = 0, glm1 = 0, glm2 = 0, footnote_switch = 0, eqn_bound = 17;
  wp sigma2 = 2.0, s0 = 1.0;

  const OUTPUT_TABLE& run() {
    const i8 k = OTST_REGISTER_TABLE(store, eh);
    OUTPUT_TABLE& t = *store.table(k);
    L_DUMP_WALD(eh, {.table = t, .NFACT = 5, .RLEVEL = RLEVEL.data(), .TYFACT = TYFACT.data(), .status = status.data(),
                     .current_code = 3, .DF = DF.data(), .eqn_bound = eqn_bound, .NEQ = 17, .NCOND = NCOND,
                     .KENWRD = KENWRD, .KENADJ = KENADJ, .W = W, .D = &D, .resid_df = 20, .sigma2 = sigma2, .s0 = s0,
                     .order = order.data(), .names = names.data(), .term_type = term_type.data(),
                     .letters = letters.data(), .aiopt5 = aiopt5, .glm1 = glm1, .glm2 = glm2,
                     .footnote_switch = footnote_switch, .finc = finc.data()});
    return t;
  }
};

std::string text_cell(const OUTPUT_TABLE& t, i8 col, i8 row) {
  const auto& e = (*t.string_col)[static_cast<std::size_t>(col - 1)].element(row);
  return e.TEXT ? *e.TEXT : "<unset>";
}

// Upper tail of F(2, m): (1 + 2f/m)^(-m/2).
wp upper_tail_2(wp f, wp m) { return std::pow(1.0 + 2.0 * f / m, -m / 2.0); }

TEST(WaldTable, LayoutsByMethodAndConditionalTests) {
  struct Case {
    i8 kenwrd, ncond;
    std::vector<std::pair<std::string, std::string>> columns;  // tag, heading after ID, LABEL, DF
  };
  const Case cases[] = {
      {6, 1, {{"DENDF", "DenDF_con"}, {"FINC", "F-inc"}, {"FCON", "F-con"}, {"FLG", "M"}, {"PCON", "P-con"}}},
      {0, 1, {{"FINC", "F-inc"}, {"FCON", "F-con"}, {"FLG", ""}}},
      {1, 0, {{"DENDF", "DenDF"}, {"FINC", "F-inc"}, {"PINC", "P-inc"}}},
      {0, 0, {{"FINC", "F-inc"}}},
  };
  for (const Case& c : cases) {
    Wald w;
    w.KENWRD = c.kenwrd;
    w.NCOND = c.ncond;
    const OUTPUT_TABLE& t = w.run();
    ASSERT_FALSE(w.eh.terminate);
    std::vector<std::pair<std::string, std::string>> want{{"ID", ""}, {"LABEL", "Source of Variation"}, {"DF", "NumDF"}};
    want.insert(want.end(), c.columns.begin(), c.columns.end());
    std::vector<std::pair<std::string, std::string>> got;
    for (i8 j = 1; j <= t.cinfo.ncol; ++j) got.emplace_back(*t.cinfo.column(j).tag, *t.cinfo.column(j).name);
    EXPECT_EQ(got, want) << c.kenwrd << " " << c.ncond;
    ASSERT_EQ(t.nspan_col_labels, 1);
    EXPECT_EQ((*t.span_labels)[0].from_col, 3);
    // Rows: A:B, B, A, mu (the block is random).
    ASSERT_EQ(t.nrows, 4);
    for (i8 r = 1; r <= 4; ++r) EXPECT_EQ(text_cell(t, 1, r), (std::vector<std::string>{"A:B", "B", "A", "mu"}[r - 1]));
    EXPECT_EQ(t.integer_col(1, 1), 5);
    EXPECT_EQ(t.integer_col(2, 1), 2);
  }
}

TEST(WaldTable, ValuesOfTheRowsWithDenDFAndConditionalTests) {
  Wald w;
  const OUTPUT_TABLE& t = w.run();
  ASSERT_FALSE(w.eh.terminate);
  // Real columns DENDF, FINC, FCON, PCON; string columns LABEL, FLG.
  // Row 1, A:B: DenDF 10, Lambda 0.8; its conditional F is 0: ".", F-con not
  // formed, P missing.
  EXPECT_DOUBLE_EQ(t.real_col(1, 1), 10.0);
  EXPECT_DOUBLE_EQ(t.real_col(2, 1), 1.5 * 0.8);
  EXPECT_TRUE(std::isnan(t.real_col(3, 1)));
  EXPECT_EQ(t.real_col(4, 1), -1e-37);
  EXPECT_EQ(text_cell(t, 2, 1), ".");
  // Row 2, B: DenDF 25 shown as 20, its P-value from 25; F-con 2 * 0.95 * 2 / 1.
  EXPECT_DOUBLE_EQ(t.real_col(1, 2), 20.0);
  EXPECT_DOUBLE_EQ(t.real_col(2, 2), 2.5 * 0.95);
  EXPECT_DOUBLE_EQ(t.real_col(3, 2), 3.8);
  EXPECT_NEAR(t.real_col(4, 2), upper_tail_2(3.8, 25.0), 1e-12);
  EXPECT_EQ(text_cell(t, 2, 2), "A");
  // Row 3, A: letter 2; row 4, mu: DenDF 3.5.
  EXPECT_DOUBLE_EQ(t.real_col(3, 3), 3.0 * 0.9 * 2.0);
  EXPECT_EQ(text_cell(t, 2, 3), "B");
  EXPECT_DOUBLE_EQ(t.real_col(1, 4), 3.5);
  EXPECT_DOUBLE_EQ(t.real_col(3, 4), 240.0);
  EXPECT_EQ(text_cell(t, 2, 4), "A");
  // The caller's vector: the incremental F of each row shown, by term.
  EXPECT_EQ(w.finc, (std::vector<wp>{150.0, 4.0 * 0.9, -9.0, 2.5 * 0.95, 1.5 * 0.8}));
}

TEST(WaldTable, MissingAndCappedValues) {
  {
    // Incremental tests: DENDF, FINC, PINC; B capped at 20, P from 25.
    Wald w;
    w.NCOND = 0;
    const OUTPUT_TABLE& t = w.run();
    EXPECT_DOUBLE_EQ(t.real_col(1, 2), 20.0);
    EXPECT_NEAR(t.real_col(3, 2), upper_tail_2(2.5 * 0.95, 25.0), 1e-12);
  }
  {
    // DenDF below 0.5 (k = 0): P missing; not positive: DenDF NaN, Lambda 1.
    Wald w;
    w.NCOND = 0;
    w.D(2, 5) = 0.4;
    w.D(2, 4) = 0.0;
    const OUTPUT_TABLE& t = w.run();
    EXPECT_DOUBLE_EQ(t.real_col(1, 1), 0.4);
    EXPECT_EQ(t.real_col(3, 1), -1e-37);
    EXPECT_TRUE(std::isnan(t.real_col(1, 2)));
    EXPECT_EQ(t.real_col(3, 2), -1e-37);
    EXPECT_DOUBLE_EQ(t.real_col(2, 2), 2.5);
  }
  {
    // The incremental F shown as missing; no marginality letter for type -8.
    Wald w;
    w.aiopt5 = 4;
    w.term_type[3] = -8;
    const OUTPUT_TABLE& t = w.run();
    EXPECT_TRUE(std::isnan(t.real_col(2, 2)));
    EXPECT_EQ(text_cell(t, 2, 2), ".");
    EXPECT_DOUBLE_EQ(t.real_col(3, 2), 3.8);
    EXPECT_DOUBLE_EQ(w.finc[3], 2.5 * 0.95);
  }
  {
    // Only random terms, or terms out of the model or past the bound: no rows.
    Wald w;
    w.TYFACT = {1, 1, 1, 1, 1};
    EXPECT_EQ(w.run().nrows, 0);
    Wald out;
    out.status = {1, 3, 0, 2, 0};  // 3 is the current code: A stays
    out.eqn_bound = 11;             // A:B ends at 17
    const OUTPUT_TABLE& t = out.run();
    ASSERT_EQ(t.nrows, 1);
    EXPECT_EQ(text_cell(t, 1, 1), "A");
  }
}

TEST(WaldTable, Footnotes) {
  const std::string ddf = "the DenDF values are calculated ignoring fixed/boundary/singular variance parameters using ";
  struct Case {
    i8 kenwrd, kenadj, glm1, glm2, footnote_switch;
    std::vector<std::pair<std::string, i8>> want;
  };
  const std::string adj = "F-values are adjusted to account for uncertainty in variance parameters";
  const std::string g1 =
      "these Wald F statistics are based on the working variable and are not equivalent to an Analysis of Deviance";
  const std::string g2 =
      "standard errors are scaled by the residual variance of the working variable, not the residual deviance";
  const Case cases[] = {
      {1, 0, 0, 0, 0, {{ddf + "numerical derivatives", tft_notice}}},
      {6, 1, 0, 2, 0, {{ddf + "algebraic derivatives", tft_notice}, {adj, tft_info}, {g1, tft_warning}, {g2, tft_continuation}}},
      {3, 0, 2, 0, 0, {{ddf + "algebraic derivatives", tft_notice}, {g1, tft_warning}, {g2, tft_continuation}}},
      {0, 1, 1, 1, 0, {{adj, tft_info}}},
      {6, 1, 2, 2, 1, {}},
  };
  for (const Case& c : cases) {
    Wald w;
    w.KENWRD = c.kenwrd;
    w.KENADJ = c.kenadj;
    w.glm1 = c.glm1;
    w.glm2 = c.glm2;
    w.footnote_switch = c.footnote_switch;
    const OUTPUT_TABLE& t = w.run();
    std::vector<std::pair<std::string, i8>> got;
    for (i8 k = 0; k < t.nfootnotes; ++k)
      got.emplace_back(*(*t.footnotes)[static_cast<std::size_t>(k)].txt, (*t.footnotes)[static_cast<std::size_t>(k)].type);
    EXPECT_EQ(got, c.want) << c.kenwrd;
  }
  EXPECT_EQ((ddf + "numerical derivatives").size(), 112u);
}

TEST(WaldTable, JsonOfLayoutsOneAndFourMatchesGoldenFile) {
  std::ifstream golden(std::string(MIVERN_TEST_DATA_DIR) + "/results/table_wald.json");
  ASSERT_TRUE(golden.good());
  struct Case {
    i8 kenwrd, ncond;
    std::vector<const char*> tags;
  };
  const Case cases[] = {{6, 1, {"ID", "LABEL", "DF", "DENDF", "FINC", "FCON", "FLG", "PCON"}},
                        {0, 0, {"ID", "LABEL", "DF", "FINC"}}};
  for (const Case& c : cases) {
    Wald w;
    w.KENWRD = c.kenwrd;
    w.NCOND = c.ncond;
    w.W(2, 1) = 3.0;  // a finite P-value in every conditional row
    w.run();
    std::vector<std::string> ids{"AVAILABLE_OUTPUT_FULL:TABLE_WALD"};
    for (const char* tag : c.tags) ids.push_back(std::string("TABLE_WALD:") + tag);
    for (const std::string& id : ids) {
      std::string expected;
      std::getline(golden, expected);
      EXPECT_EQ(test::compact_json(OTST_OUTPUT_JSON(w.store, w.eh, id)), expected) << id;
    }
  }
}

}  // namespace
}  // namespace miv
