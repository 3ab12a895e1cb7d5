// The residual covariance and correlation matrix of a two-structure residual
// section, against sums formed here, and the fitted matrix of its second
// structure.
#include "results/diagnostics/section_residual_covariance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "../report_files.hpp"
#include "run/core_data_type.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

using test::lines_written;

std::string f93(double v) { return test::printf_field("%9.3f", v); }
// A matrix row as written: two blanks, then the values in F9.3.
std::string row(std::initializer_list<double> values) {
  std::string s = "  ";
  for (double v : values) s += f93(v);
  return s;
}

const std::string HEAD = "  Covariance/Variance/Correlation matrix of Residuals    Section";

// Keeps the inputs of VARRES together across calls. In record, slot 0 holds the storage code of
// the fitted matrix and slot 2 its registry id, so the zero-filled default prints no second block.
// Slot 2 of second selects the structure name in the fitted heading, where 1 gives AR.
struct Section {
  ERROR_HANDLER eh;
  AINV_MTXS registry;
  STRUCTURE_NAME_TABLE labels;
  std::vector<i8> first = {0, 0, 0}, second = {0, 0, 0}, record = {0, 0, 0, 0, 0, 0};
  std::vector<wp> X;
  Section() { CDT_SET_STRUCTURE_NAMES(labels); }

  // Returns the id that a test puts in slot 2 of record. nrow is the order of the matrix, not its
  // number of values: a packed triangle of order 3 comes with six values.
  i8 add(std::vector<wp> values, i8 storage = storage_dense, i8 nrow = 0) {
    const i8 id = AMTXS_NEW_ID(registry, eh);
    fvector<wp> v(std::move(values));
    AINV_MTX_TYPE_CREATE(registry.entry(id), eh, storage, {.nrow = nrow, .values = &v});
    return id;
  }
  // b x c residuals, leading dimension b; c and b the orders of the structures.
  void layout(i8 b, i8 c, std::vector<wp> x) {
    // The orders go in crosswise: the column count c belongs to the first structure, the row count
    // b to the second. Element (i, t), counted from zero, is then x[i + b * t].
    first[0] = c;
    second[0] = b;
    X = std::move(x);
  }
  void run(i4 unit, i8 section, i8 df, bool print = true) {
    VARRES(eh, {.print = print, .section = section, .X = X, .first = first, .second = second, .record = record,
                .unit = unit, .df = df, .name = "Residuals   ", .labels = &labels, .registry = &registry});
  }
  std::vector<std::string> lines(i8 section, i8 df, bool print = true) {
    return lines_written([&](i4 u) { run(u, section, df, print); });
  }
};

TEST(Varres, NothingWithThePrintSwitchOff) {
  Section s;
  s.layout(2, 2, {1, 2, 3, 4});
  EXPECT_TRUE(s.lines(1, 10, false).empty());
  EXPECT_FALSE(s.eh.terminate);
}

TEST(Varres, TwoTraitsOfAHundredUnits) {
  // b = 2 rows (the variables), c = 100 columns (the units); nu = 196.
  Section s;
  std::vector<wp> x(200);
  for (int t = 0; t < 100; ++t) {
    x[static_cast<std::size_t>(2 * t)] = std::sin(0.37 * t + 0.1) * 1.7;
    // The second trait carries 0.6 of the first, which keeps the cross sum well away from zero, so
    // a covariance printed in place of the correlation would show.
    x[static_cast<std::size_t>(2 * t + 1)] = 0.6 * x[static_cast<std::size_t>(2 * t)] + std::cos(1.3 * t) * 0.9;
  }
  s.layout(2, 100, x);
  // These are raw sums of products with no mean removed, as the expected matrix is built from
  // uncentred residuals.
  double s11 = 0, s21 = 0, s22 = 0;
  for (int t = 0; t < 100; ++t) {
    const double a = x[static_cast<std::size_t>(2 * t)], b = x[static_cast<std::size_t>(2 * t + 1)];
    s11 += a * a;
    s21 += a * b;
    s22 += b * b;
  }
  // The scale is m / nu with m = 2 variables and nu = 196. Variances stand on the diagonal, the
  // covariance below it and the correlation above it.
  const double v11 = s11 * 2 / 196, v21 = s21 * 2 / 196, v22 = s22 * 2 / 196;
  EXPECT_EQ(s.lines(7, 196), (std::vector<std::string>{"", HEAD + "  7", row({v11, v21 / std::sqrt(v11 * v22)}),
                                                       row({v21, v22})}));
  EXPECT_FALSE(s.eh.terminate);
}

TEST(Varres, DivisorAndVariablesOfASquareLayout) {
  // b = c = 2: the columns are the variables, (1, 2) and (3, 5).
  // P = [5 13; 13 34], m = 2.
  for (const i8 df : {0, 1, 2}) {
    SCOPED_TRACE(df);
    Section s;
    s.layout(2, 2, {1, 2, 3, 5});
    // A df of 0 or 1 gives the divisor 1, so v11 = 10, v21 = 26 and v22 = 68; a df of 2 gives 5,
    // 13 and 34. The correlation is 13 / sqrt(5 x 34) = 0.997 in each case. Taking the rows as
    // variables would start from P = [10 17; 17 29] and fail.
    const double d = df < 2 ? 1.0 : 2.0;
    const double v11 = 2 * 5 / d, v21 = 2 * 13 / d, v22 = 2 * 34 / d;
    EXPECT_EQ(s.lines(1, df), (std::vector<std::string>{"", HEAD + "  1", row({v11, v21 / std::sqrt(v11 * v22)}),
                                                        row({v21, v22})}));
  }
}

TEST(Varres, TenVariablesSpillOntoSecondRecords) {
  // b = 10 variables (rows) of c = 12 observations; nu = 100.
  Section s;
  std::vector<wp> x(120);
  // k % 10 is the row index, so variable i is shifted by 0.1 i and the ten variables differ in
  // level.
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = std::sin(0.9 * static_cast<double>(k)) + 0.1 * (k % 10);
  s.layout(10, 12, x);
  double P[10][10] = {};
  for (int t = 0; t < 12; ++t)
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) P[i][j] += x[static_cast<std::size_t>(i + 10 * t)] * x[static_cast<std::size_t>(j + 10 * t)];
  std::vector<std::string> expected{"", HEAD + "  2"};
  for (int i = 0; i < 10; ++i) {
    // A record takes eight values, so the last two of ten go to a second record that starts with
    // its own two blanks.
    std::string first = "  ", second = "  ";
    for (int j = 0; j < 10; ++j) {
      // On and below the diagonal the sum is scaled by m / nu = 10 / 100. Above it the scale
      // cancels in the ratio, so the unscaled P gives the correlation directly.
      const double v = j <= i ? P[i][j] * 10 / 100 : P[j][i] / std::sqrt(P[i][i] * P[j][j]);
      (j < 8 ? first : second) += f93(v);
    }
    expected.push_back(first);
    expected.push_back(second);
  }
  EXPECT_EQ(s.lines(2, 100), expected);
}

TEST(Varres, FittedMatrixOfTheSecondStructure) {
  const std::vector<wp> x = {1, 0, 1, 1, 0, 1, 2, 1, 1};  // b = c = 3
  auto with = [&](Section& s) {
    s.layout(3, 3, x);
    s.second[2] = 1;  // AR
  };
  // Covariance block of the layout (columns the variables): nu = 3, m = 3.
  // Columns (1, 0, 1), (1, 0, 1), (2, 1, 1): V = P = [2 2 3; 2 2 3; 3 3 6].
  const std::vector<std::string> block = {"", HEAD + "  1", row({2.0, 1.0, 3.0 / std::sqrt(12.0)}),
                                          row({2.0, 2.0, 3.0 / std::sqrt(12.0)}), row({3.0, 3.0, 6.0})};
  const std::string fitted = "  Fitted Covariance/Variance matrix of Residuals    is AR          ";
  auto plus = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = block;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  {
    SCOPED_TRACE("id 0: no second block");
    Section s;
    with(s);
    EXPECT_EQ(s.lines(1, 3), block);
  }
  {
    SCOPED_TRACE("code 8: one record of m values, unscaled");
    Section s;
    with(s);
    s.record = {8, 0, s.add({0.5, 1.25, 4.0}, storage_diagonal, 3), 0, 0, 0};
    EXPECT_EQ(s.lines(1, 3), plus({"", fitted, row({0.5, 1.25, 4.0})}));
  }
  {
    SCOPED_TRACE("code 9: rows 1, 2, 3 of the packed triangle");
    Section s;
    with(s);
    // The triangle is packed row by row, so row i takes the next i values: 1, then 2 and 3, then
    // 4, 5 and 6.
    s.record = {9, 0, s.add({1, 2, 3, 4, 5, 6}, storage_dense, 3), 0, 0, 0};
    EXPECT_EQ(s.lines(1, 3), plus({"", fitted, row({1}), row({2, 3}), row({4, 5, 6})}));
  }
  {
    SCOPED_TRACE("an id the registry cannot resolve, and an entry too short");
    Section s;
    with(s);
    // No matrix was added to this registry, so id 57 finds nothing. The heading is still written,
    // but no rows follow it.
    s.record = {9, 0, 57, 0, 0, 0};
    EXPECT_EQ(s.lines(1, 3), plus({"", fitted}));
    Section t;
    with(t);
    // Three variables need 3 x 4 / 2 = 6 packed values and this entry has four, so not even the
    // rows it could fill are written.
    t.record = {9, 0, t.add({1, 2, 3, 4}, storage_dense, 2), 0, 0, 0};
    EXPECT_EQ(t.lines(1, 3), plus({"", fitted}));
  }
}

TEST(Varres, GoldenTwoSectionListing) {
  // Section 1: b = 2 < c = 3, the rows (1, 0, -1) and (1, 1, 1); nu = 4.
  // Section 2: b = 3, c = 2, the columns (2, 0, 0) and (1, 1, 0); nu = 1;
  // its second structure (structure 4, AR) holds a packed 2 x 2 matrix.
  Section one, two;
  one.layout(2, 3, {1, 1, 0, 1, -1, 1});
  // P = [4 2; 2 2] with m = 2 and nu = 1 doubles to 8, 4 and 4, and the correlation is 2 / sqrt(4
  // x 2) = 0.707.
  two.layout(3, 2, {2, 0, 0, 1, 1, 0});
  two.second[2] = 1;
  // The second structure has order 3 here, yet the fitted matrix has order 2: it follows the
  // number of variables, which is c when c is not above b.
  two.record = {9, 0, two.add({2.5, 0.5, 1.25}, storage_dense, 2), 0, 0, 0};
  const auto lines = lines_written([&](i4 u) {
    one.run(u, 1, 4);
    two.run(u, 2, 1);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "",
                       "  Covariance/Variance/Correlation matrix of Residuals    Section  1",
                       "      1.000    0.000",
                       "      0.000    1.500",
                       "",
                       "  Covariance/Variance/Correlation matrix of Residuals    Section  2",
                       "      8.000    0.707",
                       "      4.000    4.000",
                       "",
                       "  Fitted Covariance/Variance matrix of Residuals    is AR          ",
                       "      2.500",
                       "      0.500    1.250",
                   }));
}

TEST(Varres, AllocationFailuresStopAfterTheHeading) {
  for (const std::int64_t nth : {1, 2}) {
    SCOPED_TRACE(nth);
    Section s;
    s.layout(2, 2, {1, 2, 3, 5});
    // Without this silent run the handler's own first allocations could take the injected failure
    // instead of those under test.
    s.run(11, 4, 10, false);  // the handler's routine stack in place first
    const auto lines = lines_written([&](i4 u) {
      inject_allocation_failure(nth);
      s.run(u, 4, 10);
      // Disarmed before the lambda returns, so that reading the lines back cannot meet the
      // failure.
      inject_allocation_failure(0);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"", HEAD + "  4"}));
    ASSERT_TRUE(s.eh.terminate);
    EXPECT_EQ(s.eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(s.eh.message(1).iv, 2);
    // The id in the message tells which of the two allocations failed, so it has to equal nth.
    EXPECT_EQ(s.eh.message(1).id, nth);
  }
}

}  // namespace
}  // namespace miv
