// The results of an imputation fit: TABLE_VPARSUM and the averaged
// solutions, the charts read back from the ".aiv" file, and the blend of
// SMOOTH_GAMMAS.
#include "engine/imputation/imputation_summary.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "output/forms/output_table_json.hpp"
#include "output/forms/output_table_print.hpp"
#include "../../support/unit_capture.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
using LINES = std::vector<std::string>;

LINES split(const std::string& text) {
  LINES out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class Vparsum : public ::testing::Test {
 protected:
  // Three parameters, three equations, two rounds.
  fmatrix<wp> acc{std::vector<wp>{1.0, 9.0, 4.0, 0.5, 9.0, 8.5, 0.0, 0.0, 0.0}, 3, 3};
  fmatrix<wp> q{std::vector<wp>{1, 0, 0, 10, 7, 4, 10, 0, 10, 10, 3, 6}, 3, 4};
  std::vector<wp> sol{1.0, 2.0, 3.0}, pev{0.1, 0.2, 0.3}, gammas{0.5, 1e-21, 2.0};
  wp s2 = 1.0;
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;

  void fill() {
    W7KIMPT(eh, t,
            {.solutions = sol, .variances = pev, .sums = &q, .s2 = &s2, .neqr = 3, .rounds = 2, .gammas = gammas,
             .components = &acc, .ng = 3});
    ASSERT_FALSE(eh.terminate);
  }
};

TEST_F(Vparsum, MeansDeviationsAndSolutionsWithoutAScale) {
  fill();
  // S2 exactly 1 stays 1; each parameter's mean is its new gamma.
  EXPECT_EQ(s2, 1.0);
  ASSERT_EQ(t.nrows, 2);  // the parameter of 1e-21 gets no row
  EXPECT_EQ(t.integer_col(1, 1), 1);
  EXPECT_EQ(t.integer_col(1, 2), 3);
  EXPECT_DOUBLE_EQ(t.real_col(1, 1), 0.5);
  EXPECT_DOUBLE_EQ(t.real_col(2, 1), 0.0);
  // Sums 4 and 8.5 over two rounds (values 1.5 and 2.5): mean 2, SD sqrt(0.5).
  EXPECT_DOUBLE_EQ(t.real_col(1, 2), 2.0);
  EXPECT_DOUBLE_EQ(t.real_col(2, 2), std::sqrt(0.5));
  EXPECT_EQ(gammas, (std::vector<wp>{0.5, 1e-21, 2.0}));
  EXPECT_EQ(acc(2, 1), 9.0);  // kept sums
  EXPECT_EQ(acc(2, 2), 9.0);
  EXPECT_DOUBLE_EQ(acc(3, 2), std::sqrt(0.5));
  // Equation 1 is left alone, equation 2 (no sum of squares) keeps its
  // solution, equation 3: values 1 and 3 over the rounds, mean 2; variance
  // factor 6/2 within plus (10 - 2 * 4) / 1 between.
  EXPECT_EQ(sol, (std::vector<wp>{1.0, 2.0, 2.0}));
  EXPECT_EQ(pev, (std::vector<wp>{0.1, 0.2, 5.0}));
}

TEST_F(Vparsum, TheResidualVarianceScale) {
  // Sums 3 and 5 of parameter 1 (values 1 and 2): mean 1.5 and SD
  // sqrt(|5 - 3 * 1.5| / 1); S2 = ACC(1,1) / R = 1.5.
  acc(1, 1) = 3.0;
  acc(1, 2) = 5.0;
  s2 = 2.0;
  fill();
  EXPECT_DOUBLE_EQ(s2, 1.5);
  EXPECT_DOUBLE_EQ(t.real_col(1, 1), 1.5);
  EXPECT_NEAR(t.real_col(2, 1), 0.7071068, 5e-8);
  EXPECT_DOUBLE_EQ(gammas[0], 1.0);
  EXPECT_DOUBLE_EQ(gammas[2], 2.0 / 1.5);
  EXPECT_DOUBLE_EQ(pev[2], 5.0 / 1.5);
}

TEST_F(Vparsum, PrintedTable) {
  acc(1, 1) = 3.0;
  acc(1, 2) = 5.0;
  fill();
  const LINES printed = split(testunit::unit_text(RES_UNIT, [&] { OTT_PRETTY_PRINT(t, eh, {.unit = RES_UNIT}); }));
  // The title, the headings over their g14.6 fields, the rows (ID, then
  // g14.6 of 1.5 and 0.7071068, of 2 and 0.7071068, columns two blanks
  // apart) and the footnote.
  EXPECT_EQ(printed, (LINES{"Variance parameter summary from 2 iterations",
                            "         Mean          StndDevn   ",
                            " 1     1.50000        0.707107    ",
                            " 3     2.00000        0.707107    ",
                            "reported solutions are averages of 2 rounds of imputation with SE based on sampling "
                            "variance"}));
}

TEST_F(Vparsum, JsonForm) {
  fill();
  // Two rows of the integer column ID and the real columns MEAN and SD.
  EXPECT_EQ(OTT_TO_JSTR(t, eh), R"({
  "lrv": 4,
  "liv": 2,
  "lcv": 0,
  "type": "ott_type_table",
  "nrows": 2,
  "ncols": 3,
  "ncols_real": 2,
  "ncols_integer": 1,
  "ncols_string": 0,
  "columns": [
    {
      "tag": "ID",
      "type": "ot_col_type_integer",
      "pos": 1
    },
    {
      "tag": "MEAN",
      "type": "ot_col_type_real",
      "pos": 1
    },
    {
      "tag": "SD",
      "type": "ot_col_type_real",
      "pos": 2
    }
  ]
})");
}

// The ".aiv" files the charts read, in a folder of each test's own.
class Charts : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() /
                 ("imputation_charts_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ERROR_HANDLER eh;
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Records j = 1 ... m: j - burnin, then the values of `values(j)`; the
  // header says nv values.
  template <class F>
  void write(i8 m, i8 burnin, i8 nv, F values) {
    std::ofstream out(dir / "fit.aiv");
    out << std::setw(6) << nv << "\n";
    for (i8 j = 1; j <= m; ++j) {
      out << std::setw(6) << j - burnin;
      for (const wp v : values(j)) out << " " << v;
      out << "\n";
    }
  }
  LINES chart(i8 n, i8 m) {
    return split(testunit::unit_text(RES_UNIT, [&] { W7KIMPLT(eh, n, m, (dir / "fit").string() + "  x"); }));
  }
};

// Twelve records of two components, a burn-in of 2: the first component
// rises 1 ... 12, the second is constant and gets no chart.  L = 5 and
// C = 3 columns: records -3 ... 1 (none, no marks), 2 ... 6 and 7 ... 11.
const LINES TWELVE_CHART{
    "Monitoring convergence of parameters under RBGIBBS",
    "with BURNIN of 2. Each column shows Min, Mean, Max of 5 rounds.",
    "Parameter 1 [   3.00000       7.50000       12.0000    ]",
    " |  ", " |  ", " |  ", " |  ", " |  ",  // rows 23 ... 19
    " | ^", " |  ", " |  ", " |  ",          // 18 ... 15
    " | +", " |  ", " |--", " | _",          // 14 ... 11
    " |  ", " |^ ", " |  ", " |  ", " |  ",  // 10 ... 6
    " |+ ", " |  ", " |  ", " |_ ", " |  ",  // 5 ... 1
};

TEST_F(Charts, TwelveRecordsCharacterForCharacter) {
  write(12, 2, 2, [](i8 j) { return std::vector<wp>{static_cast<wp>(j), 5.0}; });
  EXPECT_EQ(chart(2, 12), TWELVE_CHART);
  EXPECT_FALSE(eh.terminate);
  // A root without a pair of blanks names the same file.
  EXPECT_EQ(split(testunit::unit_text(RES_UNIT, [&] { W7KIMPLT(eh, 2, 12, (dir / "fit").string()); })), TWELVE_CHART);
  EXPECT_FALSE(eh.terminate);
}

TEST_F(Charts, OneValueFewerPerRecordIsReadAgain) {
  // The header says 3: every record then takes the next line's first field
  // too, so the file ends at record 7, past the middle of 12.
  write(12, 2, 3, [](i8 j) { return std::vector<wp>{static_cast<wp>(j), 5.0}; });
  LINES expected{"Failed reading variances back:     9    12     7     3"};
  expected.insert(expected.end(), TWELVE_CHART.begin(), TWELVE_CHART.end());
  EXPECT_EQ(chart(2, 12), expected);
}

TEST_F(Charts, GivingUpBeforeTheMiddleAndAnUnreadableHeader) {
  write(4, 0, 2, [](i8 j) { return std::vector<wp>{static_cast<wp>(j), 5.0}; });
  EXPECT_EQ(chart(2, 12), LINES{"Failed reading variances back:     4    12     5     2"});
  {
    std::ofstream out(dir / "fit.aiv");
    out << "header\n";
  }
  EXPECT_EQ(chart(2, 12), LINES{"Failed reading variances back:     0    12     0     0"});
  EXPECT_FALSE(eh.terminate);
}

TEST_F(Charts, AFileThatCannotBeOpened) {
  EXPECT_EQ(chart(2, 12), LINES{});
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).message, "unable to open file " + (dir / "fit.aiv").string());
}

TEST_F(Charts, LongRunsFillEveryColumn) {
  struct CASE {
    i8 m, l, columns;
  } const cases[] = {{400, 5, 80}, {1000, 12, 84}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.m);
    write(c.m, 0, 1, [](i8 j) { return std::vector<wp>{static_cast<wp>(j)}; });
    const LINES lines = chart(1, c.m);
    ASSERT_EQ(lines.size(), 3u + 23u);
    EXPECT_EQ(lines[1], "with BURNIN of 0. Each column shows Min, Mean, Max of " + std::to_string(c.l) + " rounds.");
    // Every column from the second on covers records and carries a mark.
    for (i8 col = 2; col <= c.columns; ++col) {
      bool marked = false;
      for (std::size_t r = 3; r < lines.size(); ++r) {
        ASSERT_EQ(lines[r].size(), static_cast<std::size_t>(c.columns + 1)) << r;
        const char ch = lines[r][static_cast<std::size_t>(col)];
        marked = marked || ch == '_' || ch == '+' || ch == '^';
      }
      EXPECT_TRUE(marked) << col;
    }
    // The last column ends with record m - 1, below the maximum (row 20).
    const std::string row20 = lines[3 + 3];
    EXPECT_EQ(row20, " |" + std::string(static_cast<std::size_t>(c.columns - 1), ' '));
  }
}

TEST(SmoothGammas, BlendAndChange) {
  PARAMETER_HISTORY kept(3);
  kept.value(2, 1) = 1.0;
  kept.value(2, 2) = 5.0;
  kept.value(2, 3) = 7.0;
  kept.value(1, 1) = 100.0;  // another slot, not used
  std::vector<wp> g{9.0, 9.0, 9.0};
  wp change = -1.0;
  SMOOTH_GAMMAS(kept, std::vector<wp>{2.0, 0.0, -1e-37}, g, 3, 2, 6, std::vector<i8>{1, 1, 1}, change);
  EXPECT_EQ(g, (std::vector<wp>{1.100000023841858, 9.0, 9.0}));
  EXPECT_DOUBLE_EQ(change, 1.0 / 3.0);
  // Two counted: the mean of 1/3 and |5 - 5| / 10.
  SMOOTH_GAMMAS(kept, std::vector<wp>{2.0, 5.0, 0.0}, g, 3, 2, 6, std::vector<i8>{1, 1, 1}, change);
  EXPECT_DOUBLE_EQ(change, 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(g[1], 0.8999999761581421 * 5.0 + 0.10000002384185791 * 5.0);
  g = {3.0, 4.0, 5.0};
  SMOOTH_GAMMAS(kept, std::vector<wp>{0.0, -1e-37, 0.0}, g, 3, 2, 6, std::vector<i8>{1, 1, 1}, change);
  EXPECT_EQ(change, 0.0);
  EXPECT_EQ(g, (std::vector<wp>{3.0, 4.0, 5.0}));
}

}  // namespace
}  // namespace miv
