// Selection indexes: values and standard errors against dense w'b and
// scale w'Cw from the inverse the stored rows were made of, both layouts of
// the traits, the .sli lines, and the level labels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../../support/unit_capture.hpp"
#include "core/base/alloc_point.hpp"
#include "results/solutions/factor_level_text.hpp"
#include "results/selection/selection_index.hpp"
#include "../solutions/stored_inverse_fixture.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

// Feeds small inverse matrices, whose index values and variances can be worked out independently,
// through the index routines and compares the results. In the index tests a dense matrix C becomes
// stored rows, SELIND writes its listing on this unit, and the captured text is split and compared
// with lines built from C. The label tables are shared with those tests, while the last test calls
// the label formatter alone, once for each way of coding a level.
constexpr i4 SLI_UNIT = 63;

// Factor 1 labelled (label set 1), factor 2 unlabelled, factor 3 the term
// crossing them.
struct Labels {
  // Four entries to a factor, stored column by column. The third group starts 1, 2, which makes
  // factor 3 the crossing of factors 1 and 2, the first of them outer.
  fmatrix<i8> inter{std::vector<i8>{0, 0, 0, 5, 0, 0, 1, 3, 1, 2, 2, 0}, 4, 3};
  std::vector<i2> codings{1, 0, 0};
  fmatrix<i8> sets{std::vector<i8>{0, 0, -1, 0, 1}, 5, 1};
  std::vector<std::string> labels{"Alpha", "NA", "Gamma", "Delta", "Epsilon"};
  FACTOR_LEVEL_TABLES tables() const {
    return {.inter = inter, .codings = codings, .label_sets = sets, .level_lists = {}, .labels = labels, .recode = {}};
  }
};

// A final newline adds no empty line, and empty text gives no lines, but an empty line between two
// newlines is kept. Text after the last newline still counts as a line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(Selind, ValuesAndStandardErrorsAgainstTheDenseInverse) {
  // Equations 1 ... 4 dense, 5 ... 7 earlier sparse ones, the term's 15 from 8.
  const i8 len = 4, first = 8, n = 3, levels = 5, K = 4, N = first - 1 + n * levels;
  // Leaves out about a fifth of the sparse entries, for example j = 5 with c = 10, since 20 is a
  // multiple of 5. The matrix and its stored rows must be built with the same pattern, because the
  // expected variances read C directly.
  const auto present = [](i8 j, i8 c) { return (2 * j + c) % 5 != 0; };
  const testref::Dense C = test::spd_matrix(N, 21, present, len);
  test::StoredInverse s;
  test::build_stored_inverse(s, C, len, present);
  const STORED_INVERSE inverse = STORED_INVERSE_OF(s.S, s.row_ends);
  std::mt19937_64 gen(8);
  std::uniform_real_distribution<wp> u(-2.0, 2.0);
  std::vector<wp> b(static_cast<std::size_t>(n * levels)), w(static_cast<std::size_t>(n * K));
  for (wp& x : b) x = u(gen);
  for (wp& x : w) x = u(gen);
  // Weights lie index after index, n to each, so trait 2 of index 2 is at (2 - 1) * 3 + 1 = 4.
  w[4] = 0.0;  // index 2 leaves trait 2 out
  const wp scale = 2.5;
  const Labels labels;
  const FACTOR_LEVEL_TABLES tables = labels.tables();

  // The same 15 solutions are read both as 5 levels of 3 traits and as 3 traits of 5 levels.
  for (const bool inner : {true, false}) {
    SCOPED_TRACE(inner ? "traits inner" : "traits outer");
    // The distance between the equations of successive traits at one level.
    const i8 stride = inner ? 1 : levels;
    // Equation of trait j at level l. Level 2, trait 3 is 8 + 3 + 2 = 13 with the traits inner and
    // 8 + 1 + 10 = 19 with them outer; both layouts end at equation 22.
    auto eq = [&](i8 l, i8 j) { return inner ? first + n * (l - 1) + j - 1 : first + l - 1 + (j - 1) * levels; };
    std::vector<std::string> want;
    for (i8 l = 1; l <= levels; ++l) {
      // The label comes from the factor that is not the trait: factor 1, with labels, when the
      // traits are inner, and factor 2, printed as numbers, when they are outer.
      std::string line = tables.labels.size() >= 1 ? FACTOR_LEVEL_TEXT(inner ? 1 : 2, l, tables, 32) : "";
      for (i8 k = 1; k <= K; ++k) {
        const wp* wk = w.data() + (k - 1) * n;
        wp value = 0.0, v = 0.0;
        for (i8 i = 1; i <= n; ++i) {
          value += wk[i - 1] * b[static_cast<std::size_t>(eq(l, i) - first)];
          // The sum runs over the full square, so each covariance between two traits enters twice,
          // as w'Cw requires.
          for (i8 j = 1; j <= n; ++j) v += wk[i - 1] * wk[j - 1] * C(eq(l, i), eq(l, j));
        }
        v *= scale;
        wp got = 0.0;
        INDEX_PREDICTION_VARIANCE(std::span<const wp>(wk, static_cast<std::size_t>(n)), got, n, l, stride, inverse,
                                  first, scale);
        EXPECT_NEAR(got, v, 1e-12 * std::abs(v)) << l << " " << k;
        char field[64];
        std::snprintf(field, sizeof field, "%10.4f%10.4f", value, std::sqrt(v));
        line += field;
      }
      want.push_back(line);
    }
    const std::string text = testunit::unit_text(SLI_UNIT, [&] {
      ERROR_HANDLER eh;
      SELIND(eh, {.solutions = b, .R = n, .weights = w, .NI = K, .outer = inner ? levels : n,
                  .inner = inner ? n : levels, .first = first, .term = 3, .sigma2 = scale, .unit = SLI_UNIT,
                  .inverse = &inverse, .tables = &tables});
      EXPECT_FALSE(eh.terminate);
    });
    EXPECT_EQ(lines_of(text), want);
  }
}

TEST(Selind, TwoTraitsAndTheSliLines) {
  // Hand-made inverse rows of equations 3 ... 6 (2 and below dense):
  // level 1 at 3, 4: [4 1; 1 9]; level 2 at 5, 6: [1 0.5; 0.5 2.25].
  testref::Dense C(6);
  C(3, 3) = 4.0;
  C(4, 3) = C(3, 4) = 1.0;
  C(4, 4) = 9.0;
  C(5, 5) = 1.0;
  C(6, 5) = C(5, 6) = 0.5;
  C(6, 6) = 2.25;
  // Reads C at the time of the call, so the rows built after C is changed further down follow the
  // new values.
  const auto present = [&](i8 j, i8 c) { return C(c, j) != 0.0; };
  test::StoredInverse s;
  test::build_stored_inverse(s, C, 2, present);
  const STORED_INVERSE inverse = STORED_INVERSE_OF(s.S, s.row_ends);
  const Labels labels;
  const FACTOR_LEVEL_TABLES tables = labels.tables();
  const std::vector<wp> b{1.5, -0.5, 2.0, 0.25};

  // Weights (1, 1): SE^2 = scale (C11 + 2 C21 + C22) at each level.
  for (const wp scale : {1.0, 3.0}) {
    wp v1 = 0.0, v2 = 0.0;
    const std::vector<wp> ones{1.0, 1.0};
    INDEX_PREDICTION_VARIANCE(ones, v1, 2, 1, 1, inverse, 3, scale);
    INDEX_PREDICTION_VARIANCE(ones, v2, 2, 2, 1, inverse, 3, scale);
    // Exact equality holds because every term and sum is a binary fraction: 15 and 45 here, 4.25
    // and 12.75 at level 2.
    EXPECT_EQ(v1, scale * (4.0 + 2.0 * 1.0 + 9.0));
    EXPECT_EQ(v2, scale * (1.0 + 2.0 * 0.5 + 2.25));
  }
  // Index 1 (1, 1): 1.0 and sqrt(15), 2.25 and sqrt(4.25); index 2 (2, -1):
  // 3.5 and sqrt(16 - 4 + 9), 3.75 and sqrt(4 - 2 + 2.25).  Level 2's label
  // "NA" becomes Level_2.
  const std::vector<wp> w{1.0, 1.0, 2.0, -1.0};
  const std::string text = testunit::unit_text(SLI_UNIT, [&] {
    ERROR_HANDLER eh;
    // Outer and inner are both 2, the same as R, so the sizes alone do not tell the layout. The
    // expected lines take the traits as inner: level 1 gives 1.5 - 0.5 = 1.0, where outer traits
    // would give 1.5 + 2.0 = 3.5.
    SELIND(eh, {.solutions = b, .R = 2, .weights = w, .NI = 2, .outer = 2, .inner = 2, .first = 3, .term = 3,
                .sigma2 = 1.0, .unit = SLI_UNIT, .inverse = &inverse, .tables = &tables});
  });
  EXPECT_EQ(text, "Alpha                               1.0000    3.8730    3.5000    4.5826\n"
                  "Level_2                             2.2500    2.0616    3.7500    2.0616\n");

  // A negative variance prints the not-a-number field.
  const std::vector<wp> odd{1.0, -1.0};
  // With weights (1, -1) the variance at level 1 becomes 4 - 14 + 9 = -1, while the index itself
  // is still 1.5 + 0.5 = 2.0.
  C(4, 3) = C(3, 4) = 7.0;
  // Separate rows for the changed matrix; the calls further down use the first set again and
  // expect its variance of 15.
  test::StoredInverse t;
  test::build_stored_inverse(t, C, 2, present);
  const STORED_INVERSE indefinite = STORED_INVERSE_OF(t.S, t.row_ends);
  const std::string nan = testunit::unit_text(SLI_UNIT, [&] {
    ERROR_HANDLER eh;
    SELIND(eh, {.solutions = b, .R = 2, .weights = odd, .NI = 1, .outer = 2, .inner = 2, .first = 3, .term = 3,
                .sigma2 = 1.0, .unit = SLI_UNIT, .inverse = &indefinite, .tables = &tables});
  });
  EXPECT_EQ(lines_of(nan).at(0), "Alpha                               2.0000       NaN");

  // Twenty indexes fill one line of 40 numbers.
  std::vector<wp> many;
  for (int k = 0; k < 20; ++k) many.insert(many.end(), {1.0, 1.0});
  const std::string wide = testunit::unit_text(SLI_UNIT, [&] {
    ERROR_HANDLER eh;
    SELIND(eh, {.solutions = b, .R = 2, .weights = many, .NI = 20, .outer = 2, .inner = 2, .first = 3, .term = 3,
                .sigma2 = 1.0, .unit = SLI_UNIT, .inverse = &inverse, .tables = &tables});
  });
  const std::vector<std::string> rows = lines_of(wide);
  ASSERT_EQ(rows.size(), 2U);
  // A label of 32 characters, then 20 pairs of 10-character fields; the last pair starts at 32 +
  // 19 * 20 = 412.
  EXPECT_EQ(rows[0].size(), 32U + 400U);
  EXPECT_EQ(rows[0].substr(32, 20), "    1.0000    3.8730");
  EXPECT_EQ(rows[0].substr(412), "    1.0000    3.8730");

  // An allocation failure of the work pairs (2K values) writes nothing.
  bool failed = false;
  // Which allocation inside SELIND is the one for the work pairs is not fixed here, so each
  // position is tried until the handler reports termination.
  for (std::int64_t nth = 1; nth <= 6 && !failed; ++nth) {
    ERROR_HANDLER eh;
    const std::string none = testunit::unit_text(SLI_UNIT, [&] {
      // Armed inside the callback, just before SELIND, and disarmed right after it, so that the
      // capture's own work around the callback does not meet the failure.
      inject_allocation_failure(nth);
      SELIND(eh, {.solutions = b, .R = 2, .weights = w, .NI = 2, .outer = 2, .inner = 2, .first = 3, .term = 3,
                  .sigma2 = 1.0, .unit = SLI_UNIT, .inverse = &inverse, .tables = &tables});
      inject_allocation_failure(0);
    });
    if (!eh.terminate) continue;
    failed = true;
    EXPECT_EQ(none, "");
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).iv, 4);
  }
  // Without this the test would pass even if none of the six positions had stopped the routine.
  EXPECT_TRUE(failed);
}

TEST(FactorLevelText, TextsByTheCodingOfTheLevels) {
  // Factors: 1 labelled (set 1), 2 recoded labels (set 2, offset 2),
  // 3 unlabelled, 4 coded -27 by known matrix 1, 5 integer values (set 3),
  // 6 pedigree identifiers; the field of factor f is f - 1.
  fmatrix<i8> inter(std::vector<i8>{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, -27, 1, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0}, 4, 6);
  // One coding per factor: a positive number is a label set, 0 means no labels, and -1 takes the
  // pedigree identifiers.
  const std::vector<i2> codings{1, 2, 0, 0, 3, -1};
  // Five entries to a set. The third is the offset into the recode list, 2 for set 2, and -1 for
  // the two sets that are not recoded.
  const fmatrix<i8> sets(std::vector<i8>{0, 0, -1, 0, 1, 0, 0, 2, 0, 1, 0, 0, -1, 0, 2}, 5, 3);
  const std::vector<std::string> labels{"A", "B", "NA", "NA1NA", "NAX"};
  // Only positions 6 and 7 are meant to be read, by levels 4 and 5 with offset 2. The nines lie
  // beyond the five labels, so a wrong offset cannot yield the expected text.
  const std::vector<i8> recode{9, 9, 9, 9, 9, 2, 3};
  // The list is found by the number of the label set, hence the two empty ones before that of set
  // 3.
  const std::vector<fvector<i8>> lists{fvector<i8>(), fvector<i8>(), fvector<i8>(std::vector<i8>{10, 20, 30})};
  AINV_MTXS known;
  known.M.resize(1);
  known.MUSED = 1;
  // The halves pin the rounding: 1.5 prints as 2 and 2.5 as 3, where rounding to even would print
  // 2 for both.
  known.entry(1).AINV = fvector<wp>(std::vector<wp>{1.5, 2.5, 10.0});
  const std::vector<i8> ids{101, 4711, 5};
  const FACTOR_LEVEL_TABLES t{.inter = inter, .codings = codings, .label_sets = sets, .level_lists = lists,
                              .labels = labels, .recode = recode, .known = &known, .identifiers = ids,
                              .identifier_mode = 1, .identifier_count = 3};
  struct Case {
    i8 f, level, length;
    std::string want;
  };
  // Numbers are right-aligned in 12 columns and then padded with blanks to the length asked for: 8
  // more for 20, 20 more for 32.
  const std::string num = std::string(8, ' ');
  const Case cases[] = {
      {1, 1, 20, "A" + std::string(19, ' ')},
      {1, 3, 20, "Level_3" + std::string(13, ' ')},
      {1, 4, 20, "Level_4" + std::string(13, ' ')},
      {1, 5, 8, "NAX     "},
      {2, 4, 10, "B         "},                      // recode(4 + 2) = 2
      {2, 5, 10, "Level_5   "},                      // recode(7) = 3, "NA": the level passed in
      {3, 7, 20, "           7" + num},
      {3, 7, 32, "           7" + num + std::string(12, ' ')},
      {4, 2, 20, "           3" + num},              // 2.5 to the nearest whole number: 3
      {4, 1, 20, "           2" + num},
      {4, 3, 20, "          10" + num},
      {5, 2, 20, "          20" + num},
      {6, 2, 32, "        4711" + std::string(20, ' ')},
  };
  for (const Case& c : cases) EXPECT_EQ(FACTOR_LEVEL_TEXT(c.f, c.level, t, c.length), c.want) << c.f << " " << c.level;
}

}  // namespace
}  // namespace miv
