#include "results/wald/denominator_df.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/packed_dense.hpp"
#include "core/base/ftext.hpp"

namespace miv {
namespace {

using namespace testing_packed;

std::string text_cell(const OUTPUT_TABLE& t, i8 row) {
  const auto& e = (*t.string_col)[0].element(row);
  return e.TEXT ? *e.TEXT : "<unset>";
}

// Inverse of a symmetric 2 x 2 given as (a, b, c) = packed (a; b, c).
std::vector<wp> inverse2(wp a, wp b, wp c) {
  const wp d = a * c - b * b;
  return {c / d, -b / d, a / d};
}

struct StrataRun {
  OUTPUT_TABLE table;
  fmatrix<wp> result;
  std::vector<wp> comps;
  ERROR_HANDLER eh;
  // Parameters 1 ... n by position; rows nterms + j, the group rows with
  // stratum code 7 and names "group ..." of 25 characters.
  StrataRun(const std::vector<wp>& cov, const std::vector<wp>& theta, wp scale, i8 nterms = 2) {
    const i8 n = static_cast<i8>(theta.size());
    const i8 rows = nterms + n;
    result = fmatrix<wp>(std::vector<wp>(static_cast<std::size_t>(rows * 4), -1.0), rows, 4);
    comps.assign(static_cast<std::size_t>(n), 0.0);
    std::vector<i8> list, name_index(static_cast<std::size_t>(rows), 1), code(static_cast<std::size_t>(rows), 0);
    for (i8 j = 1; j <= n; ++j) list.push_back(j);
    for (i8 j = 1; j < n; ++j) {
      code[static_cast<std::size_t>(nterms + j - 1)] = 7;
      name_index[static_cast<std::size_t>(nterms + j - 1)] = j + 1;
    }
    std::vector<std::string> names{"residual", "group_factor_with_long_name", "other"};
    L_STRATUMV(eh, {.table = table, .n = n, .components = comps.data(), .covariance = cov.data(), .list = list.data(),
                    .theta = theta.data(), .scale = scale, .nterms = nterms, .last_row = rows, .stratum_code = 7,
                    .names = names.data(), .name_index = name_index.data(), .row_code = code.data(),
                    .result = result});
  }
};

// Balanced one-way random model, a groups of k: the expected information of
// (group variance, residual variance) and its inverse.
struct OneWay {
  wp a = 5, k = 4, sg = 1.3, se = 0.8;
  wp lam() const { return se + k * sg; }
  std::vector<wp> covariance() const {
    const wp l2 = 2.0 * lam() * lam();
    return inverse2((a - 1) * k * k / l2, (a - 1) * k / l2, (a - 1) / l2 + a * (k - 1) / (2.0 * se * se));
  }
};

void expect_one_way(const StrataRun& run, const OneWay& m, wp c) {
  ASSERT_EQ(run.eh.n_messages, 0);
  ASSERT_EQ(run.table.nrows, 2);
  EXPECT_EQ(*run.table.name, "TABLE_STRATVAR");
  EXPECT_EQ(text_cell(run.table, 1), "group_factor_with_");
  EXPECT_EQ(text_cell(run.table, 2), "Residual Variance");
  // DF, VAR, COEFF_1, COEFF_2 of each row.
  const wp want[2][4] = {{m.a - 1, c * m.lam(), m.k, 1.0}, {m.a * (m.k - 1), c * m.se, 0.0, 1.0}};
  for (i8 r = 1; r <= 2; ++r)
    for (i8 col = 1; col <= 4; ++col)
      EXPECT_NEAR(run.table.real_col(col, r), want[r - 1][col - 1], 1e-9 * (1.0 + std::abs(want[r - 1][col - 1])))
          << r << "," << col;
  // Layout: title, the three leading columns, the coefficients under one
  // main spanning label without headings of their own.
  ASSERT_TRUE(run.table.titles.has_value());
  EXPECT_EQ(*(*run.table.titles)[0].txt, "Approximate stratum variance decomposition");
  struct Col {
    const char *tag, *name, *fmt;
  };
  const Col cols[] = {{"STRATUM", "Stratum", nullptr},  {"DF", "Degrees-Freedom", "f10.2"},
                      {"VAR", "Variance", "g15.6"},     {"COEFF_1", "", "f8.1"},
                      {"COEFF_2", "", "f8.1"}};
  ASSERT_EQ(run.table.cinfo.ncol, 5);
  for (i8 j = 1; j <= 5; ++j) {
    const auto& c = run.table.cinfo.column(j);
    const Col& want = cols[j - 1];
    EXPECT_EQ(c.tag.value_or("?"), want.tag);
    EXPECT_EQ(trim(c.name.value_or("?")), want.name) << want.tag;
    if (want.fmt != nullptr) {
      EXPECT_TRUE(text_eq(c.fmt.value_or("?"), want.fmt)) << want.tag;
    }
  }
  ASSERT_TRUE(run.table.span_labels.has_value());
  const auto& span = (*run.table.span_labels)[0];
  EXPECT_EQ(trim(span.label.value_or("")), "Component Coefficients");
  EXPECT_EQ(span.from_col, 4);
  EXPECT_TRUE(span.main_label);
  EXPECT_NEAR(run.result(3, 1), m.a - 1, 1e-9);
  EXPECT_NEAR(run.result(3, 2), c * m.lam(), 1e-9 * c);
  EXPECT_NEAR(run.result(3, 3), m.a * (m.k - 1), 1e-9);
  EXPECT_NEAR(run.result(3, 4), c * m.se, 1e-9 * c);
}

TEST(LStratumv, BalancedOneWayInComponentAndRatioForm) {
  const OneWay m;
  StrataRun comp(m.covariance(), {m.sg, m.se}, 1.0);
  expect_one_way(comp, m, 1.0);

  // Ratio form: gamma = sg / se and the residual variance, whose covariance
  // is J^-1 C J^-T for the Jacobian J of (gamma se, se).
  const auto C = m.covariance();
  const wp g = m.se, gam = m.sg / m.se;
  // J = [[se, gamma], [0, 1]];  J^-1 = [[1/se, -gamma/se], [0, 1]].
  const wp j11 = 1.0 / g, j12 = -gam / g;
  const wp c11 = C[0], c21 = C[1], c22 = C[2];
  const wp r11 = j11 * j11 * c11 + 2 * j11 * j12 * c21 + j12 * j12 * c22;
  const wp r21 = j11 * c21 + j12 * c22;
  StrataRun ratio({r11, r21, c22}, {gam, 1.0}, g);
  expect_one_way(ratio, m, 1.0);
}

TEST(LStratumv, ScalingOfLargeVariancesLeavesTheResult) {
  // Components scaled by c: variances by c^2, degrees of freedom unchanged.
  const OneWay m;
  const auto C = m.covariance();
  const wp big = std::max(C[0], C[2]);
  for (wp top : {1000.0, 1000.5}) {
    const wp c2 = top / big, c = std::sqrt(c2);
    StrataRun run({C[0] * c2, C[1] * c2, C[2] * c2}, {m.sg * c, m.se * c}, 1.0);
    expect_one_way(run, m, c);
  }
}

TEST(LStratumv, SingleParameterAndZeroVariance) {
  StrataRun one({0.5}, {2.0}, 1.0, 0);
  ASSERT_EQ(one.table.nrows, 1);
  EXPECT_EQ(text_cell(one.table, 1), "Residual Variance");
  EXPECT_NEAR(one.table.real_col(1, 1), 2.0 * 4.0 / 0.5, 1e-12);
  EXPECT_NEAR(one.table.real_col(2, 1), 2.0, 1e-12);
  EXPECT_NEAR(one.table.real_col(3, 1), 1.0, 1e-12);

  // A parameter whose estimate has no variance: one stratum fewer.
  const OneWay m;
  const auto C = m.covariance();
  StrataRun fewer({C[0], 0.0, 0.0, C[1], 0.0, C[2]}, {m.sg, 0.3, m.se}, 1.0);
  ASSERT_EQ(fewer.eh.n_messages, 0);
  EXPECT_EQ(fewer.table.nrows, 2);
  EXPECT_EQ(fewer.table.cinfo.nc_real, 2 + 2);
  EXPECT_NEAR(fewer.table.real_col(1, 1), m.a - 1, 1e-9);
  EXPECT_NEAR(fewer.table.real_col(1, 2), m.a * (m.k - 1), 1e-9);
  EXPECT_EQ(fewer.comps[2], m.se);  // positions past m keep the components
}

}  // namespace
}  // namespace miv
