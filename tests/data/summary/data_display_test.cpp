// The data display listing: level counts, histograms, summaries and
// correlations of a small job's records in "<root>.mis".
#include "data/summary/data_display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../model/term_fixture.hpp"
#include "core/text/edit_format.hpp"
#include "job/vocabulary/print_histogram.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
constexpr wp NA = MISSING_VALUE;

// The lines a layout writes for the items.
std::vector<std::string> fmt(std::string_view format, std::initializer_list<FORMAT_VALUE> items) {
  return EDIT_FORMAT(format).write_lines(items);
}
std::vector<std::string> fmt(std::string_view format, const std::vector<FORMAT_VALUE>& items) {
  return EDIT_FORMAT(format).write_lines(std::span<const FORMAT_VALUE>(items));
}
void add(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// The lines of a histogram of the counts.
std::vector<std::string> histogram(const std::string& name, const std::vector<i8>& bins, wp low, wp high) {
  return testterm::capture(77, [&] {
    PRINT_HISTOGRAM(name, bins, static_cast<i8>(bins.size()), 77, low, high);
  });
}

// The present values of a column.
std::vector<wp> present(const std::vector<wp>& v) {
  std::vector<wp> r;
  for (const wp x : v)
    if (x != NA) r.push_back(x);
  return r;
}

// Pairwise-complete correlation and count of two columns.
std::pair<wp, i8> correlation(const std::vector<wp>& a, const std::vector<wp>& b) {
  std::vector<wp> x, y;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != NA && b[i] != NA) {
      x.push_back(a[i]);
      y.push_back(b[i]);
    }
  const wp n = static_cast<wp>(x.size());
  wp mx = 0, my = 0;
  for (std::size_t i = 0; i < x.size(); ++i) mx += x[i] / n, my += y[i] / n;
  wp sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  const wp r = n > 1 && sxx > 1e-12 && syy > 1e-12 ? sxy / std::sqrt(sxx * syy) : 0.0;
  return {r, static_cast<i8>(x.size())};
}

// A job's records and factor entries around the display.
struct Display {
  std::vector<std::vector<wp>> cols;
  testterm::Factors f;
  fmatrix<wp> statistics;
  fvector<i8> zeros;
  DATA_STORE store;
  ERROR_HANDLER eh;
  std::string title = "Display of a test job";
  fs::path dir;
  std::string root;
  bool write_records = true;

  Display() {
    static int serial = 0;
    dir = fs::temp_directory_path() / ("mivern_aiddis_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::create_directories(dir);
    root = (dir / "job").string();
  }
  ~Display() { fs::remove_all(dir); }

  i8 column(std::vector<wp> v) {
    cols.push_back(std::move(v));
    return static_cast<i8>(cols.size());
  }
  i8 covariate(const std::string& name, i8 c, i8 width = 1) { return f.add(name, width, 0, 0, c - 1, 0, width); }
  i8 factor(const std::string& name, i8 c, i8 levels) { return f.add(name, levels, 0, 0, c - 1, 0, 1); }
  const std::vector<wp>& col(i8 c) const { return cols[static_cast<std::size_t>(c - 1)]; }
  // Smallest and largest non-zero value, mean of the present values.
  wp min_nz(i8 c) const { return stat(c, 1); }
  wp mean(i8 c) const { return stat(c, 2); }
  wp max_nz(i8 c) const { return stat(c, 3); }
  wp stat(i8 c, int row) const {
    wp lo = 0, hi = 0, sum = 0;
    bool any = false;
    const std::vector<wp> v = present(col(c));
    for (const wp x : v) {
      sum += x;
      if (x == 0.0) continue;
      lo = any ? std::min(lo, x) : x;
      hi = any ? std::max(hi, x) : x;
      any = true;
    }
    return row == 1 ? lo : row == 3 ? hi : v.empty() ? 0.0 : sum / static_cast<wp>(v.size());
  }
  i8 zero_count(i8 c) const {
    i8 n = 0;
    for (const wp x : col(c)) n += x == 0.0;
    return n;
  }

  // Runs the display; returns the lines of the listing (none when it was not written).
  std::vector<std::string> run(std::string file_root = "") {
    const i8 R = static_cast<i8>(cols.size()), N = static_cast<i8>(cols[0].size());
    statistics.adopt(std::vector<wp>(static_cast<std::size_t>(6 * R), 0.0), 6, R, 1, 1);
    zeros.adopt(std::vector<i8>(static_cast<std::size_t>(R), 0), 1);
    for (i8 c = 1; c <= R; ++c) {
      statistics(1, c) = min_nz(c);
      statistics(2, c) = mean(c);
      statistics(3, c) = max_nz(c);
      zeros(c) = zero_count(c);
    }
    DST_INITIALISE(store, eh);
    std::vector<wp> rec(static_cast<std::size_t>(R));
    for (i8 r = 1; r <= N && write_records; ++r) {
      for (i8 c = 1; c <= R; ++c) rec[static_cast<std::size_t>(c - 1)] = col(c)[static_cast<std::size_t>(r - 1)];
      DST_WRITE_ROW(store, eh, rec, r, R);
    }
    const i8 nfact = f.FLEVEL.size();
    if (file_root.empty()) file_root = root;
    AIDDIS(eh, {.store = store, .zero_counts = zeros, .statistics = statistics, .NFACT = nfact, .record_length = R,
                .NLEV = f.NLEV, .INTER = f.INTER, .FLEVEL = f.FLEVEL, .FACTOR = f.FACTOR, .title = title,
                .file_root = file_root, .records = N});
    return read(root + ".mis");
  }
  static std::vector<std::string> read(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The expected block of a single-column covariate: header, histogram of the
  // (merged) bins, the summary lines and the bin counts.
  std::vector<std::string> covariate_block(const std::string& name, i8 c, const std::vector<i8>& bins) const {
    std::vector<std::string> e = {"", " ------> " + name};
    add(e, histogram(name, bins, min_nz(c), max_nz(c)));
    const std::vector<wp> v = present(col(c));
    const wp n = static_cast<wp>(v.size());
    wp ss = 0;
    for (const wp x : v) ss += (x - mean(c)) * (x - mean(c));
    add(e, fmt("(' Minimum ',G12.5,' (ignoring',I5,' zeros)')", {min_nz(c), zero_count(c)}));
    add(e, fmt("(' Mean    ',G12.5,' Standard Deviation',G12.5)", {mean(c), std::sqrt(ss / (n - 1))}));
    add(e, fmt("(' Maximum ',G12.5,I10,' observations distributed')", {max_nz(c), static_cast<i8>(v.size())}));
    std::vector<FORMAT_VALUE> counts(bins.begin(), bins.end());
    add(e, fmt("(15I5)", counts));
    if (bins.size() % 15 == 0) e.push_back("");
    return e;
  }
};

TEST(Aiddis, BinScales) {
  const std::vector<std::pair<wp, wp>> cases = {
      {50.0, 1.0}, {100.0, 0.5}, {600.0, 0.10000000149011612}, {3.0, 20.0},
      {37.0, 1.0}, {75.0, 1.0},  {0.0, 1.0},                   {5e-5, 1.0}};
  for (const auto& [range, scale] : cases) EXPECT_EQ(AIDDIS_BIN_SCALE(range), scale) << range;
  EXPECT_EQ(AIDDIS_BIN_SCALE(std::numeric_limits<wp>::infinity()), 1.0);
}

TEST(Aiddis, ListingOfConstantsCovariatesAndFactors) {
  Display d;
  const i8 k = d.column({5, 5, 0, 5, 5, 0, 5, 5});
  const i8 m = d.column({7, 7, 7, 7, 7, 7, 7, 7});
  const i8 x = d.column({1, 2, 3, 4, 5, 6, 7, 8});
  const i8 f = d.column({1, 2, 3, 1, 2, 0, 3, 1});
  const i8 z = d.column({2, 4, NA, 8, 1, 3, 5, 7});
  d.covariate("k", k);
  d.covariate("m", m);
  d.covariate("x", x);
  d.factor("f", f, 3);
  d.covariate("z", z);
  const std::vector<std::string> got = d.run();
  ASSERT_FALSE(d.eh.terminate);

  std::vector<std::string> e = {" Display of a test job"};
  // A constant column with zeros, one without.
  add(e, {"", " ------> k has constant value  5.0000    ",
          "                              except for      2 zeros giving a mean of  3.7500    ", "",
          " ------> m has constant value  7.0000    "});
  // x: range 7, scale 8, one value in every eighth bin of 1 ... 57: runs of
  // eight bins are merged.
  add(e, d.covariate_block("x", x, {1, 1, 1, 1, 1, 1, 1, 1}));
  add(e, {"", " ------> f has       3 levels", "       1 records coded ZERO", " Level:      1      2      3",
          " Count:      3      2      2"});
  // z: bins 1, 9, 17, 25, 33, 49, 57 merged in runs of nine.
  add(e, d.covariate_block("z", z, {2, 1, 1, 1, 0, 1, 1}));
  add(e, {"", " Correlations and counts of z with", "  k               m               x               "});
  std::vector<FORMAT_VALUE> pairs;
  for (const i8 b : {k, m, x}) {
    const auto [r, n] = correlation(d.col(z), d.col(b));
    pairs.emplace_back(r);
    pairs.emplace_back(n);
  }
  add(e, fmt("(5(F10.5,I6))", pairs));
  EXPECT_EQ(got, e);
}

TEST(Aiddis, BlocksStayApartAndHeadingsNameTheirColumns) {
  // A value at the top of its range (74.95 x 1 + 1.1 gives bin 76) counts in
  // bin 75; a level code above the factor's levels is not counted; neither
  // reaches the next block.
  {
    Display d;
    const i8 t = d.column({1, 2, 75.95});
    const i8 f = d.column({1, 2, 4});
    const i8 g = d.column({1, 2, 2});
    d.covariate("t", t);
    d.factor("f", f, 3);
    d.factor("g", g, 2);
    const std::vector<std::string> got = d.run();
    std::vector<i8> bins(75, 0);
    bins[0] = bins[1] = bins[74] = 1;
    std::vector<std::string> e = {" Display of a test job"};
    add(e, d.covariate_block("t", t, bins));
    add(e, {"", " ------> f has       3 levels", " Level:      1      2      3", " Count:      1      1      0", "",
            " ------> g has       2 levels", " Level:      1      2", " Count:      1      2"});
    EXPECT_EQ(got, e);
  }
  // After a three-column covariate every heading names its column.
  {
    Display d;
    const i8 u = d.column({1, 4, 2, 8, 5, 7});
    const i8 w1 = d.column({3, 1, 4, 1, 5, 9});
    const i8 w2 = d.column({2, 7, NA, 8, 2, 8});
    const i8 w3 = d.column({1, 6, 1, 8, 0, 3});
    const i8 v = d.column({9, 2, 6, NA, 5, 3});
    d.covariate("u", u);
    d.covariate("w", w1, 3);
    d.covariate("v", v);
    const std::vector<std::string> got = d.run();
    ASSERT_FALSE(d.eh.terminate);
    const auto at = std::find(got.begin(), got.end(), " Correlations and counts of v with");
    ASSERT_NE(at, got.end());
    ASSERT_GE(got.end() - at, 3);
    EXPECT_EQ(at[1], "  u               w               w               w               ");
    std::vector<FORMAT_VALUE> pairs;
    for (const i8 b : {u, w1, w2, w3}) {
      const auto [r, n] = correlation(d.col(v), d.col(b));
      pairs.emplace_back(r);
      pairs.emplace_back(n);
    }
    const std::vector<std::string> expected = fmt("(5(F10.5,I6))", pairs);
    EXPECT_EQ(std::vector<std::string>(at + 2, at + 2 + static_cast<long>(expected.size())), expected);
    // Within the entry: each column against the earlier ones, then (1.0, i - 1).
    const auto among = std::find(got.begin(), got.end(), " Correlations and counts among columns of w");
    ASSERT_NE(among, got.end());
    const auto [r21, n21] = correlation(d.col(w2), d.col(w1));
    const auto [r31, n31] = correlation(d.col(w3), d.col(w1));
    const auto [r32, n32] = correlation(d.col(w3), d.col(w2));
    std::vector<std::string> rows = fmt("(5(F10.5,I6))", {r21, n21, 1.0, i8{1}});
    add(rows, fmt("(5(F10.5,I6))", {r31, n31, r32, n32, 1.0, i8{2}}));
    ASSERT_GE(got.end() - among, 3);
    EXPECT_EQ(std::vector<std::string>(among + 1, among + 3), rows);
  }
}

TEST(Aiddis, LayoutEndsAtASharedFirstColumn) {
  Display d;
  const i8 a = d.column({1, 2, 1});
  const i8 c = d.column({1, 3, 7});
  const i8 q = d.column({1, 2, 2});
  d.factor("a", a, 2);
  d.covariate("b", a);  // the same first column: no counters from here on
  d.covariate("c", c);
  d.factor("q", q, 2);
  const std::vector<std::string> got = d.run();
  const std::vector<std::string> e = {" Display of a test job", "", " ------> a has       2 levels",
                                      " Level:      1      2", " Count:      2      1", "", " ------> b", "",
                                      " ------> c"};
  EXPECT_EQ(got, e);
}

TEST(Aiddis, DistributionOfCellCounts) {
  // 28 levels seen once, levels 29 ... 40 seen 2 ... 13 times.
  Display d;
  std::vector<wp> codes;
  for (int l = 1; l <= 40; ++l)
    for (int n = 0; n < (l <= 28 ? 1 : l - 27); ++n) codes.push_back(l);
  d.factor("big", d.column(codes), 40);
  const std::vector<std::string> got = d.run();
  std::vector<std::string> e = {" Display of a test job", "", " ------> big has      40 levels",
                                " Distribution of frequencies of cell counts",
                                "      28 level(s) with       1 observations"};
  // Counts 2 ... 8 are held by one level each while six or more distinct
  // counts remain: the first six are listed, count 8 is not.
  for (int k = 2; k <= 13; ++k) {
    if (k == 8) continue;
    add(e, fmt("(I8,' level(s) with',I8,' observations',4I5)", {i8{1}, i8{k}, i8{k + 27}}));
  }
  e.push_back("    12 counts occurred     1 times");
  EXPECT_EQ(got, e);
}

TEST(Aiddis, FileNameAndFailureToOpen) {
  // The root ends at its first three blanks.
  {
    Display d;
    d.covariate("x", d.column({1, 2, 3}));
    d.run(d.root + "   tail");
    EXPECT_FALSE(d.eh.terminate);
    EXPECT_TRUE(fs::exists(d.root + ".mis"));
  }
  // An unopenable file: the error, and no record is read (a record store
  // without records would record a read error).
  {
    Display d;
    d.covariate("x", d.column({1, 2, 3}));
    const std::string root = (d.dir / "no_such_folder" / "job").string();
    d.write_records = false;
    d.run(root);
    EXPECT_TRUE(d.eh.terminate);
    ASSERT_EQ(d.eh.n_messages, 1);
    EXPECT_EQ(d.eh.message(1).message, "unable to open file " + root + ".mis");
    EXPECT_EQ(d.eh.message(1).etype, ETYPE_ERROR);
  }
}

}  // namespace
}  // namespace miv
