#include "results/solutions/blup_covariance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/text/edit_format.hpp"
#include "../report_files.hpp"

namespace miv {
namespace {

using test::lines_written;

constexpr i8 T = 3;
constexpr i8 L = 40;

// Structure rows (columns 1 size, 2 and 5 parameter counts, 3 kind, 4 first parameter, 6 a sixth field):
//   1 kind 9, fitted matrix packed from parameter 2;  2 kind 8, variances from parameter 8;
//   3 kind 5, variances from parameter 11 + 1;        4 and 5 spatial (kind 1), sizes 5 and 8.
const fmatrix<i8> kStructures(std::vector<i8>{3, 3, 3, 5, 8,       // sizes
                                             6, 3, 4, 1, 1,       // parameter counts
                                             9, 8, 5, 1, 1,       // kinds
                                             2, 8, 11, 1, 1,      // first parameters
                                             0, 0, 1, 0, 0,       // second counts
                                             17, 18, 19, 20, 21}, // sixth fields
                              5, 6);
const std::vector<wp> kParameters = {4.0,                              // 1
                                     2.0, 0.6, 1.5, -0.4, 0.3, 0.8,   // 2..7 fitted (packed)
                                     2.5, -0.5, 1e-7,                 // 8..10
                                     9.0, 0.25, 0.36, 0.49, 4.0};     // 11..15

std::vector<wp> random_effects(i8 t, i8 l) {
  std::mt19937_64 gen(11);
  std::normal_distribution<wp> normal(0.5, 1.0);
  std::vector<wp> x(static_cast<std::size_t>(t * l));
  for (wp& v : x) v = normal(gen);
  return x;
}

std::vector<std::string> report(i8 e, const std::vector<wp>& x, i8 t, i8 l, bool variogram = false) {
  return lines_written([&](i4 unit) {
    ERROR_HANDLER eh;
    AIDUUS(eh, {.effects = x, .t = t, .L = l, .structures = &kStructures, .unit = unit, .e = e,
                .parameters = kParameters, .name = "Variety.Trait", .variogram = variogram, .print = true});
    EXPECT_EQ(eh.n_messages, 0);
  });
}

void append(std::vector<std::string>& out, std::string_view format, const std::vector<FORMAT_VALUE>& values) {
  const auto lines = format_lines(format, values);
  out.insert(out.end(), lines.begin(), lines.end());
}

std::string name48(std::string suffix) { return "Variety.Trait" + std::string(35, ' ') + suffix; }

// The BLUP block and the rescaled block computed here, with the scales s.
std::vector<std::string> expected_blups(const std::vector<wp>& x, std::vector<wp> s) {
  wp c[T][T];
  for (i8 i = 0; i < T; ++i)
    for (i8 j = 0; j < T; ++j) {
      wp sum = 0.0;
      for (i8 l = 0; l < L; ++l) sum += x[i * L + l] * x[j * L + l];
      c[i][j] = sum / (L - 1);
    }
  std::vector<std::string> out = {"", " Covariance \\\\ Variance \\\\ Correlation matrix from " + name48("[BLUPS]")};
  for (i8 i = 0; i < T; ++i) {
    std::vector<FORMAT_VALUE> row;
    for (i8 j = 0; j <= i; ++j) row.emplace_back(c[i][j]);
    for (i8 j = i + 1; j < T; ++j) row.emplace_back(c[j][i] / std::sqrt(c[i][i] * c[j][j]));
    append(out, "(8(1X,G10.3))", row);
  }
  out.push_back("");
  out.push_back(" Rescaled Covariance \\\\ Variance matrix from " + name48(""));
  for (i8 k = 0; k < T; ++k) {
    if (s[k] < 1e-6) append(out, "(' NEGATIVE ON DIAGONAL ',I3,' [',G14.6,'] IGNORED')", {k + 1, s[k]});
    s[k] = std::sqrt(std::abs(s[k]) / c[k][k]);
    std::vector<FORMAT_VALUE> row;
    for (i8 j = 0; j <= k; ++j) row.emplace_back(c[k][j] * s[k] * s[j]);
    append(out, "(6(1X,G13.5))", row);
  }
  return out;
}

TEST(BlupCovariance, WritesNothingOutsideItsCases) {
  const auto x = random_effects(T, L);
  EXPECT_TRUE(report(15, x, 1, L).empty());       // one trait
  EXPECT_TRUE(report(1, x, T, L).empty());        // no reference code
  EXPECT_TRUE(report(15, x, T, T + 10).empty());  // too few levels
  // A spatial term of 73 x 137 effects is too large for the variogram.
  const auto big = random_effects(73, 137);
  EXPECT_TRUE(report(20004, big, 73, 137, true).empty());
}

TEST(BlupCovariance, ScaleByReferenceCode) {
  const auto x = random_effects(T, L);
  // A parameter position: every scale is that parameter (4.0).
  EXPECT_EQ(report(15, x, T, L), expected_blups(x, {4.0, 4.0, 4.0}));
  // Up to 20000: unit scales, the BLUP correlations.
  EXPECT_EQ(report(20000, x, T, L), expected_blups(x, {1.0, 1.0, 1.0}));
  // Kind 8: the variances themselves; a negative and a tiny one are flagged.
  const auto kind8 = report(20002, x, T, L);
  EXPECT_EQ(kind8, expected_blups(x, {2.5, -0.5, 1e-7}));
  EXPECT_EQ(kind8[8], " NEGATIVE ON DIAGONAL   2 [ -0.500000    ] IGNORED");
  // Another kind with its second count below the first: from parameter 11 + 1.
  EXPECT_EQ(report(20003, x, T, L), expected_blups(x, {0.25, 0.36, 0.49}));
}

TEST(BlupCovariance, FittedMatrixAndKriging) {
  const auto x = random_effects(T, L);
  // Kind 9: the fitted matrix with its correlations, then the BLUP blocks
  // rescaled by its variances 2.0, 1.5, 0.8.
  const wp f[3][3] = {{2.0, 0.6, -0.4}, {0.6, 1.5, 0.3}, {-0.4, 0.3, 0.8}};
  std::vector<std::string> expected = {"", " Covariance \\\\ Variance \\\\ Correlation matrix from " + name48("[FITTED]")};
  for (int i = 0; i < 3; ++i) {
    std::vector<FORMAT_VALUE> row;
    for (int j = 0; j <= i; ++j) row.emplace_back(f[i][j]);
    for (int j = i + 1; j < 3; ++j) row.emplace_back(f[j][i] / std::sqrt(f[i][i] * f[j][j]));
    append(expected, "(8(1X,G10.3))", row);
  }
  const auto blups = expected_blups(x, {2.0, 1.5, 0.8});
  expected.insert(expected.end(), blups.begin(), blups.end());
  EXPECT_EQ(report(20001, x, T, L), expected);

  // Kriging: the structure row, then the report with unit scales.
  expected = {"KRIGE      3      4      5     11      1     19"};
  const auto unit_scaled = expected_blups(x, {1.0, 1.0, 1.0});
  expected.insert(expected.end(), unit_scaled.begin(), unit_scaled.end());
  EXPECT_EQ(report(10003, x, T, L), expected);
}

TEST(BlupCovariance, SpatialTermsGoToTheVariogram) {
  const auto x = random_effects(2, 20);  // a 5 x 8 grid
  const auto lines = report(20004, x, 2, 20, true);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], " Abbreviated Variogram of Variety.Trait; rows relate to Variety.");
}

TEST(BlupCovariance, FailedWorkAllocationWritesNothing) {
  const auto x = random_effects(T, L);
  ERROR_HANDLER eh;
  { MIV_ROUTINE(eh, "TEST"); }
  inject_allocation_failure(1);
  const auto lines = lines_written([&](i4 unit) {
    AIDUUS(eh, {.effects = x, .t = T, .L = L, .structures = &kStructures, .unit = unit, .e = 15,
                .parameters = kParameters, .name = "V"});
  });
  inject_allocation_failure(0);
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, T + T * (T + 1) / 2);
}

}  // namespace
}  // namespace miv
