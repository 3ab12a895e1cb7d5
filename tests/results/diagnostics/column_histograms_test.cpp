#include "results/diagnostics/column_histograms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/edit_format.hpp"
#include "job/vocabulary/print_histogram.hpp"
#include "../report_files.hpp"

namespace miv {
namespace {

using test::lines_written;

TEST(PrintHistogram, BarsChartAndCounts) {
  // Three classes: bars from the last class down.
  EXPECT_EQ(lines_written([](i4 u) { PRINT_HISTOGRAM("res  ", std::vector<i8>{1, 0, 2}, 3, u, -1.5, 2.0); }),
            (std::vector<std::string>{"", " Histogram of res: MaxFreq 2, Range  -1.5000      2.0000    ",
                                      "  3     2 |**", "  2     0 |", "  1     1 |*", "   "}));
  // Nothing at all without a count.
  EXPECT_TRUE(lines_written([](i4 u) { PRINT_HISTOGRAM("x", std::vector<i8>{0, 0}, 2, u, 0.0, 1.0); }).empty());

  // Eleven classes: a vertical chart, one row per count step, first column blank.
  std::vector<i8> counts = {1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3};
  const auto chart = lines_written([&](i4 u) { PRINT_HISTOGRAM("v", counts, 11, u, 0.0, 1.0); });
  ASSERT_EQ(chart.size(), 2U + 4U + 1U);
  EXPECT_EQ(chart[2], "            ");  // no count exceeds 3
  EXPECT_EQ(chart[3], "           *");
  EXPECT_EQ(chart[4], "   *       *");
  EXPECT_EQ(chart[5], " * *       *");

  // A largest count above 1000 adds the counts.
  counts = {1001, 5};
  const auto listed = lines_written([&](i4 u) { PRINT_HISTOGRAM("c", counts, 2, u, 0.0, 1.0); });
  EXPECT_EQ(listed.back(), " Counts:    1001      5");
  counts = {1000, 5};
  EXPECT_EQ(lines_written([&](i4 u) { PRINT_HISTOGRAM("c", counts, 2, u, 0.0, 1.0); }).back(), "   ");
}

TEST(PrintHistogram, ScalesOfBarsAndColumns) {
  const std::string range = ", Range   0.0000      1.0000    ";
  // Ten classes still take bars: each star stands for s = 3 counts, h = 1.
  const std::vector<i8> ten = {150, 0, 1, 2, 3, 4, 5, 70, 71, 140};
  const auto stars = [](int k) { return std::string(static_cast<std::size_t>(k), '*'); };
  EXPECT_EQ(lines_written([&](i4 u) { PRINT_HISTOGRAM("t", ten, 10, u, 0.0, 1.0); }),
            (std::vector<std::string>{"", " Histogram of t: MaxFreq 150" + range, " 10   140 |" + stars(47),
                                      "  9    71 |" + stars(24), "  8    70 |" + stars(23), "  7     5 |" + stars(2),
                                      "  6     4 |*", "  5     3 |*", "  4     2 |*", "  3     1 |", "  2     0 |",
                                      "  1   150 |" + stars(50), "   "}));

  // 250 classes: three to a column, rows of 84 characters; classes 1 and 2
  // share the first column, class 250 is in the last.
  std::vector<i8> many(250, 0);
  many[0] = 2;
  many[1] = 5;
  many[2] = 3;
  many[249] = 1;
  const auto row = [](std::initializer_list<std::size_t> marked) {
    std::string r(84, ' ');
    for (const std::size_t c : marked) r[c] = '*';
    return r;
  };
  EXPECT_EQ(lines_written([&](i4 u) { PRINT_HISTOGRAM("w", many, 250, u, 0.0, 1.0); }),
            (std::vector<std::string>{"", " Histogram of w: MaxFreq 5" + range, row({}), row({0}), row({0}),
                                      row({0, 1}), row({0, 1}), row({0, 1, 83}), "   "}));

  // 15 classes, largest count 16: one count per row, 17 rows.
  std::vector<i8> fifteen(15, 0);
  fifteen[0] = 1;
  fifteen[14] = 16;
  const auto chart = lines_written([&](i4 u) { PRINT_HISTOGRAM("f", fifteen, 15, u, 0.0, 1.0); });
  ASSERT_EQ(chart.size(), 2U + 17U + 1U);
  EXPECT_EQ(chart[2], std::string(16, ' '));
  for (std::size_t r = 3; r <= 17; ++r) EXPECT_EQ(chart[r], std::string(15, ' ') + "*") << r;
  EXPECT_EQ(chart[18], " *             *");
}

struct Seen {
  std::string title;
  std::vector<i8> counts;
  wp lo, hi;
};

std::vector<Seen> histograms(const std::vector<wp>& m, i8 n, i8 k, std::vector<std::string>* lines = nullptr,
                             bool summary = true) {
  std::vector<Seen> seen;
  const auto out = lines_written([&](i4 u) {
    PRINT_COLUMN_HISTOGRAMS(m, n, k, u, summary, "Residual_x",
                            [&](std::string_view title, std::span<const i8> counts, i8 b, i4, wp lo, wp hi) {
                              seen.push_back({std::string(title), {counts.begin(), counts.begin() + b}, lo, hi});
                            });
  });
  if (lines != nullptr) *lines = out;
  return seen;
}

TEST(ColumnHistograms, ClassesCountsAndSummary) {
  // 40 rows, two columns: 1..40, and the same with every fifth value
  // missing and every tenth zero.
  std::vector<wp> m;
  for (int r = 1; r <= 40; ++r) {
    m.push_back(r);
    m.push_back(r % 5 == 0 ? (r % 10 == 0 ? 1e-10 : MISSING_VALUE) : r);
  }
  std::vector<std::string> lines;
  const auto seen = histograms(m, 40, 2, &lines);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].title, "Residual_A  ");
  EXPECT_EQ(seen[1].title, "Residual_B  ");
  ASSERT_EQ(seen[0].counts.size(), 25U);
  // Value x goes to class int((x - 1) * 24 / 39 + 1.5).
  // Column B ranges over 1e-10 .. 39 and leaves out its missing and zero values.
  std::vector<i8> expected(25, 0), expected_b(25, 0);
  wp sum_b = 4e-10;
  for (int x = 1; x <= 40; ++x) {
    ++expected[static_cast<std::size_t>(static_cast<int>((x - 1) * 24.0 / 39.0 + 1.5) - 1)];
    if (x % 5 != 0) {
      ++expected_b[static_cast<std::size_t>(static_cast<int>((x - 1e-10) * 24.0 / (39.0 - 1e-10) + 1.5) - 1)];
      sum_b += x;
    }
  }
  EXPECT_EQ(seen[0].counts, expected);
  EXPECT_EQ(seen[1].counts, expected_b);
  EXPECT_EQ(seen[1].lo, 1e-10);  // a near-zero value still sets the range
  EXPECT_EQ(seen[1].hi, 39.0);

  // Summary lines: the mean leaves out the 8 zeros; each line ends its record.
  const wp mean_b = sum_b / 32.0;
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], format_text("(' Min Mean Max ',3G12.5,' omitting',I6,' zeros')", {1.0, 20.5, 40.0, i8{0}}));
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], format_text("(' Min Mean Max ',3G12.5,' omitting',I6,' zeros')", {1e-10, mean_b, 39.0, i8{8}}));
  EXPECT_EQ(lines[3], "");

  EXPECT_TRUE(histograms(std::vector<wp>(500, 1.0), 250, 2).empty());  // constant: nothing
  std::vector<wp> big;
  for (int r = 1; r <= 500; ++r) big.push_back(r);
  EXPECT_EQ(histograms(big, 500, 1)[0].counts.size(), 55U);
}

TEST(ColumnHistograms, OutputEndsAtAShortOrConstantColumn) {
  // Column 2 has nine values: columns 2 and 3 are not shown.
  std::vector<wp> m;
  for (int r = 1; r <= 12; ++r) {
    m.push_back(r);
    m.push_back(r <= 9 ? r : MISSING_VALUE);
    m.push_back(r);
  }
  EXPECT_EQ(histograms(m, 12, 3).size(), 1U);
  // A constant first column shows nothing.
  for (int r = 0; r < 12; ++r) m[static_cast<std::size_t>(3 * r)] = 2.5;
  EXPECT_EQ(histograms(m, 12, 3).size(), 0U);
  // Nine rows, or a unit below 6, write nothing.
  EXPECT_EQ(histograms(m, 9, 3).size(), 0U);
  std::vector<Seen> seen;
  PRINT_COLUMN_HISTOGRAMS(m, 12, 3, 5, true, "r", [&](std::string_view, std::span<const i8>, i8, i4, wp, wp) {
    seen.push_back({});
  });
  EXPECT_TRUE(seen.empty());
}

TEST(ColumnHistograms, WritesThroughTheHistogramPrinter) {
  std::vector<wp> m;
  for (int r = 1; r <= 10; ++r) m.push_back(r * 0.5);
  const auto lines = lines_written([&](i4 u) { PRINT_COLUMN_HISTOGRAMS(m, 10, 1, u, false, "Res", {}); });
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[1], " Histogram of Res_A: MaxFreq 1, Range " + format_text("(2G12.5)", {0.5, 5.0}));
}

}  // namespace
}  // namespace miv
