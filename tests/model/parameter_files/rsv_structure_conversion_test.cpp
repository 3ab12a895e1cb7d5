// Starting values for a structure whose form changed between the runs: each
// conversion against values worked out from its recipe or a dense product,
// with the structure placed after two other parameters so that nothing
// before or after it may change.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/fvector_of.hpp"
#include "model/parameter_files/rsv_structure_conversion.hpp"
#include "model/parameter_files/us_to_xfa.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

// The single-precision values of 0.1, 0.8, 0.99, 0.00001, -0.01 and -0.1 written out in double
// precision. The double 0.1 differs from the first by about 1.5e-9, far more than the tolerance of
// 1e-15 allows, so the expected values have to use these.
constexpr wp S01 = 0.10000000149011612, S08 = 0.800000011920929, S099 = 0.9900000095367432,
             S1E5 = 9.999999747378752e-06, SM001 = -0.009999999776482582, SM01 = -0.10000000149011612;
constexpr i8 BEFORE = 2;  // parameters in front of the structure
constexpr wp GUARD = -77.0;

// Holds one current structure between guard values together with the settings a conversion may
// change. A test builds it, calls from() with the earlier structure and compares values(), which
// also checks the guards.
struct Target {
  fvector<wp> GAMMAS;
  fvector<i8> GCODE;
  fmatrix<i8> STRUC;
  i8 aiopt38 = 0, aipenalty = 0;
  // Starts as true because a conversion either leaves it alone or clears it.
  bool square_root = true;
  ERROR_HANDLER eh;
  i8 maxit = -999;

  // The current structure: order, model code and its values.
  Target(i8 order, i8 code, const std::vector<wp>& current) {
    // The vector becomes two guards, the values, one guard. A structure of 3 values thus occupies
    // parameters 3 to 5 of 6.
    std::vector<wp> g(BEFORE, GUARD);
    g.insert(g.end(), current.begin(), current.end());
    g.push_back(GUARD);
    GAMMAS = fvector_of(g);
    GCODE = fvector_of(std::vector<i8>(g.size(), 1));
    STRUC.adopt(std::vector<i8>(16, 0), 16, 1, 1, 1);
    STRUC(1, 1) = order;
    STRUC(2, 1) = static_cast<i8>(current.size());
    STRUC(3, 1) = code;
    STRUC(4, 1) = BEFORE + 1;
  }
  // Converts the earlier structure (order, code, values).
  void from(i8 order, i8 code, std::vector<wp> w) {
    // The count passed is simply the number of values in w, so a test makes a damaged count by
    // handing over too few or too many values.
    RSV_STRUCTURE_CONVERSION(eh, order, static_cast<i8>(w.size()), code, w, 1,
                             {.GAMMAS = GAMMAS, .GCODE = GCODE, .STRUC = STRUC, .AIOPT38 = aiopt38,
                              .AIOPT39_SOURCE = aipenalty, .MAXIT = maxit, .square_root = square_root});
  }
  std::vector<wp> values() const {
    // Checked on each call, so calling values() and ignoring the result still tests that the
    // neighbours were left alone.
    EXPECT_EQ(GAMMAS(1), GUARD);
    EXPECT_EQ(GAMMAS(2), GUARD);
    EXPECT_EQ(GAMMAS(GAMMAS.size()), GUARD);
    const std::vector<wp>& g = GAMMAS.vec();
    return {g.begin() + BEFORE, g.end() - 1};
  }
  wp G(i8 i) const { return GAMMAS(BEFORE + i); }
};

// Position of (i, j) in a lower triangle stored row by row, counted from 1 and valid for i >= j
// only: P(3, 2) = 3 + 2 = 5.
i8 P(i8 i, i8 j) { return i * (i - 1) / 2 + j; }

void expect_values(const std::vector<wp>& got, const std::vector<wp>& want, wp tol = 1e-15) {
  ASSERT_EQ(got.size(), want.size());
  // The tolerance is absolute for expected values up to 1 in size and relative above that.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::abs(want[i]))) << i + 1;
}

// A packed lower triangle of a dense symmetric matrix (row by row).
std::vector<wp> packed(const std::vector<std::vector<wp>>& m) {
  std::vector<wp> v;
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j <= i; ++j) v.push_back(m[i][j]);
  return v;
}

TEST(RsvStructureConversion, DiagonalToUnstructured) {
  Target t(4, 9, std::vector<wp>(10, 0.5));
  t.from(4, 8, {1, 2, 3, 4});
  EXPECT_DOUBLE_EQ(t.G(P(1, 1)), 1.0);
  // An off-diagonal value is sqrt(d_i d_j) times (n - lag) / n. For (2, 1) that is sqrt(1 * 2) *
  // 3/4, and for (4, 1), three apart, sqrt(1 * 4) * 1/4 = 0.5.
  EXPECT_DOUBLE_EQ(t.G(P(2, 1)), std::sqrt(2.0) * 3.0 / 4.0);
  EXPECT_DOUBLE_EQ(t.G(P(4, 1)), 2.0 * 1.0 / 4.0);
  EXPECT_DOUBLE_EQ(t.G(P(4, 4)), 4.0);
  EXPECT_DOUBLE_EQ(t.G(P(3, 2)), std::sqrt(6.0) * 3.0 / 4.0);
  EXPECT_FALSE(t.square_root);
  // The returned values are not needed; the call checks the guards.
  t.values();

  Target z(2, 9, {0.5, 0.5, 0.5});
  z.from(2, 8, {0.0, 4.0});
  // A variance of 0 is raised to 0.00001 before it is used, both on the diagonal and in the
  // covariance, which becomes sqrt(0.00001 * 4) / 2, about 0.0032.
  expect_values(z.values(), {1e-5, std::sqrt(4e-5) / 2.0, 4.0});
}

// XFA of two levels with one factor (psi1, psi2, l1, l2) into two factors.
TEST(RsvStructureConversion, ExtendedFactorAnalyticGainsAFactor) {
  {
    SCOPED_TRACE("specific variances in place");
    // The order counts levels and factors together, 2 + 2 = 4 here against 2 + 1 = 3 in the
    // earlier run. The values are the specific variances followed by the loadings factor by
    // factor.
    Target t(4, 15, {0.5, 0.5, 0.1, 0.1, 0.1, 0.1});
    t.aipenalty = 3;
    t.from(3, 15, {1.0, 2.0, 0.6, 0.4});
    const wp g1 = S08 * 1.0, g2 = S08 * 2.0;
    // Totals 1 + 0.36 and 2 + 0.16: level 2 has the larger ratio and its new loading is flipped.
    expect_values(t.values(), {g1, g2, S099 * 0.6, S099 * 0.4, S01 * std::sqrt(g1) + S1E5,
                               -4.0 * (S01 * std::sqrt(g2) + S1E5)});
    // The setting is raised from 3 to 20; the next case starts at 25 and keeps it, so 20 acts as a
    // lower bound.
    EXPECT_EQ(t.aipenalty, 20);
    EXPECT_EQ(t.aiopt38, 4 * 4 / 2);
    EXPECT_TRUE(t.square_root);
  }
  {
    SCOPED_TRACE("a specific variance of 0 loses to a positive ratio; the iteration limit caps AIOPT(38)");
    // A specific variance that is 0 in the current structure stays 0 even though the file has 1.0.
    // Its level then takes its new loading from the old one, 0.1 * 0.99 * 0.6, instead of from the
    // variance.
    Target t(4, 15, {0.0, 0.5, 0.1, 0.1, 0.1, 0.1});
    t.aipenalty = 25;
    t.maxit = 4;
    t.from(3, 15, {1.0, 2.0, 0.6, 0.4});
    const wp g2 = S08 * 2.0;
    expect_values(t.values(), {0.0, g2, S099 * 0.6, S099 * 0.4, S01 * S099 * 0.6, -4.0 * (S01 * std::sqrt(g2) + S1E5)});
    EXPECT_EQ(t.aipenalty, 25);
    // The limit of 4 gives 4 / 2 + 1 = 3, which replaces the 8 of the case before.
    EXPECT_EQ(t.aiopt38, 4 / 2 + 1);
  }
  {
    SCOPED_TRACE("all specific variances 0, the first new loading the largest");
    Target t(4, 15, {0.0, 0.0, 0.1, 0.1, 0.1, 0.1});
    // 9 is already above the 8 that the conversion would set, so it is not lowered.
    t.aiopt38 = 9;
    t.from(3, 15, {1.0, 2.0, 0.6, 0.4});
    // The new loadings start as 0.1 * 0.99 times the old, about 0.059 and 0.040. The first is the
    // larger and is multiplied by -0.01; the factor -0.1 goes to the old loading of level 2.
    expect_values(t.values(), {0.0, 0.0, S099 * 0.6, SM01 * S099 * 0.4, SM001 * S01 * S099 * 0.6, S01 * S099 * 0.4});
    EXPECT_EQ(t.aiopt38, 9);
  }
  {
    SCOPED_TRACE("all specific variances 0, a later new loading takes over");
    Target t(4, 15, {0.0, 0.0, 0.1, 0.1, 0.1, 0.1});
    t.from(3, 15, {1.0, 2.0, 0.4, 0.6});
    // With the larger loading in level 2, its new loading gets the factor -0.01 and that of level
    // 1 the factor -0.1, while both old loadings are only scaled by 0.99.
    expect_values(t.values(), {0.0, 0.0, S099 * 0.4, S099 * 0.6, SM01 * S01 * S099 * 0.4, SM001 * S01 * S099 * 0.6});
  }
  {
    SCOPED_TRACE("one level, its specific variance 0");
    Target t(3, 15, {0.0, 0.1, 0.1});
    t.from(2, 15, {1.0, 0.7});
    // With a single level both factors fall on it: -0.1 on the old loading and -0.01 on the new.
    expect_values(t.values(), {0.0, SM01 * S099 * 0.7, SM001 * S01 * S099 * 0.7});
  }
}

TEST(RsvStructureConversion, UnstructuredToExtendedFactorAnalytic) {
  const std::vector<wp> us = {2.0, 0.6, 1.5, 0.3, 0.2, 1.2};
  for (const i8 factors : {1, 2, 3}) {
    SCOPED_TRACE(factors);
    std::vector<wp> current(static_cast<std::size_t>(3 + 3 * factors), 0.25);
    Target t(3 + factors, 15, current);
    t.from(3, 9, us);
    if (factors == 2) {
      expect_values(t.values(), current);  // two factors are not converted
      continue;
    }
    ERROR_HANDLER eh;
    // The expected values come from calling US2XFA directly with the same start of 0.25, so this
    // checks that the conversion hands its input on unchanged, not the numbers US2XFA works out.
    US2XFA(eh, us, 3, current, factors);
    expect_values(t.values(), current);
    EXPECT_EQ(t.aipenalty, factors == 1 ? 30 : 0);
    EXPECT_EQ(t.square_root, factors != 1);
  }
  // One factor from a diagonal form.
  Target d(4, 15, std::vector<wp>(6, 0.25));
  d.from(3, 8, {2.0, 0.5, 1.0});
  // Half of each variance stays specific, 2.0 giving 1.0, and the loading is the square root of a
  // tenth of it.
  expect_values(d.values(), {1.0, 0.25, 0.5, std::sqrt(S01 * 2.0), std::sqrt(S01 * 0.5), std::sqrt(S01 * 1.0)});
}

TEST(RsvStructureConversion, CovarianceMatrices) {
  {
    SCOPED_TRACE("XFA with two factors to US: Lambda Lambda' + Psi");
    const std::vector<wp> psi = {0.5, 0.7, 0.9}, l1 = {1.0, 0.8, -0.3}, l2 = {0.2, -0.4, 0.6};
    std::vector<wp> w = psi;
    w.insert(w.end(), l1.begin(), l1.end());
    w.insert(w.end(), l2.begin(), l2.end());
    std::vector<std::vector<wp>> s(3, std::vector<wp>(3));
    // For instance the covariance of levels 2 and 1 is 1.0 * 0.8 + 0.2 * (-0.4) = 0.72.
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) s[i][j] = l1[i] * l1[j] + l2[i] * l2[j] + (i == j ? psi[i] : 0.0);
    Target t(3, 9, std::vector<wp>(6, 0.1));
    t.from(5, 15, w);
    expect_values(t.values(), packed(s));
    EXPECT_TRUE(t.square_root);
  }
  // Correlations in each layout, with variances 2, 0 (taken as 1e-5) and 4.
  const std::vector<wp> v = {2.0, 0.0, 4.0};
  // Scales a correlation matrix by the standard deviations on both sides. The lower limit of
  // 0.00001 applies to the diagonal too, so the variance 0 comes out as 0.00001.
  const auto d_r_d = [&](const std::vector<std::vector<wp>>& r) {
    std::vector<std::vector<wp>> s = r;
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) s[i][j] *= std::sqrt(std::max(v[i], 1e-5) * std::max(v[j], 1e-5));
    return packed(s);
  };
  struct Case {
    std::string name;
    std::vector<wp> correlations;
    std::vector<std::vector<wp>> r;
  };
  // The number of correlations in front of the three variances decides the layout: 1 is common to
  // all pairs, 2 is one for each lag, 3 is one for each pair in the order (2,1), (3,1), (3,2).
  const std::vector<Case> cases = {
      {"one common correlation", {0.3}, {{1, 0.3, 0.3}, {0.3, 1, 0.3}, {0.3, 0.3, 1}}},
      {"by lag", {0.5, 0.2}, {{1, 0.5, 0.2}, {0.5, 1, 0.5}, {0.2, 0.5, 1}}},
      {"by pair", {0.1, 0.2, 0.3}, {{1, 0.1, 0.2}, {0.1, 1, 0.3}, {0.2, 0.3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<wp> w = c.correlations;
    w.insert(w.end(), v.begin(), v.end());
    Target t(3, 9, std::vector<wp>(6, 0.1));
    t.from(3, 5, w);
    expect_values(t.values(), d_r_d(c.r));
    EXPECT_FALSE(t.square_root);
  }
  Target none(3, 9, std::vector<wp>(6, 0.1));
  // Four correlations fit none of the layouts for order 3. The structure keeps its values, yet the
  // flag is cleared.
  none.from(3, 5, {0.1, 0.2, 0.3, 0.4, 2.0, 1.0, 4.0});
  expect_values(none.values(), std::vector<wp>(6, 0.1));
  EXPECT_FALSE(none.square_root);
}

TEST(RsvStructureConversion, FactorAnalyticForms) {
  {
    SCOPED_TRACE("diagonal to FA: a loading of 0 starts at 0.1");
    // Loadings come first and variances last in this form. The loading 0.5 is not 0 and is kept;
    // the variances are replaced by those of the diagonal.
    Target t(3, 10, {0.0, 0.5, 0.0, 1.0, 1.0, 1.0});
    t.from(3, 8, {2.0, 3.0, 4.0});
    expect_values(t.values(), {S01, 0.5, S01, 2.0, 3.0, 4.0});
    EXPECT_FALSE(t.square_root);
  }
  {
    SCOPED_TRACE("common correlation to FA");
    Target t(3, 10, std::vector<wp>(6, 0.2));
    t.from(3, 5, {-0.36, 2.0, 3.0, 4.0});
    // Each loading is the square root of the correlation's size, sqrt(0.36) = 0.6; the minus sign
    // is dropped.
    expect_values(t.values(), {0.6, 0.6, 0.6, 2.0, 3.0, 4.0});
  }
  {
    SCOPED_TRACE("FA gains a factor: loadings and variances in place, zero loadings kept");
    Target t(2, 10, {0.3, 0.0, 0.05, 0.06, 1.0, 1.0});
    t.from(2, 10, {0.8, 0.9, 2.0, 3.0});
    // The earlier variances move from places 3 and 4 to 5 and 6 to make room for the second
    // factor, whose loadings 0.05 and 0.06 stay as they were. The earlier 0.9 does not replace a
    // current loading of 0.
    expect_values(t.values(), {0.8, 0.0, 0.05, 0.06, 2.0, 3.0});
    EXPECT_EQ(t.aiopt38, 4);
    EXPECT_FALSE(t.square_root);
  }
  {
    SCOPED_TRACE("FACV gains a factor");
    Target t(2, 13, {0.3, 0.3, 0.05, 0.06, 1.0, 1.0});
    t.aiopt38 = 7;
    t.from(2, 13, {0.8, 0.9, 2.0, 3.0});
    expect_values(t.values(), {0.8, 0.9, 0.05, 0.06, 2.0, 3.0});
    EXPECT_EQ(t.aiopt38, 7);
    EXPECT_TRUE(t.square_root);
  }
  {
    SCOPED_TRACE("FA to US and to a correlation form");
    const std::vector<wp> w = {1.0, 0.5, -0.5, 2.0, 3.0, 4.0};  // loadings of three levels, then the variances
    Target us(3, 9, std::vector<wp>(6, 0.1));
    us.from(3, 10, w);
    const auto s = [&](int i) { return std::sqrt(w[static_cast<std::size_t>(3 + i)]); };
    // A covariance is the product of two loadings and two standard deviations. The correlation
    // form below takes the loading products alone, such as 0.5 * (-0.5) = -0.25 for levels 3 and
    // 2, and the variances unchanged.
    expect_values(us.values(), {2.0, 0.5 * s(1) * s(0), 3.0, -0.5 * s(2) * s(0), -0.25 * s(2) * s(1), 4.0});
    Target cor(3, 5, std::vector<wp>(6, 0.1));
    cor.from(3, 10, w);
    expect_values(cor.values(), {0.5, -0.5, -0.25, 2.0, 3.0, 4.0});
    EXPECT_FALSE(cor.square_root);
  }
  {
    SCOPED_TRACE("diagonal to a correlation form");
    Target t(3, 5, {0.0, 0.4, 1.0, 1.0, 1.0});
    t.from(3, 8, {2.0, 3.0, 4.0});
    expect_values(t.values(), {S01, 0.4, 2.0, 3.0, 4.0});
  }
}

TEST(RsvStructureConversion, CopiesKeepFixedParameters) {
  Target t(3, 9, {1.0, 0.2, 1.0, 0.0, 0.3, 1.0});
  t.GCODE(BEFORE + 2) = 4;
  t.GCODE(BEFORE + 4) = 4;
  t.GCODE(BEFORE + 5) = 4;
  t.from(3, 9, {2.0, 0.5, 3.0, 0.0, 0.7, 4.0});
  // Three values are fixed but only two warnings come: the fourth is 0 both here and in the file,
  // so nothing is held back there.
  expect_values(t.values(), {2.0, 0.2, 3.0, 0.0, 0.3, 4.0});
  EXPECT_EQ(testterm::messages(t.eh),
            (std::vector<Msg>{{ETYPE_WARNING, "Fixed variance parameters NOT updated from .rsv file"},
                              {ETYPE_WARNING, "Fixed variance parameters NOT updated from .rsv file"}}));
  EXPECT_TRUE(t.square_root);
  EXPECT_EQ(t.STRUC(8, 1), 0);

  // A conversion overwrites a fixed parameter.
  Target k(2, 9, {0.1, 0.1, 0.1});
  k.GCODE(BEFORE + 1) = 4;
  k.from(2, 8, {2.0, 8.0});
  // The covariance is sqrt(2 * 8) * 1/2 = 2. The first variance is replaced despite its code 4,
  // and no warning is given.
  expect_values(k.values(), {2.0, 4.0 / 2.0, 8.0});
  EXPECT_TRUE(k.eh.n_messages == 0);

  // A code-6 structure whose order grew keeps the same values; an XFA copy marks the structure.
  Target six(3, 6, {0.1, 0.1});
  six.from(2, 6, {0.5, 0.7});
  expect_values(six.values(), {0.5, 0.7});
  Target xfa(3, 15, {0.1, 0.1, 0.1, 0.1});
  xfa.from(3, 15, {0.5, 0.6, 0.7, 0.8});
  expect_values(xfa.values(), {0.5, 0.6, 0.7, 0.8});
  EXPECT_EQ(xfa.STRUC(8, 1), 1);
}

// The step-size flag over the rows: cleared by the conditions of B-D, G, I
// and K whether or not their conversion is made.
TEST(RsvStructureConversion, SquareRootFlag) {
  // Names ending in 2 describe the current structure, the others the earlier one; kept is the flag
  // expected afterwards.
  struct Case {
    std::string name;
    i8 order2, code2;
    std::size_t count2;
    i8 order, code;
    std::size_t count;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"A copy", 3, 9, 6, 3, 9, 6, true},
      {"B-D condition, no row", 3, 10, 6, 3, 9, 6, false},
      {"E", 2, 13, 6, 2, 13, 4, true},
      {"F", 4, 15, 6, 3, 15, 4, true},
      {"G condition from FA, no row", 4, 15, 6, 3, 10, 6, false},
      {"H", 6, 15, 12, 3, 9, 6, true},
      {"I condition, no count", 3, 5, 4, 3, 9, 6, false},
      {"J", 3, 9, 6, 4, 15, 6, true},
      {"K condition from XFA", 3, 9, 6, 3, 15, 6, false},
      {"no row", 3, 8, 3, 2, 8, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target t(c.order2, c.code2, std::vector<wp>(c.count2, 0.5));
    t.from(c.order, c.code, std::vector<wp>(c.count, 0.25));
    EXPECT_EQ(t.square_root, c.kept);
  }
}

// Counts of a damaged file that would take a rule outside the values read or
// the structure: the structure keeps its values.
TEST(RsvStructureConversion, DamagedCountsLeaveTheStructure) {
  struct Case {
    std::string name;
    i8 order2, code2;
    std::size_t count2;
    i8 order, code;
    std::size_t count;
  };
  // In these names c' is the current count, c the earlier one, n and o orders. In the first case 6
  // - 2 = 4 new loadings would need more than the 2 values read; in the second, 2 values are fewer
  // than the 3 loadings of order 3.
  const std::vector<Case> cases = {
      {"F with c' - c above c", 4, 15, 6, 3, 15, 2},
      {"I from FA with c below n", 3, 5, 6, 3, 10, 2},
      {"K from FA with c below n", 3, 9, 6, 3, 10, 2},
      {"G from a diagonal with c above o", 3, 15, 4, 2, 8, 3},
      {"D with too few values", 3, 10, 5, 3, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<wp> current(c.count2, 0.5);
    Target t(c.order2, c.code2, current);
    t.from(c.order, c.code, std::vector<wp>(c.count, 0.25));
    expect_values(t.values(), current);
    EXPECT_FALSE(t.eh.terminate);
  }
}

}  // namespace
}  // namespace miv
