#include "model/variance_model/term_structures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Factors;
using testterm::Msg;
using testterm::Params;

struct Outcome {
  fmatrix<i8> struc;
  i8 made = -7, w = -7;
  std::array<i8, 3> keys = {-3, -3, -3};
  std::vector<Msg> msgs;
  fvector<i8> levels;
  std::vector<i8> column(i8 c) const { return {struc.column(c), struc.column(c) + 16}; }
};

struct Conditions {
  bool residual = false;
  i8 ntrt = 1, ntraits = 1, m = 1, scale_state = 0;
  std::vector<wp> start = {2.0, 0.4, 3.0, -0.000919191};
};

// SETSTR for term t after one plain parameter and one structure already in
// column 1.
Outcome setstr(Factors& fx, i8 t, Params& p, const Conditions& c = {}) {
  Outcome r;
  ERROR_HANDLER eh;
  REALLOCATE_INTEGER_I8B_2D(eh, r.struc, {.new_rows = 16, .new_columns = 1, .fill = 5});
  r.levels = fvector<i8>(std::vector<i8>{4, 4});
  std::vector<wp> start = c.start;
  COMMUNICATION comm = testterm::settings();
  i8 state = c.scale_state;
  SETSTR(eh, {.comm = comm, .struc = r.struc, .s0 = 2, .made = r.made, .ngamma = p.ngamma, .types = p.types,
              .start = start, .t = t, .m = c.m, .scratch = 0, .level_counts = r.levels, .w = r.w,
              .scale_state = state, .nsect = 1, .lbin = 30, .sort_keys = c.residual ? &r.keys : nullptr,
              .nlev = fx.NLEV, .inter = fx.INTER, .flevel = fx.FLEVEL, .codes = p.codes, .gammas = p.gammas,
              .faconst = fx.FACONST, .factor = fx.FACTOR, .ntrt = c.ntrt, .ntraits = c.ntraits, .family = 1,
              .asmv = 0});
  r.msgs = testterm::messages(eh);
  EXPECT_FALSE(eh.terminate);
  return r;
}

constexpr wp V = 0.10000000149011612;

TEST(Setstr, TwoAutoregressiveComponentsGetACommonVariance) {
  Factors fx;
  const i8 row = fx.add("Row", 10, 2, 0, 3);
  const i8 col = fx.add("Column", 8, 2, 0, 4);
  const i8 a = fx.add("ar1(Row)", 10, -40, 1, row, 1, 1);
  const i8 b = fx.add("ar1(Column)", 8, -40, 1, col, 1, 1);
  const i8 t = fx.add("ar1(Row):ar1(Column)", 80, a, b, 0, 0, 0);
  Params p({0.5});
  Outcome r = setstr(fx, t, p);
  EXPECT_EQ(r.struc.columns(), 3);
  EXPECT_EQ(r.column(2), (std::vector<i8>{10, 1, 1, 2, 1, 1, -row, 0, 0, 0, 0, 0, 0, t, 1, a}));
  EXPECT_EQ(r.column(3), (std::vector<i8>{8, 2, 1, 3, 1, 1, -col, 0, 0, 0, 0, 0, 0, t, 1, b}));
  EXPECT_EQ(p.ngamma, 4);
  EXPECT_EQ(p.gammas(4), V);
  EXPECT_EQ(p.types(4), PTYPE_GAMMA);
  EXPECT_EQ(p.codes(4), CONSTRAINT_P);
  EXPECT_EQ(r.made, 2);
  EXPECT_EQ(r.w, 2);
  EXPECT_EQ(r.msgs, (std::vector<Msg>{{3, "adding Variance parameter for ar1(Row):ar1(Column);ar1(Column)"}}));
  EXPECT_EQ(r.column(1), std::vector<i8>(16, 5));  // earlier columns untouched
}

TEST(Setstr, TermsOfSeveralKinds) {
  // idv x ar1: the idv call carries its own variance, no common variance.
  {
    Factors fx;
    const i8 a = fx.add("idv(Row)", 10, -40, 0, 0, 1000, 1);
    const i8 b = fx.add("ar1(Column)", 8, -40, 1, 0, 1, 1);
    const i8 t = fx.add("idv(Row):ar1(Column)", 80, a, b, 0, 0, 0);
    Params p({0.5});
    Outcome r = setstr(fx, t, p);
    EXPECT_EQ(r.w, 100);
    EXPECT_EQ(r.made, 2);
    EXPECT_EQ(p.ngamma, 3);
    EXPECT_TRUE(r.msgs.empty());
    // Neither call has an argument factor: the level count of m is -FLEVEL(t).
    EXPECT_EQ(r.levels(1), -80);
  }
  // A plain 3-level factor folded into an unsplit interaction that follows it.
  {
    Factors fx;
    const i8 a = fx.add("A", 3, 3, 0, 1);
    const i8 bp = fx.add("P", 2, 3, 0, 2);
    const i8 bq = fx.add("Q", 5, 3, 0, 3);
    const i8 b = fx.add("P:Q", 10, bp, bq, 4, 0, 1);  // its NLEV is not 0: not split
    const i8 x = fx.add("ar1(x)", 6, -40, 1, 0, 1, 1);
    const i8 bx = fx.add("P:Q:ar1(x)", 60, b, x, 0, 0, 0);
    const i8 t = fx.add("A:P:Q:ar1(x)", 180, a, bx, 0, 0, 0);
    Params p({0.5});
    Outcome r = setstr(fx, t, p);
    ASSERT_EQ(r.struc.columns(), 3);
    EXPECT_EQ(r.struc(STRUC_DIMENSION, 2), 30);
    EXPECT_EQ(r.struc(STRUC_KIND, 2), KIND_ID);
    EXPECT_EQ(r.struc(STRUC_COMPONENT, 2), b);
    EXPECT_EQ(r.struc(STRUC_DIMENSION, 3), 6);
    EXPECT_EQ(r.made, 2);
    EXPECT_EQ(r.w, 2);
    // The identity takes the common variance: its rows 2 and 3 sum to 0.  Its
    // block stays before the AR parameter, in column order (the AR moves up).
    EXPECT_EQ(r.struc(STRUC_NPARAM, 2), 1);
    EXPECT_EQ(r.struc(STRUC_FIRST, 2), 2);
    EXPECT_EQ(r.struc(STRUC_FIRST, 3), 3);
    EXPECT_EQ(p.ngamma, 3);
    EXPECT_EQ(p.gammas(2), SP_0_1);
    EXPECT_EQ(p.types(2), PTYPE_GAMMA);
    EXPECT_EQ(p.types(3), PTYPE_CORRELATION);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{3, "adding Variance parameter for A:P:Q:ar1(x);P:Q"}}));
  }
  // A plain factor before a call is formed as an identity of its own; one
  // folded over a skipped one-level factor becomes an identity column of the
  // folded levels before the call.
  {
    Factors fx;
    const i8 a = fx.add("Site", 4, 3, 0, 1);
    const i8 one = fx.add("Year", 1, 3, 0, 2);
    const i8 x = fx.add("ar1(Row)", 10, -40, 1, 0, 1, 1);
    const i8 ax = fx.add("Site:ar1(Row)", 40, a, x, 0, 0, 0);
    Params p({0.5});
    Outcome r = setstr(fx, ax, p);
    ASSERT_EQ(r.struc.columns(), 3);
    EXPECT_EQ(r.column(2), (std::vector<i8>{4, 1, 0, 2, 0, 1, 2, 0, 0, 0, 0, 0, 0, ax, 1, a}));
    EXPECT_EQ(r.struc(STRUC_FIRST, 3), 3);
    EXPECT_EQ(r.w, 2);

    const i8 yx = fx.add("Year:ar1(Row)", 10, one, x, 0, 0, 0);
    const i8 t = fx.add("Site:Year:ar1(Row)", 40, a, yx, 0, 0, 0);
    Params q({0.5});
    r = setstr(fx, t, q);
    ASSERT_EQ(r.struc.columns(), 3);
    EXPECT_EQ(r.column(2), (std::vector<i8>{4, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, t, 1, one}));
    EXPECT_EQ(r.struc(STRUC_FIRST, 3), 3);
    EXPECT_EQ(r.struc(STRUC_DIMENSION, 3), 10);
    EXPECT_EQ(r.w, 1);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{3, "adding Variance parameter for Site:Year:ar1(Row);Year"}}));
  }
  // Traits x pedigree: an unstructured traits matrix, then the pedigree.
  {
    Factors fx;
    const i8 tr = fx.add("Trait", 2, 3, 0, 1);
    const i8 an = fx.add("animal", 50, -1, 0, 2);
    const i8 t = fx.add("Trait:animal", 100, tr, an, 0, 0, 0);
    Params p({0.5});
    Conditions c;
    c.ntrt = 2;
    c.ntraits = 2;
    Outcome r = setstr(fx, t, p, c);
    ASSERT_EQ(r.struc.columns(), 3);
    EXPECT_EQ(r.column(2), (std::vector<i8>{2, 3, 9, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, t, 1, tr}));
    EXPECT_EQ(r.struc(STRUC_KIND, 3), KIND_NRM);
    const wp s = 0.032999999821186066;
    EXPECT_EQ(std::vector<wp>(p.gammas.begin() + 1, p.gammas.begin() + 4), (std::vector<wp>{s * 2.0, s * 0.4, s * 3.0}));
    EXPECT_EQ(std::vector<i8>(p.codes.begin() + 1, p.codes.begin() + 4), (std::vector<i8>{1, 1, 1}));
    EXPECT_EQ(r.w, 2);  // one for the traits matrix, one for the pedigree
  }
  // All plain: nothing formed, argument 5 as the caller had it.
  {
    Factors fx;
    const i8 a = fx.add("Site", 4, 3, 0, 1);
    const i8 b = fx.add("Rep", 3, 3, 0, 2);
    const i8 t = fx.add("Site:Rep", 12, a, b, 0, 0, 0);
    Params p({0.5});
    Outcome r = setstr(fx, t, p);
    EXPECT_EQ(r.made, -7);
    EXPECT_EQ(r.struc.columns(), 1);
    EXPECT_EQ(p.ngamma, 1);
  }
}

TEST(Setstr, ResidualSortKeys) {
  struct Case {
    const char* what;
    std::vector<i8> components;  // factor positions, the term is their interaction
    std::array<i8, 3> keys;
    bool notice;
  };
  Factors fx;
  const i8 sec = fx.add("Section", 2, -15, 0, 4);  // field 5
  const i8 row = fx.add("Row", 10, 3, 0, 6);       // field 7
  const i8 col = fx.add("Col", 8, 3, 0, 8);        // field 9
  const i8 arr = fx.add("ar1(Row)", 10, -40, 1, row, 1);
  const i8 arc = fx.add("ar1(Col)", 8, -40, 1, col, 1);
  const i8 units = fx.add("units", 80, -9, 0, 0);
  const i8 four = fx.add("Rep", 2, 3, 0, 10);
  const std::vector<Case> cases = {
      {"section, ar1, ar1", {sec, arr, arc}, {5, 7, 9}, false},
      {"section, row, col", {sec, row, col}, {5, 7, 9}, false},
      {"section, ar1", {sec, arr}, {5, 0, 0}, false},  // the call's NLEV is 0
      {"section, units", {sec, units}, {5, 0, 0}, false},
      {"section, row", {sec, row}, {5, 7, 0}, false},
      {"units", {units}, {0, 0, 0}, false},
      {"row", {row}, {0, 7, 0}, false},
      {"row, col", {row, col}, {0, 7, 9}, false},
      {"row, col, rep", {row, col, four}, {7, 9, 11}, false},
      {"four", {sec, row, col, four}, {0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    Factors f2 = fx;
    f2.NLEV(arr) = 0;
    i8 t = c.components[0];
    std::string name = trim(f2.FACTOR(t));
    for (std::size_t j = 1; j < c.components.size(); ++j) {
      name += ":" + trim(f2.FACTOR(c.components[j]));
      t = f2.add(name, 1, t, c.components[j], 0, 0, 0);
    }
    Params p;
    Conditions cond;
    cond.residual = true;
    cond.m = 0;
    Outcome r = setstr(f2, t, p, cond);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.keys, c.keys);
    EXPECT_EQ(r.msgs.size(), c.notice ? 1U : 0U);
    if (c.notice) {
      EXPECT_EQ(r.msgs[0], (Msg{2, "Assuming data is pre-sorted: " + name}));
    }
    EXPECT_EQ(r.struc.columns(), 1 + static_cast<i8>(c.components.size()));
    EXPECT_EQ(r.w, 99);
  }
}

}  // namespace
}  // namespace miv
