// The function data that the prediction design is handed: read from the
// known matrices in the layouts the design rows of the records read, and the
// terms whose data is missing found before any statement is formed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../results/prediction/prediction_model_fixture.hpp"
#include "../support/fvector_of.hpp"
#include "drivers/fit_prediction.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {
namespace {

using test_prediction::ENTRY_SPEC;
using test_prediction::PredictionModel;

AINV_MTX known_matrix(std::vector<wp> values, std::vector<i8> index = {}) {
  AINV_MTX k;
  k.AINV = fvector_of(std::move(values));
  if (!index.empty()) k.LAINV = fvector_of(std::move(index));
  return k;
}

// Each kind's data written here from the documented layouts, then read back.
TEST(PredictionFunctionData, StoredTablesAsTheRecordsReadThem) {
  PredictionModel pm;
  pm.entries = {
      {.name = "mdz(k)", .kind = TERM_KIND_MDZ, .link = 1, .P1 = 0, .P2 = 3, .levels = 4, .fields = 0},
      {.name = "fac(x,y)", .kind = TERM_KIND_FAC, .link = 2, .P1 = 3001, .P2 = 2, .levels = 2, .fields = 0},
      {.name = "mdf(z)", .kind = TERM_KIND_MDF, .link = 3, .P1 = 3, .levels = 9, .fields = 1},
      {.name = "fam(z)", .kind = TERM_KIND_FAM, .link = 4, .P1 = 3, .levels = 3, .fields = 1},
      {.name = "zzz(z)", .kind = TERM_KIND_ZZZ, .link = 5, .P1 = 3, .P2 = 3, .levels = 1, .fields = 1},
      {.name = "pol(x,1)", .kind = TERM_KIND_POL, .link = 6, .P1 = 1, .P2 = 3, .levels = 2, .fields = 0},
      {.name = "spl(x,3)", .kind = TERM_KIND_SPL, .link = 7, .P1 = 1, .P2 = 3, .levels = 2, .fields = 0},
  };
  pm.terms = {{.entry = 1}};
  pm.build();

  AINV_MTXS known;
  // mdz: keys 3, 1, 2 (in the order of the rows); the offset 10 of the
  // index structure at value base + 1 = 4; row w's entries k = LAINV(10 + w)
  // ... LAINV(10 + w + 1) - 1, value AINV(k + 1), column LAINV(10 + k + 1):
  // key 3: (2, 0.5); key 1: (1, 1.0), (4, -2.0); key 2: none.
  known.M.push_back(known_matrix({3.0, 1.0, 2.0, 10.0, 0.5, 1.0, -2.0},
                                 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 7, 7, 2, 1, 4}));
  // fac on two fields: per point the coordinate of field 2 (P1 mod 1000 + 1), then of field 3.
  known.M.push_back(known_matrix({10.0, 20.0, 11.0, 21.0}));
  // mdf: the equations of levels 1, 2 after the first `end` values.
  known.M.push_back(known_matrix({0.0, 0.0, 7.0, 9.0}));
  // fam: the equations of levels 1, 2 in the index list.
  known.M.push_back(known_matrix({0.0}, {3, 0}));
  // zzz: three stored values (a fourth beyond them).
  known.M.push_back(known_matrix({0.5, 1.5, 2.5, 9.0}));
  // pol: points 1, 2, 4, then column c of point j at j + 3 c.
  known.M.push_back(known_matrix({1.0, 2.0, 4.0, 1.0, 1.0, 1.0, -1.0, -0.5, 0.5}));
  // spl: points 1, 2, 4, then the row of point j from 3 + 2 (j - 1) + 1.
  known.M.push_back(known_matrix({1.0, 2.0, 4.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
  const BASIS_LINK_TABLE links = {{.id = 1, .base = 3, .end = 0}, {.id = 2, .base = 4, .end = 0},
                                  {.id = 3, .base = 2, .end = 2}, {.id = 4, .base = 2, .end = 2},
                                  {.id = 99, .base = 0, .end = 0}, {.id = 6, .base = 3, .end = 9},
                                  {.id = 7, .base = 3, .end = 9}};

  std::vector<PREDICTION_ENTRY_DATA> out;
  PREDICTION_FUNCTION_DATA(pm.eh, pm.m, links, known, out);
  ASSERT_FALSE(pm.eh.terminate);
  ASSERT_EQ(out.size(), 7u);

  const PREDICTION_ENTRY_DATA& mdz = out[0];
  EXPECT_EQ(mdz.points, (std::vector<wp>{1.0, 2.0, 3.0}));
  EXPECT_EQ(mdz.row_start, (std::vector<i8>{1, 3, 3, 4}));
  EXPECT_EQ(mdz.column, (std::vector<i8>{1, 4, 2}));
  EXPECT_EQ(mdz.value, (std::vector<wp>{1.0, -2.0, 0.5}));

  // The design compares `points` with field P1 div 1000 = 3.
  EXPECT_EQ(out[1].points, (std::vector<wp>{20.0, 21.0}));
  EXPECT_EQ(out[1].points_y, (std::vector<wp>{10.0, 11.0}));
  EXPECT_EQ(out[2].stored, (std::vector<wp>{7.0, 9.0}));
  EXPECT_EQ(out[3].second, (std::vector<wp>{3.0, 0.0}));
  // zzz names its known matrix directly (INTER(2) = 5), not through the links.
  EXPECT_EQ(out[4].stored, (std::vector<wp>{0.5, 1.5, 2.5}));

  EXPECT_EQ(out[5].points, (std::vector<wp>{1.0, 2.0, 4.0}));
  ASSERT_TRUE(out[5].rows.allocated());
  EXPECT_EQ(out[5].rows(3, 1), 1.0);
  EXPECT_EQ(out[5].rows(3, 2), 0.5);
  EXPECT_EQ(out[5].rows(1, 2), -1.0);
  ASSERT_TRUE(out[6].rows.allocated());
  EXPECT_EQ(out[6].rows(2, 1), 0.3);
  EXPECT_EQ(out[6].rows(3, 2), 0.6);
}

// A qtl entry's coefficients are rows 2 and 4 of its column of the weight
// table the data summary forms (rows 1 and 3 are not its weights); without
// the table it has none.
TEST(PredictionFunctionData, QtlCoefficientsFromTheWeightTable) {
  PredictionModel pm;
  pm.entries = {{.name = "mu", .kind = TERM_KIND_TRAIT, .levels = 1, .fields = 0},
                {.name = "qtl(chr,0.15)", .kind = TERM_KIND_QTL, .link = 1, .P1 = 2, .levels = 1, .fields = 1}};
  pm.terms = {{.entry = 1}, {.entry = 2}};
  pm.build();
  const fmatrix<wp> weights({9.0, 9.0, 9.0, 9.0, 1.0, 0.3, 2.0, 0.7}, 4, 2);
  const AINV_MTXS known;
  std::vector<PREDICTION_ENTRY_DATA> out;
  PREDICTION_FUNCTION_DATA(pm.eh, pm.m, {}, known, out, &weights);
  ASSERT_FALSE(pm.eh.terminate);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].coefficients);
  EXPECT_TRUE(out[1].coefficients);
  EXPECT_EQ(out[1].s1, 0.3);
  EXPECT_EQ(out[1].s2, 0.7);
  PREDICTION_FUNCTION_DATA(pm.eh, pm.m, {}, known, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[1].coefficients);
}

// The first entry reached from the terms whose data is missing.
TEST(PredictionFunctionData, TermsWhoseDataIsMissing) {
  struct CASE {
    const char* what;
    ENTRY_SPEC entry;
    bool filled;
    bool reached_through_node;
    i8 refused;  // the entry expected (0 none)
  };
  const std::vector<CASE> cases = {
      {"pol with its table", {.name = "pol(x,1)", .kind = TERM_KIND_POL, .P2 = 2, .levels = 2, .fields = 0}, true, false, 0},
      {"pol without", {.name = "pol(x,1)", .kind = TERM_KIND_POL, .P2 = 2, .levels = 2, .fields = 0}, false, false, 2},
      {"spl without, in an interaction", {.name = "spl(x)", .kind = TERM_KIND_SPL, .levels = 2, .fields = 0}, false, true, 2},
      {"qtl with its coefficients", {.name = "qtl(m)", .kind = TERM_KIND_QTL, .levels = 1}, true, false, 0},
      {"qtl without", {.name = "qtl(m)", .kind = TERM_KIND_QTL, .levels = 1}, false, false, 2},
      {"grr with marker data", {.name = "grr(a,1)", .kind = TERM_KIND_GRR, .levels = 1}, true, false, 0},
      {"grr without", {.name = "grr(a,1)", .kind = TERM_KIND_GRR, .levels = 1}, false, false, 2},
      {"bis without a grid", {.name = "bis(x,y)", .kind = TERM_KIND_BIS, .levels = 4, .fields = 0}, true, false, 2},
      {"group of fields, one level per index",
       {.name = "g", .kind = TERM_KIND_GROUP_OF_FIELDS, .P2 = 2, .levels = 2, .fields = 2}, true, false, 0},
      {"group of fields coded by level",
       {.name = "g", .kind = TERM_KIND_GROUP_OF_FIELDS, .P2 = 2, .levels = 4, .fields = 2}, true, false, 0},
      {"group of fields without its field list",
       {.name = "g", .kind = TERM_KIND_GROUP_OF_FIELDS, .P2 = 2, .levels = 4, .fields = 2}, false, false, 2},
  };
  MARKER_DATA markers;
  markers.ids = 3;
  markers.markers = 2;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    PredictionModel pm;
    pm.entries = {{.name = "mu", .kind = TERM_KIND_TRAIT, .levels = 1, .fields = 0}, c.entry};
    if (c.reached_through_node) {
      // A node over mu and the entry: the first component in INTER(1), the rest linked.
      pm.entries.push_back({.name = "node", .kind = 1, .link = 2, .P1 = 1, .levels = 2, .fields = 0});
      pm.terms = {{.entry = 1}, {.entry = 3}};
    } else {
      pm.terms = {{.entry = 1}, {.entry = 2}};
    }
    pm.build();
    PREDICTION_ENTRY_DATA& d = pm.data[1];
    if (c.filled) {
      d.points = {1.0, 2.0};
      d.stored = {1.0, 2.0};
      REALLOCATE_REAL_WP_2D(pm.eh, d.rows, {.new_rows = 2, .new_columns = 2, .fill = 1.0});
      d.coefficients = true;
      pm.m.markers = &markers;
    }
    EXPECT_EQ(PREDICTION_ENTRY_WITHOUT_DATA(pm.m), c.refused);
  }
}

}  // namespace
}  // namespace miv
