#include "results/solutions/inverse_elements.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "../report_files.hpp"

namespace miv {
namespace {

// Equation 1 is the response row, 2 the dense mean; A (3 levels, equations
// 3-5), B (2 levels, 6-7, taken out of the model) and C (4 levels, 8-11)
// are random.  C^-1 of the mixed-model equations is inverted densely here
// from X, Z, G and R, and laid out as the fit keeps it: the rows above the
// dense equations as cells of the lower triangle, columns falling.
struct Fixture {
  static constexpr int kNeq = 11, kNeqd = 2;
  std::vector<std::vector<wp>> cinv;  // (e, c), equations from 1
  std::vector<i8> columns, rowend = std::vector<i8>(kNeq, 0);
  std::vector<wp> cells;
  std::vector<std::string> names = {"mu", "A", "B   ", "C"};
  std::vector<i8> order = {1, 2, 3, 4}, rlevel = {1, 3, 2, 4}, status = {0, 0, 1, 0};
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;

  Fixture() {
    // 12 records: the mean, a level of each random term; R = 2 I; G of A,
    // B, C: 0.5 I, 0.8 I, 1.5 I.
    const int n = 12, p = 10;  // unknowns: equations 2..11
    std::vector<std::vector<wp>> w(n, std::vector<wp>(p, 0.0));
    for (int i = 0; i < n; ++i) {
      w[i][0] = 1.0;
      w[i][1 + i % 3] = 1.0;
      w[i][4 + (i / 3) % 2] = 1.0;
      w[i][6 + (i * 7) % 4] = 1.0 + 0.1 * (i % 5);  // a covariate-scaled level
    }
    std::vector<std::vector<wp>> c(p, std::vector<wp>(2 * p, 0.0));
    for (int a = 0; a < p; ++a) {
      for (int b = 0; b < p; ++b)
        for (int i = 0; i < n; ++i) c[a][b] += w[i][a] * w[i][b] / 2.0;
      if (a >= 1) c[a][a] += a <= 3 ? 1 / 0.5 : a <= 5 ? 1 / 0.8 : 1 / 1.5;
      c[a][p + a] = 1.0;
    }
    // Gauss-Jordan on [C | I].
    for (int k = 0; k < p; ++k) {
      const wp piv = c[k][k];
      for (auto& v : c[k]) v /= piv;
      for (int r = 0; r < p; ++r)
        if (r != k) {
          const wp f = c[r][k];
          for (int j = 0; j < 2 * p; ++j) c[r][j] -= f * c[k][j];
        }
    }
    cinv.assign(kNeq + 1, std::vector<wp>(kNeq + 1, 0.0));
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b) cinv[a + 2][b + 2] = c[a][p + b];
    // A stored zero inside C's block.
    cinv[10][9] = cinv[9][10] = 0.0;
    for (int e = kNeqd + 1; e <= kNeq; ++e) {
      for (int col = e; col >= 2; --col) {
        columns.push_back(col);
        cells.push_back(cinv[e][col]);
      }
      rowend[e - 1] = static_cast<i8>(columns.size());
    }
  }

  // Stored value of cell (e, c), c <= e, of a sparse row.
  void set(int e, int c, wp v) {
    cells[static_cast<std::size_t>(rowend[static_cast<std::size_t>(e - 2)] + (e - c))] = v;
  }

  AIRCINV_ARGS args(i8 term, bool renumber) {
    return {.store = &store, .neq = kNeq, .neqd = kNeqd, .nfact = 4, .rlevel = rlevel, .term = term, .sigma2 = 2.5,
            .columns = columns, .cells = cells, .rowend = rowend, .file_root = "unused", .names = names,
            .order = order, .status = status, .renumber = renumber};
  }
};

struct Cell {
  i8 row, col;
  wp value;
};

std::vector<Cell> cells_of(const OUTPUT_TABLE& t) {
  std::vector<Cell> got;
  for (i8 r = 1; r <= t.nrows; ++r) got.push_back({t.integer_col(1, r), t.integer_col(2, r), t.real_col(1, r)});
  return got;
}

struct InfoRow {
  i8 start, end, id;
  std::string label;
  bool operator==(const InfoRow&) const = default;
};

std::string text_cell(const OUTPUT_TABLE& t, i8 col, i8 row) {
  const auto& e = (*t.string_col)[static_cast<std::size_t>(col - 1)].element(row);
  return e.TEXT ? *e.TEXT : "<unset>";
}

std::vector<InfoRow> info_of(const OUTPUT_TABLE& t) {
  std::vector<InfoRow> got;
  for (i8 r = 1; r <= t.nrows; ++r)
    got.push_back({t.integer_col(1, r), t.integer_col(2, r), t.integer_col(3, r), text_cell(t, 1, r)});
  return got;
}

// The expected cells: rows e of the range, columns above h ascending, value
// sigma2 C^-1; `pos` maps a position in the range to its reported number (0
// leaves the cell out).
std::vector<Cell> expected(const Fixture& f, int h, int last, bool zeros, const std::vector<i8>& pos) {
  std::vector<Cell> want;
  for (int e = h + 1; e <= last; ++e)
    for (int c = h + 1; c <= e; ++c) {
      if (!zeros && f.cinv[e][c] == 0.0) continue;
      const i8 r = pos[e - h], k = pos[c - h];
      if (r != 0 && k != 0) want.push_back({r, k, 2.5 * f.cinv[e][c]});
    }
  return want;
}

void expect_cells(const std::vector<Cell>& got, const std::vector<Cell>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].row, want[i].row) << i;
    EXPECT_EQ(got[i].col, want[i].col) << i;
    EXPECT_NEAR(got[i].value, want[i].value, 1e-13 * std::abs(want[i].value)) << i;
  }
}

TEST(Aircinv, AllRandomTermsWithAndWithoutTheSecondNumbering) {
  for (bool renumber : {false, true}) {
    SCOPED_TRACE(renumber);
    Fixture f;
    AIRCINV(f.eh, f.args(-1, renumber));
    ASSERT_FALSE(f.eh.terminate);
    ASSERT_EQ(f.store.ntables, 2);
    const OUTPUT_TABLE& info = *f.store.table(1);
    const OUTPUT_TABLE& t = *f.store.table(2);
    EXPECT_EQ(*info.name, "TABLE_CINV_INFO");
    EXPECT_EQ(*t.name, "TABLE_CINV");
    // Positions 1-3 A, 4-5 B (out of the model), 6-9 C.
    std::vector<i8> pos = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (renumber) pos = {0, 3, 4, 5, 0, 0, 6, 7, 8, 9};
    const std::vector<InfoRow> want_info =
        renumber ? std::vector<InfoRow>{{3, 5, 2, "A"}, {6, 9, 4, "C"}} : std::vector<InfoRow>{{1, 3, 2, "A"}, {6, 9, 4, "C"}};
    EXPECT_EQ(info_of(info), want_info);
    expect_cells(cells_of(t), expected(f, 2, 11, false, pos));
  }
}

TEST(Aircinv, SelectedTermListsItsZeros) {
  for (bool renumber : {false, true}) {
    Fixture f;
    AIRCINV(f.eh, f.args(4, renumber));
    ASSERT_FALSE(f.eh.terminate);
    ASSERT_EQ(f.store.ntables, 2);
    const std::vector<i8> pos = renumber ? std::vector<i8>{0, 6, 7, 8, 9} : std::vector<i8>{0, 1, 2, 3, 4};
    EXPECT_EQ(info_of(*f.store.table(1)), (std::vector<InfoRow>{{pos[1], pos[4], 4, "C"}}));
    const auto want = expected(f, 7, 11, true, pos);
    EXPECT_EQ(want.size(), 10U);  // the whole triangle, its zero included
    expect_cells(cells_of(*f.store.table(2)), want);
  }
}

TEST(Aircinv, NothingForADenseOrUnknownTermEmptyTablesWithoutRandomEquations) {
  for (i8 term : {1, 0, 5, -2}) {
    Fixture f;
    AIRCINV(f.eh, f.args(term, false));
    EXPECT_FALSE(f.eh.terminate);
    EXPECT_EQ(f.store.ntables, 0) << term;
    EXPECT_EQ(f.eh.n_messages, 0) << term;
  }
  Fixture f;
  auto a = f.args(-1, true);
  a.neq = a.neqd;
  AIRCINV(f.eh, a);
  ASSERT_EQ(f.store.ntables, 2);
  EXPECT_EQ(f.store.table(1)->nrows, 0);
  EXPECT_EQ(f.store.table(2)->nrows, 0);
}

TEST(Aircinv, CiiFileAndNoticesUnderTheWholeRoot) {
  // A root with a blank in its folder keeps its whole path.
  const std::string folder = testing::TempDir() + "aircinv dir";
  std::filesystem::create_directories(folder);
  const std::string root = folder + "/run 1   ";
  const std::string file = folder + "/run 1.cii";
  std::filesystem::remove(file);
  Fixture f;
  // Values of term C (equations 8-11) that print in each form of g18.9 once
  // scaled by sigma2 = 2.5.
  const std::vector<std::vector<wp>> c = {{1.0}, {0.125, 0.0}, {10.0, -2.5, 1e-4}, {0.5, 12345.5, -0.001, 2.5}};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k <= r; ++k) f.set(8 + r, 8 + k, c[r][k] / 2.5);
  auto a = f.args(4, false);
  a.output_to_file = true;
  a.file_root = root;
  AIRCINV(f.eh, a);
  ASSERT_FALSE(f.eh.terminate);
  ASSERT_EQ(f.eh.n_messages, 1);
  EXPECT_EQ(f.eh.message(1).etype, ETYPE_NOTICE);
  EXPECT_EQ(f.eh.message(1).message, "equations 1 to 4 in the " + file + " file pertain to C");
  const std::vector<std::string> want = {
      "     1       1      1.00000000    ", "     2       1     0.125000000    ", "     2       2      0.00000000    ",
      "     3       1      10.0000000    ", "     3       2     -2.50000000    ", "     3       3     0.100000000E-03",
      "     4       1     0.500000000    ", "     4       2      12345.5000    ", "     4       3    -0.100000000E-02",
      "     4       4      2.50000000    ",
  };
  EXPECT_EQ(test::read_lines(file), want);
  EXPECT_FALSE(std::filesystem::exists(folder + "/run.cii"));
}

TEST(Aircinv, UnopenableFileKeepsBothTables) {
  Fixture f;
  auto a = f.args(-1, false);
  a.output_to_file = true;
  const std::string root = testing::TempDir() + "no such folder/x/run";
  a.file_root = root;
  AIRCINV(f.eh, a);
  EXPECT_TRUE(f.eh.terminate);
  ASSERT_EQ(f.eh.n_messages, 1);
  EXPECT_EQ(f.eh.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(f.eh.message(1).message, "unable to open file " + root + ".cii for output");
  EXPECT_EQ(f.store.ntables, 2);
  EXPECT_EQ(f.store.table(2)->nrows, 44);
}

TEST(Aircinv, PositionsPastSixDigitsWidenTheColumns) {
  // One random term of 1000004 levels after the response row; its last row
  // stores columns 1000005 and 2 (falling).
  const i8 neq = 1000005;
  std::vector<i8> rowend(static_cast<std::size_t>(neq), 0), columns = {neq, 2};
  rowend.back() = 2;
  const std::vector<wp> cells = {2.5, 1.0};
  const std::vector<std::string> names = {"units"};
  const std::vector<i8> one = {1}, size = {neq - 1}, in = {0};
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  const std::string root = testing::TempDir() + "aircinv_wide";
  AIRCINV(eh, {.output_to_file = true, .store = &store, .neq = neq, .neqd = 1, .nfact = 1, .rlevel = size, .term = -1,
               .sigma2 = 1.0, .columns = columns, .cells = cells, .rowend = rowend, .file_root = root, .names = names,
               .order = one, .status = in});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(test::read_lines(root + ".cii"),
            (std::vector<std::string>{"1000004        1      1.00000000    ", "1000004  1000004      2.50000000    "}));
}

}  // namespace
}  // namespace miv
