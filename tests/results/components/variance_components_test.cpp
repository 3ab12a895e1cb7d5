#include "results/components/variance_components.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../model/term_fixture.hpp"
#include "chunk_fixture.hpp"
#include "core/base/alloc_point.hpp"
#include "model/parameters/variance_structures.hpp"
#include "model/parameters/variance_table.hpp"
#include "output/tables/output_table_type.hpp"
#include "../report_files.hpp"

#ifndef MIVERN_TEST_DATA_DIR
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

using test::Chunk;

TEST(GammasToComponents, ComponentsAndTheVarianceMatrixAsJVJt) {
  const i8 m = 5;
  // A random positive definite V, dense and packed.
  std::mt19937_64 gen(3);
  std::normal_distribution<wp> normal;
  std::vector<wp> b(static_cast<std::size_t>(m * m));
  for (wp& x : b) x = normal(gen);
  std::vector<std::vector<wp>> V(m, std::vector<wp>(m, 0.0));
  for (i8 i = 0; i < m; ++i)
    for (i8 j = 0; j < m; ++j) {
      V[i][j] = i == j ? 1.0 : 0.0;
      for (i8 l = 0; l < m; ++l) V[i][j] += b[l * m + i] * b[l * m + j];
    }
  std::vector<wp> packed;
  for (i8 i = 0; i < m; ++i)
    for (i8 j = 0; j <= i; ++j) packed.push_back(V[i][j]);

  // Six parameters: AI positions 1, 2, none, 3, 4 and the residual at 5.
  const std::vector<wp> gammas = {0.5, 2.0, 0.7, 4.0, 0.0, 1.0};
  const std::vector<i8> kinds = {1, 6, 1, 3, 2, 1};
  const std::vector<i8> ai = {1, 2, 0, 3, 4, 5};
  const fmatrix<i8> nrsect(std::vector<i8>{0, 6, 0}, 3, 1);
  const wp scale = 2.25, sigma = 1.5;
  ERROR_HANDLER eh;
  std::vector<wp> components;
  GAMMAS_TO_COMPONENTS(eh, {.ngamma = 6, .m = m, .gammas = gammas, .V = packed, .sigma2 = scale, .sqrt_scale = sigma,
                            .scale = scale, .nsect = 1, .nrsect = &nrsect, .kinds = kinds, .ntrt = 1,
                            .ai_positions = ai},
                       components);
  ASSERT_EQ(eh.n_messages, 0);
  EXPECT_EQ(components, (std::vector<wp>{0.5 * scale, 2.0 * sigma, 4.0, 0.0, 0.0, 0.0}));

  // J: identity but for rows 1 (kind 1) and 2 (kind 6), each tied to the residual row 5.
  std::vector<std::vector<wp>> J(m, std::vector<wp>(m, 0.0));
  for (i8 i = 0; i < m; ++i) J[i][i] = 1.0;
  J[0][0] = scale;
  J[0][4] = 0.5;
  J[1][1] = sigma;
  J[1][4] = 2.0 * 0.5 / sigma;
  std::size_t p = 0;
  for (i8 i = 0; i < m; ++i)
    for (i8 j = 0; j <= i; ++j) {
      wp expected = 0.0;
      for (i8 a = 0; a < m; ++a)
        for (i8 c = 0; c < m; ++c) expected += J[i][a] * V[a][c] * J[j][c];
      EXPECT_NEAR(packed[p++], expected, 1e-12) << i + 1 << "," << j + 1;
    }
}

TEST(GammasToComponents, ComponentVectorThatCannotBeAllocated) {
  const std::vector<wp> gammas = {1.0};
  const std::vector<i8> kinds = {1}, ai = {1};
  std::vector<wp> V = {1.0};
  const fmatrix<i8> nrsect(std::vector<i8>{0, 1, 0}, 3, 1);
  ERROR_HANDLER eh;
  { MIV_ROUTINE(eh, "TEST"); }
  std::vector<wp> components;
  inject_allocation_failure(1);
  GAMMAS_TO_COMPONENTS(eh, {.ngamma = 1, .m = 1, .gammas = gammas, .V = V, .nrsect = &nrsect, .kinds = kinds,
                            .ai_positions = ai},
                       components);
  inject_allocation_failure(0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 1);
}

// The values of a one-column table.
std::vector<wp> column(const OUTPUT_TABLE& t) {
  std::vector<wp> v;
  for (i8 r = 1; r <= t.nrows; ++r) v.push_back(t.real_col(1, r));
  return v;
}

TEST(ChunkOfAidrpt, GammaOrSigmaFormColumnsAndScale) {
  using TAGS = std::vector<std::string>;
  struct Case {
    const char* name;
    i8 sections, traits, residual_code, rbg;
    bool sa_like, gamma_form;
    wp scale;
    TAGS tags;
  };
  const TAGS full = {"LABEL", "GAMMA", "SIGMA", "SE", "ZRATIO", "PCH", "BOUND"};
  const TAGS sigma = {"LABEL", "SIGMA", "SE", "ZRATIO", "PCH", "BOUND"};
  const Case cases[] = {
      {"one section and trait", 1, 1, CONSTRAINT_P, 0, false, true, 4.0, full},
      {"two sections", 2, 1, CONSTRAINT_P, 0, false, false, 1.0, sigma},
      {"two traits", 1, 2, CONSTRAINT_P, 0, false, false, 1.0, sigma},
      {"residual fixed", 1, 1, CONSTRAINT_F, 0, false, false, 1.0, sigma},
      {"stand-alone sigma form", 1, 2, CONSTRAINT_P, 0, true, false, 1.0, {"LABEL", "GAMMA", "SIGMA", "ZRATIO", "PCH", "BOUND"}},
      {"RBG averages", 1, 1, CONSTRAINT_P, 3, false, true, 4.0, {"LABEL", "GAMMA", "SIGMA"}},
      {"RBG averages in sigma form", 1, 2, CONSTRAINT_P, 3, false, false, 1.0, {"LABEL", "SIGMA"}},
  };
  for (const Case& c : cases) {
    Chunk k({CONSTRAINT_S, 1, c.residual_code, 1, 1, 1}, 0.25, c.sections);
    k.ntrt = c.traits;
    k.rbg = c.rbg;
    k.sa_like = c.sa_like;
    k.run();
    EXPECT_FALSE(k.eh.terminate) << c.name;
    EXPECT_EQ(k.out.gamma_form, c.gamma_form) << c.name;
    EXPECT_EQ(k.out.scale, c.scale) << c.name;
    EXPECT_EQ(k.out.sqrt_scale, std::sqrt(c.scale)) << c.name;
    EXPECT_EQ(k.tags("TABLE_VARCOMP"), c.tags) << c.name;
    const OUTPUT_TABLE& t = k.table("TABLE_VARCOMP");
    if (c.tags[1] == "GAMMA") {
      EXPECT_EQ(t.cinfo.column(2).name, c.gamma_form ? "Gamma" : "Sigma") << c.name;
    }
    // Variety's code S sets the legend flag: seven legend lines, or the RBG pair
    // in its place, and never both.
    const std::vector<std::string> notes = k.footnotes("TABLE_VARCOMP");
    ASSERT_GE(notes.size(), 2U) << c.name;
    if (c.rbg > 0) {
      EXPECT_EQ(notes[0], "The components reported above are the RBG averages");
      EXPECT_EQ(notes[1], "Any following Wald F statistics pertain to the last RBG sample and do not accurately "
                          "reflect significance");
      EXPECT_EQ((*t.footnotes)[0].type, tft_notice);
      EXPECT_EQ((*t.footnotes)[1].type, tft_continuation);
    } else {
      ASSERT_GE(notes.size(), 7U) << c.name;
      EXPECT_EQ(notes[2], "     C - Constrained by user             U - unbounded ");
      EXPECT_EQ((*t.footnotes)[0].type, tft_warning);
    }
    EXPECT_EQ(notes.back(), "the first singularity may have occurred because Block is confounded with the residual")
        << c.name;
  }
}

TEST(ChunkOfAidrpt, GammaFormComponentsAndTheirVarianceMatrixAsJVJt) {
  Chunk k;
  k.run();
  ASSERT_EQ(k.eh.n_messages, 0);
  // J: rows of the scaled parameters (kind 1) carry sigma^2 on the diagonal
  // and the parameter in the residual's column 3; the residual and the
  // kind-3 parameter (position 5) are left as they are.
  const wp s2 = 4.0;
  const std::size_t m = 6;
  std::vector<std::vector<wp>> J(m, std::vector<wp>(m, 0.0));
  for (std::size_t i = 0; i < m; ++i) J[i][i] = 1.0;
  for (const std::size_t i : {0U, 1U, 3U, 5U}) {
    J[i][i] = s2;
    J[i][2] = k.g[i];
  }
  std::vector<std::vector<wp>> JVJ(m, std::vector<wp>(m, 0.0));
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t a = 0; a < m; ++a)
        for (std::size_t b = 0; b < m; ++b) JVJ[i][j] += J[i][a] * k.V[a][b] * J[j][b];
  const OUTPUT_TABLE& vv = k.table("TABLE_VARVAR");
  EXPECT_EQ(vv.type, ott_type_packed_sym_mtx);
  ASSERT_EQ(vv.nrows, 21);
  EXPECT_EQ(*(*vv.titles)[0].txt, "Variance of Variance components 6");
  i8 row = 0;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j <= i; ++j) EXPECT_NEAR(vv.real_col(1, ++row), JVJ[i][j], 1e-13) << i << "," << j;

  // The rows: gamma, component, its SE from J V J' and the ratio.
  const OUTPUT_TABLE& t = k.table("TABLE_VARCOMP");
  ASSERT_EQ(t.nrows, 6);
  const std::vector<wp> components = {2.0, 1.0, 4.0, 8.0, 0.25, 2.0};
  for (i8 r = 1; r <= 6; ++r) {
    const auto i = static_cast<std::size_t>(r - 1);
    EXPECT_EQ(t.real_col(1, r), k.g[i]) << r;
    EXPECT_NEAR(t.real_col(2, r), components[i], 1e-14) << r;
    EXPECT_NEAR(t.real_col(3, r), std::sqrt(JVJ[i][i]), 1e-13) << r;
    EXPECT_NEAR(t.real_col(4, r), components[i] / std::sqrt(JVJ[i][i]), 1e-12) << r;
  }
  EXPECT_EQ(t.nfootnotes, 0);
}

// Marked parameters leave TABLE_VARVAR; the variance matrix is not transformed
// in sigma form.
TEST(ChunkOfAidrpt, MarkedParametersLeaveTheVarianceMatrix) {
  auto kept = [](const Chunk& k, const std::vector<std::size_t>& rows) {
    std::vector<wp> v;
    for (std::size_t a = 0; a < rows.size(); ++a)
      for (std::size_t b = 0; b <= a; ++b) v.push_back(k.V[rows[a]][rows[b]]);
    return v;
  };
  {
    // The fixed residual variance of 1 without variance, and the fixed US
    // covariance of 0, are left out: rows 3 and 5 go.
    Chunk k({CONSTRAINT_S, 1, CONSTRAINT_F, 1, CONSTRAINT_F, 1}, 0.0);
    k.zero_variance(3);
    k.run();
    const OUTPUT_TABLE& vv = k.table("TABLE_VARVAR");
    EXPECT_EQ(*(*vv.titles)[0].txt, "Variance of Variance components 4");
    EXPECT_EQ(column(vv),
              kept(k, {0, 1, 3, 5}));
    EXPECT_EQ(k.table("TABLE_VARCOMP").nrows, 4);
  }
  {
    // No mark: the whole matrix, unchanged.
    Chunk k({CONSTRAINT_S, 1, CONSTRAINT_F, 1, 1, 1});
    k.run();
    const OUTPUT_TABLE& vv = k.table("TABLE_VARVAR");
    EXPECT_EQ(*(*vv.titles)[0].txt, "Variance of Variance components 6");
    EXPECT_EQ(column(vv),
              kept(k, {0, 1, 2, 3, 4, 5}));
  }
}

// A structure whose block starts one position late marks the diagonal one
// row after the omitted one: every marked row goes, counted in the matrix as
// it stands after each removal.
TEST(ChunkOfAidrpt, MarkedRowAfterTheOmittedOneIsRemovedToo) {
  Chunk k({1, 1, CONSTRAINT_F, 1, CONSTRAINT_F, 1}, 0.0);
  // Shift the US block to positions 5..7, leaving position 4 unset.
  k.sv[16 + 3] = 5;
  k.g.insert(k.g.begin() + 3, GAMMA_UNSET);
  k.types.insert(k.types.begin() + 3, 1);
  k.codes.insert(k.codes.begin() + 3, 1);
  k.V.assign(7, std::vector<wp>(7, 0.0));
  for (std::size_t i = 0; i < 7; ++i)
    for (std::size_t j = 0; j < 7; ++j) k.V[i][j] = i == j ? 0.25 : static_cast<wp>(i + j + 2) / 128.0;
  k.zero_variance(3);
  k.run();
  // The walk lists AI positions 1..6 and omits 5, the covariance, whose
  // mark falls on row 6; the residual marks row 3.  Row 5 goes, then row 6
  // (row 5 by then), then row 3, leaving rows 1, 2 and 4 and no mark.
  const OUTPUT_TABLE& vv = k.table("TABLE_VARVAR");
  EXPECT_EQ(*(*vv.titles)[0].txt, "Variance of Variance components 3");
  std::vector<wp> want;
  const std::vector<std::size_t> rows = {0, 1, 3};
  for (std::size_t a = 0; a < rows.size(); ++a)
    for (std::size_t b = 0; b <= a; ++b) want.push_back(k.V[rows[a]][rows[b]]);
  EXPECT_EQ(column(vv), want);
}

TEST(ChunkOfAidrpt, JsonOfBothTablesMatchesGoldenFile) {
  Chunk k({CONSTRAINT_S, 1, CONSTRAINT_F, 1, CONSTRAINT_F, 1}, 0.0);
  k.zero_variance(3);
  k.run();
  ASSERT_FALSE(k.eh.terminate);
  std::ifstream golden(std::string(MIVERN_TEST_DATA_DIR) + "/results/table_varcomp.json");
  ASSERT_TRUE(golden.good());
  for (const char* id : {"AVAILABLE_OUTPUT_FULL:TABLE_VARCOMP", "TABLE_VARCOMP:LABEL", "TABLE_VARCOMP:SIGMA",
                         "TABLE_VARCOMP:SE", "TABLE_VARCOMP:ZRATIO", "TABLE_VARCOMP:PCH", "TABLE_VARCOMP:BOUND",
                         "AVAILABLE_OUTPUT_FULL:TABLE_VARVAR", "TABLE_VARVAR:VALUES"}) {
    std::string expected;
    std::getline(golden, expected);
    EXPECT_EQ(test::compact_json(OTST_OUTPUT_JSON(k.store, k.eh, id)), expected) << id;
  }
}

TEST(ChunkOfAidrpt, ListingsOnUnitsSevenAndTen) {
  Chunk k({CONSTRAINT_S, 1, CONSTRAINT_F, 1, CONSTRAINT_F, 1}, 0.0);
  k.zero_variance(3);
  k.listings = true;
  std::vector<std::string> vvp;
  const std::vector<std::string> listing = testterm::capture(UNIT_LISTING, [&] {
    vvp = testterm::capture(UNIT_VVP, [&] { k.run(); });
  });
  ASSERT_FALSE(k.eh.terminate);
  auto read = [](const std::string& name) {
    std::ifstream in(std::string(MIVERN_TEST_DATA_DIR) + "/results/" + name);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  };
  EXPECT_EQ(listing, read("varcomp_listing.miv"));
  EXPECT_EQ(vvp, read("varcomp_listing.vvp"));
}

}  // namespace
}  // namespace miv
