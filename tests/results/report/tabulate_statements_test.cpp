// Tabulate statements: how a statement is read (qualifiers, responses,
// factors and the checks), the statistics of the cells against sums worked
// out by hand, the decimals rule, which cells are printed, and the
// tabulation file in the plain and comma-separated forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../job/statement_model_fixture.hpp"
#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"
#include "json/json_core.hpp"
#include "../report_files.hpp"
#include "results/report/tabulate_statements.hpp"
#include "store/data_store_type.hpp"

namespace miv::job_test {
namespace {

using test::read_lines;

constexpr wp NA = -1e-37;  // the missing value of a record

// Fields of a record: the data variables of the fixture, one field each
// except g, which reads the last two.
enum FIELD { Y, Z, A, B, W, F, X, P, E, H, G };
constexpr i8 RECORD = 12;

std::vector<VARIABLE> variables() {
  return {{"y"}, {"z"}, {"A", 3}, {"B", 2}, {"w"}, {"F"}, {"x"}, {"P", 3}, {"E", 0}, {"H", i8{1} << 40}, {"g", 2, 2}};
}

// A record: responses y and z, levels of A and B, weight, filter field.
std::vector<wp> rec(wp y, wp z, wp a, wp b, wp w = 1.0, wp f = 0.0) {
  std::vector<wp> r(RECORD, 1.0);
  r[Y] = y;
  r[Z] = z;
  r[A] = a;
  r[B] = b;
  r[W] = w;
  r[F] = f;
  return r;
}

struct TAB_FIXTURE : STATEMENT_FIXTURE {
  DATA_STORE data;
  // Factor A is labelled north, south, west; B shows its level numbers.
  std::vector<i2> codings = std::vector<i2>(RECORD, 0);
  fmatrix<i8> label_sets{std::vector<i8>{0, 3, -1, 0, 1}, 5, 1};
  std::vector<std::string> labels{"north", "south", "west"};
  FACTOR_LEVEL_TABLES texts{.inter = fx.t.INTER, .codings = codings, .label_sets = label_sets, .labels = labels};
  std::filesystem::path dir;

  explicit TAB_FIXTURE(const std::vector<std::vector<wp>>& records, bool output = true)
      : STATEMENT_FIXTURE(variables()) {
    ct.OUTPUT_TO_FILE = output;
    codings[A] = 1;
    fx.t.INTER(1, P + 1) = -7;  // a polynomial entry
    DST_INITIALISE(data, eh);
    for (std::size_t r = 0; r < records.size(); ++r)
      DST_WRITE_ROW(data, eh, records[r], static_cast<i8>(r + 1), RECORD);
    DST_SHRINK(data, eh);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::path(testing::TempDir()) / (std::string("tab_") + test->name());
    std::filesystem::create_directories(dir);
  }
  ~TAB_FIXTURE() { std::filesystem::remove_all(dir); }

  // Runs the job's tabulate statements with the file root <dir>/run1.
  void run(const std::string& job, i8 form = 0) {
    JSON_CORE core;
    JSON_OWNED root = core.parse(job);
    ASSERT_TRUE(root) << job;
    const std::string file_root = (dir / "run1").string();
    TABULATE_DATA d{.model = m, .data = data, .texts = texts, .record_length = RECORD,
                    .records = data.number_of_records, .title = "Trial run",
                    .file_root = file_root, .position = "ASIS", .form = form};
    HANDLE_TABULATE(eh, core, root.get(), d);
  }
  // Runs one statement and gives the lines of the file.
  std::vector<std::string> lines(const std::string& statement, i8 form = 0) {
    run(R"({"tabulate": ")" + statement + R"("})", form);
    return read_lines((dir / (form == 0 ? "run1.tab" : "run1_tab.csv")).string());
  }

  std::vector<std::string> texts_of_messages() const { return messages(eh); }
};

// The printed cell lines of a file (lines after a heading that begin with
// a blank and are not blank).
std::vector<std::string> cell_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool after_heading = false;
  for (const std::string& l : lines) {
    if (l.find("Mean") != std::string::npos) {
      after_heading = true;
      continue;
    }
    if (l.find("Simple tabulation") != std::string::npos) after_heading = false;
    if (after_heading && !is_blank(l)) out.push_back(l);
  }
  return out;
}

// The words of a line.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::size_t p = 0;
  while ((p = line.find_first_not_of(' ', p)) != std::string::npos) {
    const std::size_t e = line.find(' ', p);
    w.push_back(line.substr(p, e - p));
    p = e;
  }
  return w;
}

// Records spread over the cells of A x B, used by the reading cases.
std::vector<std::vector<wp>> small_data() {
  return {rec(10, 1, 1, 1), rec(12, 3, 1, 1), rec(11, 2, 1, 2), rec(14, 5, 2, 1), rec(16, 7, 3, 2), rec(18, 9, 3, 2)};
}

struct READING_CASE {
  std::vector<std::string> statements;
  std::vector<std::string> headings;  // the heading lines' words, one text per table
  std::vector<std::string> messages;  // in order
  i8 location = 0;                    // of the terminating error, 0 when none
};

TEST(Tabulate, StatementsAreReadAsTheirQualifiersSay) {
  const std::string invalid = " has an invalid variable, wrong syntax, too many factors or is too large";
  const std::vector<READING_CASE> cases = {
      // !SUM is taken out before !S, which still asks for the deviations; !SD is !S.
      {{"tabulate y ~ A !S !SUM"}, {"A Mean StandDevn"}, {}},
      {{"tabulate y ~ A !sd"}, {"A Mean StandDevn"}, {}},
      // !WEIGHT is no qualifier and a second !COU is one too many: both
      // statements are passed over with a warning, the next is tabulated.
      {{"tabulate y ~ A !WEIGHT w", "tabulate y ~ A !COU !COU", "tabulate y ~ B !cou"},
       {"B Mean Count"},
       {"TABULATE ignored because of unrecognised  qualifier: tabulate y ~ A !WE",
        "TABULATE ignored because of unrecognised  qualifier: tabulate y ~ A      !CO"}},
      // !ST 2 switches nothing on, !ST alone everything; !R 1 gives both extremes.
      {{"tabulate y ~ A !ST 2"}, {"A Mean"}, {}},
      {{"tabulate y ~ A !STATS"}, {"A Mean StandDevn Minimum Maximum Count"}, {}},
      {{"tabulate y ~ A !R 1"}, {"A Mean Minimum Maximum"}, {}},
      // A variable named after !COU is its value and leaves the statement.
      {{"tabulate z ~ A !COU y"}, {"A Mean Count"}, {}},
      // A value 14 blanks away is not the qualifier's: it stays and is read
      // as the third entry, B.
      {{"tabulate y ~ A !COU" + std::string(14, ' ') + "4"}, {"A B Mean Count"}, {}},
      {{"tabulate y ~ A !COU" + std::string(13, ' ') + "0"}, {"A Mean"}, {}},
      {{"tabulate y ~ x A"}, {"A Mean"}, {"Covariate x is excluded from tabulate y ~ x A"}},
      {{"tabulate y ~ x"}, {}, {"Covariate x is excluded from tabulate y ~ x", "tabulate y ~ x" + invalid}, 7},
      {{"tabulate y A"}, {}, {"tabulate y A" + invalid}, 1},
      {{"tabulate g ~ A"}, {}, {"tabulate g ~ A" + invalid}, 4},
      {{"tabulate A y ~ B"}, {"B Mean", "B Mean"}, {}},
      {{"tabulate y ~ 40"}, {}, {"tabulate y ~ 40" + invalid}, 6},
      {{"tabulate y ~ P"}, {}, {"tabulate y ~ P" + invalid}, 8},
      {{"tabulate y ~ H H"}, {}, {"tabulate y ~ H H" + invalid}, 9},
      {{"tabulate y ~ A A A A A A"}, {"A A A A A A Mean"}, {}},
      {{"tabulate y ~ A A A A A A A"}, {}, {"tabulate y ~ A A A A A A A" + invalid}, 10},
      {{"tabulate y ~ A !FIL 13 !SEL 1"}, {}, {"tabulate y ~ A" + invalid}, 11},
      {{"tabulate y ~ A !FIL -1"}, {}, {"tabulate y ~ A" + invalid}, 11},
      {{"tabulate y ~ A !WT g"}, {}, {"tabulate y ~ A" + invalid}, 12},
      {{"tabulate y ~ A !WT 40"}, {}, {"tabulate y ~ A" + invalid}, 12},
      {{"tabulate y ~ E"}, {}, {"E is not in TABULATE factor"}},
  };
  for (const READING_CASE& c : cases) {
    SCOPED_TRACE(c.statements.front());
    TAB_FIXTURE t(small_data());
    std::string job = "{";
    for (const std::string& s : c.statements) job += std::string(job.size() > 1 ? "," : "") + R"("tabulate": ")" + s + "\"";
    t.run(job + "}");
    std::vector<std::string> headings;
    for (const std::string& l : read_lines((t.dir / "run1.tab").string())) {
      if (l.find("Mean") == std::string::npos) continue;
      std::string joined;
      for (const std::string& w : words(l)) joined += (joined.empty() ? "" : " ") + w;
      headings.push_back(joined);
    }
    EXPECT_EQ(headings, c.headings);
    EXPECT_EQ(t.texts_of_messages(), c.messages);
    const bool not_a_factor = !c.messages.empty() && c.messages.back().find("TABULATE factor") != std::string::npos;
    EXPECT_EQ(t.eh.terminate, c.location != 0 || not_a_factor);
    if (c.location != 0) {
      ASSERT_GE(t.eh.n_messages, 1);
      EXPECT_EQ(t.eh.message(t.eh.n_messages).location, c.location);
    }
  }
}

// The statistics of each cell against sums worked out by hand.  Records
// left out: weight 0, a missing weight, a missing or out-of-range level; a
// record with a missing response still counts for the other response.
TEST(Tabulate, CellsHoldTheWeightedMeansDeviationsExtremesAndCounts) {
  TAB_FIXTURE t({rec(2, 5, 1, 1, 1), rec(4, 7, 1, 1, 3), rec(9, 1, 1, 1, 0), rec(9, 1, 1, 1, NA), rec(9, 1, NA, 1),
                 rec(9, 1, 4, 1), rec(9, 1, 1, 3), rec(NA, 6, 2, 2, 2), rec(3, 8, 2, 2, 2), rec(5, NA, 3, 1, 1)});
  const std::vector<std::string> cells = cell_lines(t.lines("tabulate y z ~ A B !ST !WT w !DEC 4"));
  // y, cell (1,1): W = 4, mean (2 + 12) / 4 = 3.5, S = 4 + 48 - 49 = 3, sd
  // 1; cell (2,2): one record of weight 2, sd 0; cell (3,1): y 5.  z, cell
  // (1,1): mean (5 + 21) / 4 = 6.5, S = 25 + 147 - 169 = 3, sd 1; cell
  // (2,2): W 4, mean (12 + 16) / 4 = 7, S = 72 + 128 - 196 = 4, sd 2 / sqrt 3.
  const std::vector<std::vector<std::string>> expected = {
      {"north", "1", "3.5000", "1.0000", "2.0000", "4.0000", "4"},
      {"south", "2", "3.0000", "0.0000", "3.0000", "3.0000", "2"},
      {"west", "1", "5.0000", "0.0000", "5.0000", "5.0000", "1"},
      {"north", "1", "6.5000", "1.0000", "5.0000", "7.0000", "4"},
      {"south", "2", "7.0000", test::printf_field("%.4f", 2.0 / std::sqrt(3.0)), "6.0000", "8.0000", "4"},
  };
  ASSERT_EQ(cells.size(), expected.size());
  for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(words(cells[i]), expected[i]) << cells[i];
  EXPECT_EQ(t.eh.n_messages, 0);
}

// !FIL 3 !SEL 2 keeps the records whose third field is 2 once its fraction
// is dropped: 2.7 is kept, 3.0 is not.
TEST(Tabulate, TheFilterDropsTheFractionOfItsField) {
  std::vector<std::vector<wp>> data = {rec(1, 0, 2.7, 1), rec(5, 0, 3.0, 1), rec(3, 0, 2.0, 2), rec(7, 0, 1, 1)};
  TAB_FIXTURE t(data);
  const std::vector<std::string> cells = cell_lines(t.lines("tabulate y ~ B !FIL 3 !SEL 2 !COU"));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(words(cells[0]), (std::vector<std::string>{"1", "1.0000", "1"}));
  EXPECT_EQ(words(cells[1]), (std::vector<std::string>{"2", "3.0000", "1"}));
}

// The decimals of a table follow from the spread of its means; !DEC fixes
// them, but a table of means closer than 0.01 gets 7 and clears !DEC for
// the tables after it.
TEST(Tabulate, DecimalsFollowTheSpreadOfTheMeans) {
  struct CASE {
    std::vector<wp> means;
    std::string statement;
    std::vector<int> decimals;  // per table
  };
  const std::vector<CASE> cases = {
      {{10.0, 11.5}, "tabulate y ~ A", {4}},
      {{100, 900}, "tabulate y ~ A", {2}},
      {{0, 5000}, "tabulate y ~ A", {0}},
      {{3, 3}, "tabulate y ~ A", {4}},
      {{0, 0}, "tabulate y ~ A", {7}},
      {{10.0, 11.5}, "tabulate y ~ A !DEC 9", {7}},
      {{10.0, 11.5}, "tabulate y ~ A !DEC 1", {1}},
      {{0.50, 0.55}, "tabulate y z ~ A !DEC 3", {7, 4}},
      {{0.50, 0.60}, "tabulate y z ~ A !DEC 3", {3, 3}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.statement + " " + std::to_string(c.means[1]));
    // z's means are 10 and 11.5: 4 decimals by the rule.
    TAB_FIXTURE t({rec(c.means[0], 10, 1, 1), rec(c.means[1], 11.5, 2, 1)});
    const std::vector<std::string> cells = cell_lines(t.lines(c.statement));
    ASSERT_EQ(cells.size(), 2 * c.decimals.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const std::string mean = words(cells[k]).back();
      const std::size_t point = mean.find('.');
      const int d = point == std::string::npos ? 0 : static_cast<int>(mean.size() - point - 1);
      EXPECT_EQ(d, c.decimals[k / 2]) << cells[k];
    }
  }
}

// Which cells are printed: without !PR those of total weight 1 or more;
// with it every cell in dense storage, empty ones as their labels alone, and
// in sparse storage the cells some record reached.
TEST(Tabulate, PrintDecidesWhichCellsAppear) {
  const std::vector<std::vector<wp>> data = {rec(4, 0, 1, 1, 0.5), rec(6, 0, 2, 2), rec(8, 0, 2, 2), rec(1, 0, 3, 1),
                                             rec(2, 0, 3, 1),      rec(3, 0, 3, 1), rec(5, 0, 3, 2)};
  {
    // 6 cells of 7 records: dense storage.
    TAB_FIXTURE t(data);
    EXPECT_EQ(cell_lines(t.lines("tabulate y ~ A B !WT w")).size(), 3u);
  }
  {
    TAB_FIXTURE t(data);
    const std::vector<std::string> cells = cell_lines(t.lines("tabulate y ~ A B !PR !WT w"));
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(words(cells[0]), (std::vector<std::string>{"north", "1", "4.0000"}));  // weight 0.5
    EXPECT_EQ(words(cells[1]), (std::vector<std::string>{"north", "2"}));            // no record
  }
  {
    // Two responses and !SUM: 3 x 6 = 18 rows above 7 records, sparse
    // storage, where only the four cells reached are printed.
    TAB_FIXTURE t(data);
    const std::vector<std::string> cells = cell_lines(t.lines("tabulate y z ~ A B !PR !SUM !WT w"));
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(words(cells[0]), (std::vector<std::string>{"north", "1", "4.0000"}));
    EXPECT_EQ(words(cells[1]), (std::vector<std::string>{"south", "2", "7.0000"}));
  }
}

// A factor's level is its value with the fraction dropped: 1.0, 2.7 and
// 3.999 are the levels 1, 2 and 3 of A; values whose level falls outside 1
// to 3 (0.999, 4.0, negative, huge, not a number) leave the record out.  The
// same in dense storage (A alone) and sparse storage (A by B of 1000 levels).
TEST(Tabulate, LevelsAreTheValuesWithTheirFractionsDropped) {
  const std::vector<wp> outside = {0.999, 4.0, -2.5, 1e300, -1e300, 9.2e18, std::nan("")};
  std::vector<std::vector<wp>> data = {rec(30, 0, 3.999, 1), rec(10, 0, 1.0, 1), rec(20, 0, 2.7, 1)};
  for (std::size_t i = 0; i < outside.size(); ++i) data.push_back(rec(static_cast<wp>(100 + i), 0, outside[i], 1));
  for (const std::string statement : {"tabulate y ~ A !COU", "tabulate y ~ A B !COU"}) {
    TAB_FIXTURE t(data);
    t.fx.t.FLEVEL(B + 1) = 1000;
    const bool with_b = statement.find('B') != std::string::npos;
    const std::vector<std::string> cells = cell_lines(t.lines(statement));
    EXPECT_EQ(t.texts_of_messages(), std::vector<std::string>{}) << statement;
    ASSERT_EQ(cells.size(), 3u) << statement;
    const std::vector<std::pair<std::string, std::string>> expected = {{"north", "10.00"}, {"south", "20.00"},
                                                                       {"west", "30.00"}};
    for (std::size_t c = 0; c < 3; ++c) {
      std::vector<std::string> w = {expected[c].first};
      if (with_b) w.push_back("1");
      w.push_back(expected[c].second);
      w.push_back("1");
      EXPECT_EQ(words(cells[c]), w) << statement;
    }
  }
}

// Sparse storage orders its cells by key whatever the order they were made
// in: 19 cells made in descending key order print ascending.
TEST(Tabulate, SparseCellsPrintInAscendingKeyOrder) {
  std::vector<std::vector<wp>> data;
  for (int k = 19; k >= 1; --k) data.push_back(rec(k, 0, 1, k));
  TAB_FIXTURE t(data);
  t.fx.t.FLEVEL(B + 1) = 40;  // 120 cells for 19 records
  const std::vector<std::string> cells = cell_lines(t.lines("tabulate y ~ A B !COU"));
  ASSERT_EQ(cells.size(), 19u);
  for (int k = 1; k <= 19; ++k)
    EXPECT_EQ(words(cells[k - 1]), (std::vector<std::string>{"north", std::to_string(k), std::to_string(k) + ".00",
                                                             "1"}));
}

// Keys of up to 61 bits (H of 2^40 levels by B of 2^21): too wide to be
// packed with a cell number for ordering, the cells still print ascending.
TEST(Tabulate, CellsOfAVeryLargeTablePrintInAscendingKeyOrder) {
  std::vector<std::vector<wp>> data;
  for (int k = 19; k >= 1; --k) data.push_back(rec(k, 0, 1, (k * 7) % 19 + 1));
  TAB_FIXTURE t(data);
  t.fx.t.FLEVEL(B + 1) = i8{1} << 21;
  const std::vector<std::string> cells = cell_lines(t.lines("tabulate y ~ H B !COU"));
  EXPECT_EQ(t.texts_of_messages(), std::vector<std::string>{});
  ASSERT_EQ(cells.size(), 19u);
  for (int b = 1; b <= 19; ++b) {
    int k = 1;
    while ((k * 7) % 19 + 1 != b) ++k;
    EXPECT_EQ(words(cells[static_cast<std::size_t>(b - 1)]),
              (std::vector<std::string>{"1", std::to_string(b), std::to_string(k) + ".00", "1"}));
  }
}

// Keys wider than 32 bits, over 2,048 records (several record groups): B of
// 2^33 levels alone (a group's keys below its leading bits fit in 32 bits,
// the leading ones come from the group), and H of 2^40 levels by B of 2^21
// (the whole 61-bit key kept).  Each record makes a cell of its own; the
// cells print ascending with their record's value as the mean.
TEST(Tabulate, KeysWiderThanThirtyTwoBitsKeepTheirCells) {
  constexpr int records = 2048;
  struct CASE {
    std::string statement;
    i8 b_levels;
    bool with_h;
  };
  for (const CASE& c : {CASE{"tabulate y ~ B !COU", i8{1} << 33, false},
                        CASE{"tabulate y ~ H B !COU", i8{1} << 21, true}}) {
    std::vector<std::vector<wp>> data;
    std::vector<std::pair<std::vector<i8>, int>> cells;  // the levels printed, the record
    for (int k = 0; k < records; ++k) {
      // Odd multipliers make the levels distinct and scatter them.
      const i8 b = c.with_h ? 1 + k % 7 : 1 + (i8{k} * 4194301) % c.b_levels;
      const i8 h = 1 + (i8{k} * 1000003) % (i8{1} << 40);
      std::vector<wp> r = rec(k, 0, 1, static_cast<wp>(b));
      r[H] = static_cast<wp>(h);
      data.push_back(r);
      cells.push_back({c.with_h ? std::vector<i8>{h, b} : std::vector<i8>{b}, k});
    }
    TAB_FIXTURE t(data);
    t.fx.t.FLEVEL(B + 1) = c.b_levels;
    const std::vector<std::string> printed = cell_lines(t.lines(c.statement));
    EXPECT_EQ(t.texts_of_messages(), std::vector<std::string>{}) << c.statement;
    std::sort(cells.begin(), cells.end());
    ASSERT_EQ(printed.size(), cells.size()) << c.statement;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::vector<std::string> w = words(printed[i]);
      const std::vector<i8>& levels = cells[i].first;
      ASSERT_EQ(w.size(), levels.size() + 2) << c.statement << " " << i;
      for (std::size_t f = 0; f < levels.size(); ++f) EXPECT_EQ(w[f], std::to_string(levels[f])) << i;
      EXPECT_EQ(std::stod(w[levels.size()]), cells[i].second) << i;
      EXPECT_EQ(w.back(), "1") << i;
    }
  }
}

// 5,000 cells (enough to be ordered by digits of their keys, which span
// two factors) made in a scrambled order print ascending: A first, then B.
TEST(Tabulate, ManySparseCellsPrintInAscendingKeyOrder) {
  constexpr int cells = 5000, levels = 6000;
  std::vector<std::vector<wp>> data;
  for (int i = 0; i < cells; ++i) {
    const int k = (i * 2897) % cells;  // a permutation of 0 ... 4999
    data.push_back(rec(k / 2 + 1, 0, k % 2 + 1, k / 2 + 1));
  }
  TAB_FIXTURE t(data);
  t.fx.t.FLEVEL(B + 1) = levels;
  const std::vector<std::string> printed = cell_lines(t.lines("tabulate y ~ A B !COU"));
  ASSERT_EQ(printed.size(), static_cast<std::size_t>(cells));
  for (int c = 0; c < cells; ++c) {
    const int a = c / (cells / 2), b = c % (cells / 2) + 1;
    const std::vector<std::string> w = words(printed[static_cast<std::size_t>(c)]);
    ASSERT_EQ(w.size(), 4u) << c;
    EXPECT_EQ(w[0], a == 0 ? "north" : "south") << c;
    EXPECT_EQ(w[1], std::to_string(b)) << c;
    EXPECT_EQ(std::stod(w[2]), b) << c;
    EXPECT_EQ(w[3], "1") << c;
  }
}

// Cells whose keys share their leading bits: forty neighbours (B 1 ... 40
// of north), threes spread far apart (B 65536 g + 1, 3, 5 of north) and a
// few of west, made in a scrambled order, print ascending, A first, then B.
TEST(Tabulate, CellsSharingTheLeadingBitsOfTheirKeysPrintAscending) {
  std::vector<std::pair<int, int>> cells;  // (A, B)
  for (int b = 1; b <= 40; ++b) cells.emplace_back(1, b);
  for (int g = 1; g <= 10; ++g)
    for (const int j : {5, 1, 3}) cells.emplace_back(1, 65536 * g + j);
  for (const int b : {7, 2, 900000, 9}) cells.emplace_back(3, b);
  const std::size_t n = cells.size();
  std::vector<std::vector<wp>> data;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [a, b] = cells[(i * 31 + 17) % n];  // 31 is prime to n = 74
    data.push_back(rec(b % 1000 + a, 0, a, b));
  }
  TAB_FIXTURE t(data);
  t.fx.t.FLEVEL(B + 1) = i8{1} << 20;
  const std::vector<std::string> printed = cell_lines(t.lines("tabulate y ~ A B !COU"));
  EXPECT_EQ(t.texts_of_messages(), std::vector<std::string>{});
  std::sort(cells.begin(), cells.end());
  ASSERT_EQ(printed.size(), n);
  for (std::size_t c = 0; c < n; ++c) {
    const auto [a, b] = cells[c];
    EXPECT_EQ(words(printed[c]), (std::vector<std::string>{a == 1 ? "north" : "west", std::to_string(b),
                                                           std::to_string(b % 1000 + a) + ".00", "1"}))
        << c;
  }
}

// Enough records for several record groups (of the keys' leading bits),
// each record a cell of its own, and the keys of every group sharing their
// lower bits with those of the other groups: each group's cells are found
// apart from the cells of the groups before it.  The means (0 to 72,499)
// take no decimals.
TEST(Tabulate, CellsOfRecordGroupsSharingTheirLowerBitsStayApart) {
  constexpr int groups = 8, per_group = 2500, span = 8192;  // 2^16 levels of B: 8 ranges of 2^13 keys
  std::vector<std::vector<wp>> data;
  for (int j = 0; j < per_group; ++j)
    for (int g = 0; g < groups; ++g) data.push_back(rec(g * 10000 + j, 0, 1, g * span + j + 1));
  TAB_FIXTURE t(data);
  t.fx.t.FLEVEL(B + 1) = groups * span;
  const std::vector<std::string> printed = cell_lines(t.lines("tabulate y ~ B !COU"));
  EXPECT_EQ(t.texts_of_messages(), std::vector<std::string>{});
  ASSERT_EQ(printed.size(), static_cast<std::size_t>(groups * per_group));
  std::size_t line = 0;
  for (int g = 0; g < groups; ++g)
    for (int j = 0; j < per_group; ++j, ++line)
      ASSERT_EQ(words(printed[line]), (std::vector<std::string>{std::to_string(g * span + j + 1),
                                                                std::to_string(g * 10000 + j) + ".", "1"}))
          << line;
}

// Many records in sparse storage (gathered in several groups of several
// blocks each before they are tabulated) against the statistics worked out
// here cell by cell in record order: weights of 0, missing weights, levels
// and responses, levels out of range, and cells reached only by records
// whose response is missing (printed as their labels alone with !PR).
TEST(Tabulate, ManyRecordsInSparseStorageGiveTheCellsStatistics) {
  constexpr int records = 6000, levels = 1100;
  std::vector<std::vector<wp>> data;
  std::uint64_t seed = 211;
  const auto draw = [&](int n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(n));
  };
  const wp weights[] = {1.0, 2.0, 0.5, 0.0, NA, 1.0, 3.0};
  for (int i = 0; i < records; ++i) {
    const int a = draw(50) == 0 ? 4 : 1 + draw(3);      // 4 is out of range
    const int b = draw(60) == 0 ? 0 : 1 + draw(levels);  // 0 is out of range
    const wp y = draw(9) == 0 ? NA : 0.25 * draw(400) - 30.0;
    const wp z = draw(5) == 0 ? NA : static_cast<wp>(draw(1000));
    data.push_back(rec(y, z, draw(70) == 0 ? NA : a, b, weights[draw(7)]));
  }
  struct SUMS {
    wp wy = 0.0, w = 0.0, wyy = 0.0, low = 1e20, high = -1e20;
  };
  std::map<std::pair<int, int>, std::array<SUMS, 2>> expected;
  for (const std::vector<wp>& r : data) {
    if (r[W] == 0.0 || r[W] == NA || r[A] == NA || r[A] > 3 || r[B] < 1) continue;
    std::array<SUMS, 2>& cell = expected[{static_cast<int>(r[A]), static_cast<int>(r[B])}];
    for (int k = 0; k < 2; ++k) {
      const wp v = r[k == 0 ? Y : Z];
      if (v == NA) continue;
      SUMS& s = cell[static_cast<std::size_t>(k)];
      s.wy += r[W] * v;
      s.w += r[W];
      s.wyy += r[W] * v * v;
      s.low = std::min(s.low, v);
      s.high = std::max(s.high, v);
    }
  }
  TAB_FIXTURE t(data);
  t.fx.t.FLEVEL(B + 1) = levels;  // 3,300 cells of 2 rows for 6,000 records: sparse
  const std::vector<std::string> printed = cell_lines(t.lines("tabulate y z ~ A B !ST !WT w !DEC 4 !PR"));
  ASSERT_EQ(printed.size(), 2 * expected.size());
  const std::string names[] = {"north", "south", "west"};
  std::size_t line = 0;
  for (int k = 0; k < 2; ++k) {
    for (const auto& [levels_of_cell, sums] : expected) {
      const std::vector<std::string> w = words(printed[line++]);
      const SUMS& s = sums[static_cast<std::size_t>(k)];
      ASSERT_GE(w.size(), 2u) << line;
      EXPECT_EQ(w[0], names[levels_of_cell.first - 1]) << line;
      EXPECT_EQ(w[1], std::to_string(levels_of_cell.second)) << line;
      if (s.w == 0.0) {
        EXPECT_EQ(w.size(), 2u) << line;
        continue;
      }
      ASSERT_EQ(w.size(), 7u) << line;
      const wp mean = s.wy / s.w, S = s.wyy - mean * mean * s.w;
      const wp sd = S > 1e-9 ? std::sqrt(S / (s.w - 1.0)) : S;
      const std::vector<wp> values = {mean, sd, s.low, s.high};
      for (std::size_t v = 0; v < values.size(); ++v) {
        if (std::isfinite(values[v]))
          EXPECT_NEAR(std::stod(w[2 + v]), values[v], 0.5001e-4) << line << ": " << printed[line - 1];
        else
          EXPECT_EQ(w[2 + v], "NA") << line;
      }
      EXPECT_EQ(w[6], std::to_string(std::llround(s.w))) << line;
    }
  }
  EXPECT_EQ(t.eh.n_messages, 0);
}

// Six factors of 100 levels make 10^12 possible cells: sparse storage keeps
// only the cells that occur, so the table is made.
TEST(Tabulate, SixFactorsOfAHundredLevelsAreTabulated) {
  std::vector<std::vector<wp>> data = {rec(1, 0, 100, 1), rec(3, 0, 100, 1), rec(2, 0, 1, 1)};
  TAB_FIXTURE t(data);
  t.fx.t.FLEVEL(A + 1) = 100;
  t.codings[A] = 0;  // level numbers
  const std::vector<std::string> cells = cell_lines(t.lines("tabulate y ~ A A A A A A !COU"));
  EXPECT_EQ(t.texts_of_messages(), std::vector<std::string>{});
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(words(cells[1]).back(), "2");
  EXPECT_EQ(words(cells[1])[6], "2.0000");
}

// A deviation that cannot be formed (total weight 1 from two half weights)
// shows NA; a cell of negative total weight is finalised like any other.
TEST(Tabulate, DeviationsWithoutDegreesOfFreedomShowNA) {
  TAB_FIXTURE t({rec(2, 0, 1, 1, 0.5), rec(4, 0, 1, 1, 0.5), rec(3, 0, 2, 1, -2), rec(5, 0, 2, 1, -1)});
  const std::vector<std::string> cells = cell_lines(t.lines("tabulate y ~ A !S !WT w !PR 9 !DEC 4"));
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[2], " west");  // dense storage: the empty cell too, as its label
  EXPECT_EQ(cells[0], " north" + std::string(20, ' ') + "3.0000" + std::string(9, ' ') + "NA");
  // W = -3, mean (-6 - 5) / -3, S = -18 - 25 + 121 / 3 < 0: S itself.
  const wp mean = 11.0 / 3.0, S = -43.0 + mean * mean * 3.0;
  EXPECT_EQ(words(cells[1]), (std::vector<std::string>{"south", test::printf_field("%.4f", mean),
                                                       test::printf_field("%.4f", S)}));
}

// More than 99999 records widen the Count column to 9 characters (the
// heading keeps 6), and a count too wide for its field is asterisks.
TEST(Tabulate, ManyRecordsWidenTheCount) {
  std::vector<std::vector<wp>> data(99999, rec(1, 0, 1, 1));
  data.push_back(rec(2, 0, 2, 1, 1234567890));
  TAB_FIXTURE t(data);
  const std::vector<std::string> lines = t.lines("tabulate y ~ A !COU !WT w !DEC 1");
  const std::vector<std::string> cells = cell_lines(lines);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0], " north" + std::string(23, ' ') + "1.0" + std::string(4, ' ') + "99999");
  EXPECT_EQ(cells[1], " south" + std::string(23, ' ') + "2.0*********");
  EXPECT_EQ(lines[4], " A" + std::string(26, ' ') + "Mean Count");
}

// The file of a job with two statements, in the plain form and the
// comma-separated form, against the files written out by hand.
TEST(Tabulate, TheFileOfTwoStatementsMatchesItsGoldenInBothForms) {
  const std::string job = R"({"tabulate": "tabulate y ~ A B !COUNT", "tabulate": "TABULATE y z ~ A !S !R"})";
  const std::string golden = std::string(MIVERN_SOURCE_DIR) + "/tests/results/golden/";
  for (const auto& [form, name] : {std::pair<i8, std::string>{0, "run1.tab"}, {2, "run1_tab.csv"}}) {
    SCOPED_TRACE(name);
    TAB_FIXTURE t(small_data());
    t.run(job, form);
    EXPECT_EQ(t.eh.n_messages, 0);
    EXPECT_EQ(read_lines((t.dir / name).string()), read_lines(golden + "tabulate_" + name));
  }
}

// Without OUTPUT_TO_FILE the statements are still read and checked, and the
// file holds the title alone; a job without statements makes no file.
TEST(Tabulate, WithoutFileOutputTheFileHoldsTheTitleAlone) {
  {
    TAB_FIXTURE t(small_data(), false);
    EXPECT_EQ(t.lines("tabulate y ~ A !S"), std::vector<std::string>{" Trial run"});
    EXPECT_FALSE(t.eh.terminate);
  }
  {
    TAB_FIXTURE t(small_data(), false);
    t.run(R"({"tabulate": "tabulate y ~ x"})");
    EXPECT_TRUE(t.eh.terminate);
  }
  {
    TAB_FIXTURE t(small_data());
    t.run(R"({"title": "no statements"})");
    EXPECT_FALSE(std::filesystem::exists(t.dir / "run1.tab"));
    EXPECT_EQ(t.eh.n_messages, 0);
  }
}

// Statistics that cannot be had stop the statement with the allocation
// failure and the size asked for (3 cells of 5 reals).
TEST(Tabulate, StatisticsThatCannotBeHadStopTheStatement) {
  TAB_FIXTURE t(small_data());
  limit_allocation_size(8 * 15 - 1);
  const std::vector<std::string> lines = t.lines("tabulate y ~ A");
  limit_allocation_size(0);
  ASSERT_TRUE(t.eh.terminate);
  EXPECT_EQ(t.eh.message(t.eh.n_messages).ecode, ehc_alloc_fail);
  EXPECT_EQ(t.eh.message(t.eh.n_messages).iv, 15);
  EXPECT_EQ(lines, std::vector<std::string>{" Trial run"});
}

}  // namespace
}  // namespace miv::job_test
