// The regression screen of the dense fixed terms: the walk through the
// sub-models, every row's sums of squares against least squares by QR on the
// sub-model's own columns, marker lines, limits, singular sub-models, the
// footnotes and the table as JSON and as print.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "../../support/fvector_of.hpp"
#include "../../support/unit_capture.hpp"
#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"
#include "output/forms/output_table_json.hpp"
#include "output/forms/output_table_print.hpp"
#include "../report_files.hpp"
#include "results/wald/regression_screen.hpp"

namespace miv {
namespace {

using testref::Dense;

// Residual sum of squares of the least-squares fit of y on the columns
// (modified Gram-Schmidt done twice: a QR of the columns), with the rank.
wp qr_rss(const std::vector<std::vector<wp>>& cols, const std::vector<wp>& y, i8* rank = nullptr) {
  std::vector<std::vector<wp>> q;
  std::vector<wp> r = y;
  for (const auto& c : cols) {
    std::vector<wp> v = c;
    const wp size = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& u : q) {
        const wp d = std::inner_product(u.begin(), u.end(), v.begin(), 0.0);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] -= d * u[i];
      }
    const wp norm = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
    if (norm <= 1e-9 * size) continue;
    for (wp& e : v) e /= norm;
    q.push_back(v);
  }
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& u : q) {
      const wp d = std::inner_product(u.begin(), u.end(), r.begin(), 0.0);
      for (std::size_t i = 0; i < r.size(); ++i) r[i] -= d * u[i];
    }
  if (rank != nullptr) *rank = static_cast<i8>(q.size());
  return std::inner_product(r.begin(), r.end(), r.begin(), 0.0);
}

// A regression with its dense terms (columns grouped by term), and the
// augmented block the report hands the screen: sigma^2 = RSS / nu in (1, 1),
// the solutions in column 1, the inverse of X'X over the estimable columns
// (a column aliased with earlier ones has a zero row and solution).
struct Regression {
  std::vector<wp> y;
  std::vector<std::vector<wp>> cols;
  std::vector<i8> term_of;  // by column: its dense position
  i8 positions = 0;
  std::vector<bool> kept;
  std::vector<i8> kept_count, equations, term_number, codes;
  std::vector<wp> A;        // packed, order 1 + columns
  i8 nu = 0;

  void finish() {
    const i8 q = static_cast<i8>(cols.size()), nobs = static_cast<i8>(y.size());
    kept.assign(static_cast<std::size_t>(q), false);
    kept_count.assign(static_cast<std::size_t>(positions), 0);
    equations.assign(static_cast<std::size_t>(positions), 0);
    std::vector<std::vector<wp>> basis;
    std::vector<i8> idx;
    for (i8 c = 0; c < q; ++c) {
      equations[static_cast<std::size_t>(term_of[c] - 1)] += 1;
      basis.push_back(cols[c]);
      i8 rank = 0;
      qr_rss(basis, y, &rank);
      if (rank == static_cast<i8>(basis.size())) {
        kept[c] = true;
        kept_count[static_cast<std::size_t>(term_of[c] - 1)] += 1;
        idx.push_back(c);
      } else {
        basis.pop_back();
      }
    }
    const i8 k = static_cast<i8>(idx.size());
    Dense xtx(k);
    std::vector<wp> xty(static_cast<std::size_t>(k));
    for (i8 i = 1; i <= k; ++i) {
      const auto& ci = cols[idx[i - 1]];
      xty[i - 1] = std::inner_product(ci.begin(), ci.end(), y.begin(), 0.0);
      for (i8 j = 1; j <= k; ++j) {
        const auto& cj = cols[idx[j - 1]];
        xtx(i, j) = std::inner_product(ci.begin(), ci.end(), cj.begin(), 0.0);
      }
    }
    const Dense c = testref::inverse(xtx);
    std::vector<wp> b(static_cast<std::size_t>(k), 0.0);
    for (i8 i = 1; i <= k; ++i)
      for (i8 j = 1; j <= k; ++j) b[i - 1] += c(i, j) * xty[j - 1];
    nu = nobs - k;
    const wp rss = qr_rss(basis, y);
    const i8 N = 1 + q;
    A.assign(static_cast<std::size_t>(N * (N + 1) / 2), 0.0);
    auto at = [&](i8 i, i8 j) -> wp& { return A[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; };
    at(1, 1) = nu > 0 ? rss / static_cast<wp>(nu) : 0.0;
    for (i8 i = 1; i <= k; ++i) {
      at(2 + idx[i - 1], 1) = b[i - 1];
      for (i8 j = 1; j <= i; ++j) at(2 + idx[i - 1], 2 + idx[j - 1]) = c(i, j);
    }
    if (term_number.empty())
      for (i8 p = 1; p <= positions; ++p) term_number.push_back(p + 2);
    if (codes.empty()) codes.assign(static_cast<std::size_t>(positions + 2), 1);
  }

  void add_term(const std::vector<std::vector<wp>>& c) {
    ++positions;
    for (const auto& v : c) {
      cols.push_back(v);
      term_of.push_back(positions);
    }
  }

  // RSS of the sub-model made of the kept columns of the given positions.
  wp rss(const std::set<i8>& subset) const {
    std::vector<std::vector<wp>> sub;
    for (std::size_t c = 0; c < cols.size(); ++c)
      if (kept[c] && subset.count(term_of[c]) != 0) sub.push_back(cols[c]);
    return qr_rss(sub, y);
  }
  wp total() const { return std::inner_product(y.begin(), y.end(), y.begin(), 0.0); }
};

// Deterministic pseudo-random values in (-1, 1).
wp noise(i8 i, wp a) { return std::sin(a * static_cast<wp>(i) + 0.3 * std::cos(1.7 * static_cast<wp>(i))); }

// The four-term fixture: a covariate, factors F (3 levels) and G (2 levels)
// and their interaction; G's second column and four interaction columns are
// aliased with the columns before them.
Regression four_terms() {
  Regression r;
  const i8 n = 36;
  std::vector<wp> x(n), f1(n), f2(n), f3(n), g1(n), g2(n);
  std::vector<std::vector<wp>> cells(6, std::vector<wp>(n, 0.0));
  for (i8 i = 0; i < n; ++i) {
    const i8 f = i % 3, g = (i / 3) % 2;
    x[i] = 1.0 + 0.1 * static_cast<wp>(i) + 0.5 * noise(i, 2.1);
    (f == 0 ? f1 : f == 1 ? f2 : f3)[i] = 1.0;
    (g == 0 ? g1 : g2)[i] = 1.0;
    cells[static_cast<std::size_t>(3 * g + f)][i] = 1.0;
    r.y.push_back(2.0 + 0.7 * x[i] + 0.4 * f - 0.6 * g + 0.3 * f * g + 0.8 * noise(i, 5.3));
  }
  r.add_term({x});
  r.add_term({f1, f2, f3});
  r.add_term({g1, g2});
  r.add_term(cells);
  r.finish();
  return r;
}

// k covariates of one column each.
Regression covariates(i8 k, i8 n = 60) {
  Regression r;
  std::vector<std::vector<wp>> x(static_cast<std::size_t>(k), std::vector<wp>(n));
  for (i8 i = 0; i < n; ++i) {
    wp y = 1.0 + 0.5 * noise(i, 9.7);
    for (i8 j = 0; j < k; ++j) {
      x[j][i] = noise(i, 1.1 + 0.37 * static_cast<wp>(j)) + (j == 0 ? 1.0 : 0.0);
      y += (0.3 + 0.1 * static_cast<wp>(j % 4)) * x[j][i];
    }
    r.y.push_back(y);
  }
  for (const auto& c : x) r.add_term({c});
  r.finish();
  return r;
}

struct ScreenRun {
  ERROR_HANDLER eh;
  OUTPUT_TABLE table;
  i8 minimum = 0;
};

void screen(ScreenRun& run, const Regression& r, i8 X, i8 S, std::int64_t fail = 0) {
  const fvector<i8> term = fvector_of(r.term_number), kept = fvector_of(r.kept_count),
                    eqs = fvector_of(r.equations), codes = fvector_of(r.codes);
  run.minimum = X;
  inject_allocation_failure(fail);
  AISCRN(run.eh, run.table,
         {.dense = r.A, .n = 1 + static_cast<i8>(r.cols.size()), .nu = r.nu, .term_index = term, .df = kept,
          .rlevel = eqs, .single_factor = codes, .minimum = run.minimum, .request = S});
  inject_allocation_failure(0);
}

// Integer column c (its rank among the integer columns) of row i.
i8 int_at(const OUTPUT_TABLE& t, i8 c, i8 i) { return t.integer_col(c, i); }
wp real_at(const OUTPUT_TABLE& t, i8 c, i8 i) { return t.real_col(c, i); }

// The positions included in row i.
std::set<i8> subset_of(const OUTPUT_TABLE& t, i8 K, i8 i) {
  std::set<i8> s;
  for (i8 p = 1; p <= K; ++p)
    if (int_at(t, 3 + p, i) != 0) s.insert(p);
  return s;
}

// The rows after which a line is inserted.
std::vector<i8> marker_rows(const OUTPUT_TABLE& t) {
  std::vector<i8> rows;
  for (i8 k = 1; k <= t.line_inserts.n_inserts; ++k) {
    const LINE_INSERT& line = *(*t.line_inserts.inserts)[static_cast<std::size_t>(k - 1)].p;
    EXPECT_EQ(line.txt, AISCREEN_MARKER);
    rows.push_back(line.lineno);
  }
  return rows;
}

// The walk by the reflected Gray code, written out: codes from that of
// {1 .. X0} on, those of X0 .. M positions.
std::vector<std::set<i8>> gray_walk(i8 K, i8 X0, i8 M) {
  std::vector<std::set<i8>> walk;
  bool started = false;
  for (std::uint64_t j = 0; j < (std::uint64_t{1} << K); ++j) {
    const std::uint64_t code = j ^ (j >> 1);
    if (code == (std::uint64_t{1} << X0) - 1) started = true;
    const int size = std::popcount(code);
    if (!started || size < X0 || size > M) continue;
    std::set<i8> s;
    for (i8 p = 1; p <= K; ++p)
      if ((code >> (p - 1)) & 1U) s.insert(p);
    walk.push_back(s);
  }
  return walk;
}

TEST(RegressionScreen, WalksThroughTheSubModelsInGrayCodeOrder) {
  struct Case {
    const char* what;
    i8 K, X, S, X0, M;
  };
  const Case cases[] = {
      {"four terms from one to four", 4, 1, 4, 1, 4}, {"five terms, pairs and triples", 5, 2, 3, 2, 3},
      {"S below X takes min(K, X + 5)", 4, 2, 1, 2, 4}, {"X at or above K starts at K - 1", 4, 6, 9, 3, 4},
      {"X = 0 starts with the response alone", 3, 0, 3, 0, 3}, {"largest size X + 5", 7, 1, 7, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Regression r = covariates(c.K);
    ScreenRun run;
    screen(run, r, c.X, c.S);
    ASSERT_FALSE(run.eh.terminate);
    EXPECT_EQ(run.minimum, c.X0);
    const auto want = gray_walk(c.K, c.X0, c.M);
    ASSERT_EQ(run.table.nrows, static_cast<i8>(want.size()));
    for (i8 i = 1; i <= run.table.nrows; ++i) {
      EXPECT_EQ(subset_of(run.table, c.K, i), want[static_cast<std::size_t>(i - 1)]) << "row " << i;
      EXPECT_EQ(int_at(run.table, 1, i), i);
    }
  }
  // The sequences written out.
  {
    ScreenRun run;
    screen(run, covariates(4), 1, 4);
    const std::vector<std::set<i8>> want = {{1},       {1, 2},       {2},    {2, 3},       {1, 2, 3},
                                            {1, 3},    {3},          {3, 4}, {1, 3, 4},    {1, 2, 3, 4},
                                            {2, 3, 4}, {2, 4},       {1, 2, 4}, {1, 4},    {4}};
    ASSERT_EQ(run.table.nrows, 15);
    for (i8 i = 1; i <= 15; ++i) EXPECT_EQ(subset_of(run.table, 4, i), want[static_cast<std::size_t>(i - 1)]);
  }
  {
    ScreenRun run;
    screen(run, covariates(5), 2, 3);
    ASSERT_EQ(run.table.nrows, 20);
    const std::vector<std::set<i8>> first = {{1, 2}, {2, 3}, {1, 2, 3}, {1, 3}, {3, 4}};
    for (i8 i = 1; i <= 5; ++i) EXPECT_EQ(subset_of(run.table, 5, i), first[static_cast<std::size_t>(i - 1)]);
  }
  {
    // X = 0: the response alone first.
    ScreenRun run;
    const Regression r = covariates(3);
    screen(run, r, 0, 3);
    EXPECT_EQ(int_at(run.table, 2, 1), 0);
    EXPECT_EQ(int_at(run.table, 3, 1), 60);
    EXPECT_EQ(real_at(run.table, 1, 1), 0.0);
    EXPECT_EQ(real_at(run.table, 3, 1), 0.0);
    EXPECT_NEAR(real_at(run.table, 2, 1), r.total() / 60.0, 1e-9 * r.total());
  }
  {
    // No residual degrees of freedom left (the screen's own call with as
    // many degrees of freedom as kept equations): no mean square, no
    // adjusted R-squared and no marker on that row.
    ScreenRun run;
    const std::vector<wp> R = {10.0, 2.0, 3.0, 1.0, 0.5, 2.0};
    const std::vector<i8> kept = {1, 1}, term = {4, 7};
    AISCREEN(run.eh, run.table, {.R = R, .K = 2, .smallest = 1, .largest = 2, .nu_tot = 2, .kept = kept, .term = term});
    ASSERT_FALSE(run.eh.terminate);
    ASSERT_EQ(run.table.nrows, 3);
    EXPECT_EQ(subset_of(run.table, 2, 2), (std::set<i8>{1, 2}));
    EXPECT_EQ(int_at(run.table, 3, 2), 0);
    EXPECT_EQ(real_at(run.table, 2, 2), MISSING_VALUE);
    EXPECT_EQ(real_at(run.table, 4, 2), MISSING_VALUE);
    // R-squared of {1, 2}: (2, 1) [3 0.5; 0.5 2]^-1 (2, 1)' / 10 = (9 / 5.75) / 10.
    EXPECT_NEAR(real_at(run.table, 3, 2), 9.0 / 5.75 / 10.0, 1e-14);
    EXPECT_EQ(marker_rows(run.table), (std::vector<i8>{1}));
  }
  {
    // A long walk stops after line 901.
    ScreenRun run;
    screen(run, covariates(12, 40), 1, 12);
    EXPECT_FALSE(run.eh.terminate);
    EXPECT_EQ(run.table.nrows, 901);
    EXPECT_EQ(int_at(run.table, 1, 901), 901);
  }
}

// Every row against least squares on the sub-model's kept columns.
void expect_rows_match(const Regression& r, const OUTPUT_TABLE& t, i8 K) {
  const wp T = r.total();
  const wp nu_tot = static_cast<wp>(r.y.size());
  wp best = -1.0;
  std::vector<i8> markers;
  for (i8 i = 1; i <= t.nrows; ++i) {
    const std::set<i8> s = subset_of(t, K, i);
    i8 k = 0;
    for (i8 p : s) {
      k += r.kept_count[static_cast<std::size_t>(p - 1)];
      EXPECT_EQ(int_at(t, 3 + p, i), r.kept_count[static_cast<std::size_t>(p - 1)]);
    }
    const wp rss = r.rss(s);
    const wp df = nu_tot - static_cast<wp>(k);
    EXPECT_EQ(int_at(t, 2, i), k) << i;
    EXPECT_EQ(int_at(t, 3, i), static_cast<i8>(df)) << i;
    EXPECT_NEAR(T - real_at(t, 1, i), rss, 1e-9 * rss) << "row " << i;
    EXPECT_NEAR(real_at(t, 2, i), rss / df, 1e-9 * rss / df) << i;
    EXPECT_NEAR(real_at(t, 3, i), 1.0 - rss / T, 1e-9) << i;
    const wp adjusted = 1.0 - rss / T * nu_tot / df;
    EXPECT_NEAR(real_at(t, 4, i), adjusted, 1e-9) << i;
    if (adjusted >= best) {
      best = adjusted;
      markers.push_back(i);
    }
  }
  EXPECT_EQ(marker_rows(t), markers);
}

TEST(RegressionScreen, SumsOfSquaresMatchLeastSquaresOfEachSubModel) {
  const Regression r = four_terms();
  ASSERT_EQ(r.kept_count, (std::vector<i8>{1, 3, 1, 2}));
  ScreenRun run;
  screen(run, r, 1, 4);
  ASSERT_FALSE(run.eh.terminate);
  ASSERT_EQ(run.table.nrows, 15);
  expect_rows_match(r, run.table, 4);
  EXPECT_GE(run.table.line_inserts.n_inserts, 2);
  // Terms carry their model-term numbers as headings.
  for (i8 p = 1; p <= 4; ++p)
    EXPECT_EQ(run.table.cinfo.column(7 + p).name, std::to_string(p + 2));

  // Covariates with larger sub-models, and a start from the response alone.
  const Regression c = covariates(6);
  ScreenRun wide;
  screen(wide, c, 0, 6);
  ASSERT_FALSE(wide.eh.terminate);
  expect_rows_match(c, wide.table, 6);
}

TEST(RegressionScreen, PositionWithoutEstimableEquationsWalksWithoutRows) {
  // The second term repeats the first column: no kept equation, heading "0".
  Regression r;
  const i8 n = 30;
  std::vector<wp> a(n), b(n);
  for (i8 i = 0; i < n; ++i) {
    a[i] = noise(i, 1.9) + 1.0;
    b[i] = noise(i, 3.1);
    r.y.push_back(0.5 * a[i] - 0.8 * b[i] + 0.4 * noise(i, 6.7));
  }
  r.add_term({a});
  r.add_term({a});
  r.add_term({b});
  r.finish();
  ASSERT_EQ(r.kept_count, (std::vector<i8>{1, 0, 1}));
  ScreenRun run;
  screen(run, r, 1, 3);
  ASSERT_FALSE(run.eh.terminate);
  EXPECT_EQ(run.table.cinfo.column(9).name, "0");
  ASSERT_EQ(run.table.nrows, static_cast<i8>(gray_walk(3, 1, 3).size()));
  expect_rows_match(r, run.table, 3);
  for (i8 i = 1; i <= run.table.nrows; ++i) EXPECT_EQ(int_at(run.table, 5, i), 0);
}

TEST(RegressionScreen, MoreThanTwentyTermsGiveTheNoticeAndNoScreen) {
  {
    ScreenRun run;
    const Regression r = covariates(21, 70);
    screen(run, r, 1, 1);
    EXPECT_FALSE(run.eh.terminate);
    ASSERT_EQ(run.eh.n_messages, 2);
    EXPECT_EQ(run.eh.message(1).etype, ETYPE_NOTICE);
    EXPECT_EQ(run.eh.message(1).message,
              "regression Screen was requested for 21 terms in DENSE equations but is not performed for more than "
              "20 are specified");
    EXPECT_EQ(run.eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_EQ(run.eh.message(2).message, "use the !DENSE qualifier to move some into the sparse equations");
    EXPECT_EQ(run.table.nrows, 0);
    EXPECT_EQ(run.table.cinfo.ncol, 0);
    EXPECT_EQ(run.table.nfootnotes, 0);
  }
  {
    ScreenRun run;
    const Regression r = covariates(20, 70);
    screen(run, r, 1, 1);
    EXPECT_FALSE(run.eh.terminate);
    EXPECT_EQ(run.eh.n_messages, 0);
    EXPECT_EQ(run.table.nrows, 20);
    EXPECT_EQ(run.table.cinfo.ncol, 27);
    expect_rows_match(r, run.table, 20);
  }
}

TEST(RegressionScreen, SingularStartEndsTheScreenWithTheFootnotes) {
  // Two positions with identical rows and columns in the dense inverse.
  auto packed = [](const std::vector<std::vector<wp>>& full) {
    std::vector<wp> p;
    for (std::size_t i = 0; i < full.size(); ++i)
      for (std::size_t j = 0; j <= i; ++j) p.push_back(full[i][j]);
    return p;
  };
  const std::vector<wp> A = packed({{1.5, 0.3, 0.3, -0.2},
                                    {0.3, 2.0, 2.0, 0.5},
                                    {0.3, 2.0, 2.0, 0.5},
                                    {-0.2, 0.5, 0.5, 3.0}});
  struct Case {
    std::vector<i8> codes;  // by model term 1 .. 3
    i8 footnotes;
  };
  for (const Case& c : {Case{{1, 1, 0}, 2}, Case{{0, 1, 0}, 0}}) {
    ScreenRun run;
    const fvector<i8> term = fvector_of(std::vector<i8>{1, 2, 3}), ones = fvector_of(std::vector<i8>{1, 1, 1}),
                      codes = fvector_of(c.codes);
    run.minimum = 2;
    AISCRN(run.eh, run.table,
           {.dense = A, .n = 4, .nu = 10, .term_index = term, .df = ones, .rlevel = ones, .single_factor = codes,
            .minimum = run.minimum, .request = 3});
    EXPECT_TRUE(run.eh.terminate);
    ASSERT_GE(run.eh.n_messages, 1);
    EXPECT_EQ(run.eh.message(run.eh.n_messages).message, "singularity in initial matrix inversion");
    EXPECT_EQ(run.eh.message(run.eh.n_messages).etype, ETYPE_ERROR);
    EXPECT_EQ(run.table.nrows, 0);
    EXPECT_EQ(run.table.cinfo.ncol, 10);
    ASSERT_EQ(run.table.nfootnotes, c.footnotes);
    if (c.footnotes == 2) {
      EXPECT_EQ(*(*run.table.footnotes)[0].txt, AISCREEN_FOOTNOTE_MARGINALITY);
      EXPECT_EQ(*(*run.table.footnotes)[1].txt, AISCREEN_FOOTNOTE_MAIN_EFFECT);
    }
  }
}

// Numbers rounded to 10 significant digits, so that the golden text does not
// hang on the last bits of the arithmetic.
std::string rounded_numbers(const std::string& text) { return test::json_numbers(text, 10); }

TEST(RegressionScreen, TableOfTheFourTermFixtureAsJsonAndPrint) {
  const Regression r = four_terms();
  ScreenRun run;
  screen(run, r, 1, 4);
  ASSERT_FALSE(run.eh.terminate);
  // The table's object, then the values of each column, one line each.
  std::string json = rounded_numbers(test::compact_json(OTT_TO_JSTR(run.table, run.eh, {.full = true})));
  for (i8 c = 1; c <= run.table.cinfo.ncol; ++c)
    json += "\n" + rounded_numbers(test::compact_json(OTT_TABLE_COLUMN_TO_JSTR(run.table, run.eh, c)));
  if (std::getenv("MIVERN_WRITE_GOLDEN") != nullptr) std::ofstream(std::string(MIVERN_SOURCE_DIR) + "/tests/results/golden/table_aiscreen.json") << json << "\n";
  const std::string golden_path = std::string(MIVERN_SOURCE_DIR) + "/tests/results/golden/table_aiscreen.json";
  std::string want = testunit::file_text(golden_path);
  while (!want.empty() && want.back() == '\n') want.pop_back();
  EXPECT_EQ(json, want);

  // Printed, each marker line follows its row.
  const std::string text = testunit::unit_text(61, [&] { OTT_PRETTY_PRINT(run.table, run.eh, {.unit = 61}); });
  ASSERT_FALSE(run.eh.terminate);
  if (std::getenv("MIVERN_SHOW_SCREEN") != nullptr) std::fputs(text.c_str(), stdout);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  const std::vector<i8> markers = marker_rows(run.table);
  i8 seen = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (lines[k].rfind(std::string(AISCREEN_MARKER), 0) != 0) continue;
    // The line before is the row of that line number.
    ASSERT_LT(seen, static_cast<i8>(markers.size()));
    int number = 0;
    ASSERT_EQ(std::sscanf(lines[k - 1].c_str(), "%d", &number), 1) << lines[k - 1];
    EXPECT_EQ(number, markers[static_cast<std::size_t>(seen)]);
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<i8>(markers.size()));
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

TEST(RegressionScreen, AllocationFailureIsRecordedWithItsSize) {
  // Each of the first requests fails in turn: a failure in the screen's own
  // work storage is recorded with its size and ends the screen.
  const Regression r = four_terms();
  std::set<std::string> routines;
  for (std::int64_t nth = 1; nth <= 40; ++nth) {
    ScreenRun run;
    screen(run, r, 1, 4, nth);
    if (!run.eh.terminate) continue;
    const ERROR_MESSAGE& m = run.eh.message(run.eh.n_messages);
    EXPECT_EQ(m.ecode, ehc_alloc_fail) << nth << " " << m.message;
    EXPECT_GE(m.iv, 0) << nth;
    EXPECT_LT(run.table.nrows, 15) << nth;
    routines.insert(m.routine);
  }
  EXPECT_EQ(routines.count("AISCRN"), 1U);
  EXPECT_EQ(routines.count("AISCREEN"), 1U);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

TEST(RegressionScreen, TermCountsThatDoNotMatchTheDenseBlockStopBeforeReadingBeyondIt) {
  // Two estimable rows but kept counts of 1 and 2: the screen would read a
  // row of R that is not there.
  const std::vector<wp> A = {1.0, 0.5, 2.0, -0.5, 0.25, 3.0};
  const fvector<i8> term = fvector_of(std::vector<i8>{1, 2}), kept = fvector_of(std::vector<i8>{1, 2}),
                    eqs = fvector_of(std::vector<i8>{1, 1}), codes = fvector_of(std::vector<i8>{1, 1});
  struct Case {
    i8 n;
    const fvector<i8>& kept;
    const char* message;
  };
  const Case cases[] = {
      {3, kept, "the kept equations of the dense terms (3) do not match the estimable rows of the dense block (2)"},
      {4, eqs, "the dense block of the regression screen holds fewer than 10 values"},
  };
  for (const Case& c : cases) {
    ScreenRun run;
    run.minimum = 1;
    AISCRN(run.eh, run.table,
           {.dense = A, .n = c.n, .nu = 5, .term_index = term, .df = c.kept, .rlevel = eqs, .single_factor = codes,
            .minimum = run.minimum, .request = 2});
    EXPECT_TRUE(run.eh.terminate);
    ASSERT_EQ(run.eh.n_messages, 1);
    EXPECT_EQ(run.eh.message(1).message, c.message);
    EXPECT_EQ(run.table.nrows, 0);
  }
}

}  // namespace
}  // namespace miv
