// The equations absorbed last: the equation numbers that the (factor,
// count) pairs select in the terms of a small model.
#include "job/sethigh.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/string_utilities.hpp"
#include "job_test_support.hpp"

namespace miv {
namespace {

// Factor tables: 1 mu, 2 animal (100 levels, data column 4), 3 site (3
// levels, column 7), 4 animal.site, 5 site.animal, 6 herd (10 levels,
// column 9, in no term), 7 sire (120 levels read from animal's column), 8 dam
// (50 levels from animal's column).
struct MODEL {
  fvector<i8> NLEV, FLEVEL;
  fmatrix<i8> INTER;
  fixed_text_vector FACTOR{48};

  MODEL() {
    struct F {
      const char* name;
      // i1 to i4 go to rows 1 to 4 of INTER. For a plain factor i3 is the data column; for an
      // interaction i1 and i2 are the two factors and i3 and i4 their levels, so animal.site has
      // 2, 3, 100, 3 and 100 * 3 = 300 levels.
      i8 nlev, flevel, i1, i2, i3, i4;
    };
    const std::vector<F> fs = {{"mu", 0, 1, -8, 0, 0, 0},         {"animal", 1, 100, 100, 0, 4, 0},
                               {"site", 1, 3, 3, 0, 7, 0},         {"animal.site", 0, 300, 2, 3, 100, 3},
                               {"site.animal", 0, 300, 3, 2, 3, 100}, {"herd", 1, 10, 10, 0, 9, 0},
                               {"sire", 1, 120, 120, 0, 4, 0},     {"dam", 1, 50, 50, 0, 4, 0}};
    ERROR_HANDLER eh;
    const i8 n = static_cast<i8>(fs.size());
    // The tables need their size before the loop below writes to them.
    REALLOCATE_INTEGER_I8B_1D(eh, NLEV, {.new_size = n});
    REALLOCATE_INTEGER_I8B_1D(eh, FLEVEL, {.new_size = n});
    REALLOCATE_INTEGER_I8B_2D(eh, INTER, {.new_rows = 4, .new_columns = n});
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, FACTOR, n);
    for (i8 j = 1; j <= n; ++j) {
      // The tables count from 1, the list from 0.
      const F& f = fs[static_cast<std::size_t>(j - 1)];
      NLEV(j) = f.nlev;
      FLEVEL(j) = f.flevel;
      INTER(1, j) = f.i1;
      INTER(2, j) = f.i2;
      INTER(3, j) = f.i3;
      INTER(4, j) = f.i4;
      // Filled up to 48 characters, the width FACTOR was made with.
      FACTOR(j) = JUSTIFY_STRING(f.name, 48);
    }
  }
};

std::vector<i8> range(i8 first, i8 last) {
  std::vector<i8> r;
  // Both ends are included, and the result is empty when last is below first.
  for (i8 e = first; e <= last; ++e) r.push_back(e);
  return r;
}

std::vector<i8> join(std::initializer_list<std::vector<i8>> parts) {
  std::vector<i8> r;
  // Keeps the order of the parts and does not sort, so a case states the exact order expected.
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

TEST(Sethigh, EquationsOfEveryTermHoldingTheFactor) {
  struct CASE {
    std::string what;
    // Equations are numbered in this order. After mu the next term starts at 3, so animal takes 3
    // to 102 and a third term starts at 103.
    std::vector<i8> terms;
    std::vector<i8> pairs;  // F1, c1, F2, c2, F3, c3
    // For 5 animals, animal.site gives 5 * 3 = 15 equations in a row, 103 to 117, as site runs
    // fastest. In site.animal each site has its own 100 equations, hence 103, 203 and 303 as
    // starts. Sire, with 120 levels on the same column, is included, but dam with 50 is not.
    std::vector<i8> list;
    // A factor in no term gives a notice and the next pair is still used; a pair after a 0 gives
    // none, as it is not reached.
    std::vector<std::string> notices;
  };
  const CASE cases[] = {
      {"the factor itself", {1, 2}, {2, 5, 0, 0, 0, 0}, range(3, 7), {}},
      {"animal.site: consecutive equations", {1, 2, 4}, {2, 5, 0, 0, 0, 0}, join({range(3, 7), range(103, 117)}), {}},
      {"site.animal: the first animals of every site",
       {1, 2, 5},
       {2, 5, 0, 0, 0, 0},
       join({range(3, 7), range(103, 107), range(203, 207), range(303, 307)}),
       {}},
      {"a term on the same column with at least the levels", {1, 2, 7, 8}, {2, 5, 0, 0, 0, 0},
       join({range(3, 7), range(103, 107)}), {}},
      {"a count above the levels", {1, 3}, {3, 10, 0, 0, 0, 0}, range(3, 5), {}},
      {"pairs in table order", {1, 3, 2}, {3, 2, 2, 1, 0, 0}, {3, 4, 6}, {}},
      {"a factor in no term", {1, 2}, {6, 2, 2, 1, 0, 0}, {3}, {"!LAST herd: Term not found in model."}},
      {"a first code 0", {1, 2}, {0, 0, 2, 5, 0, 0}, {}, {}},
      {"a pair after a 0 is not read", {1, 2}, {2, 2, 0, 0, 6, 1}, {3, 4}, {}},
  };
  const MODEL m;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    // Old contents that must be gone afterwards, even in the case that selects nothing.
    fvector<i8> last_list = job_test::vec<i8>({99, 98});
    const fvector<i8> NEWORD = job_test::vec<i8>(c.terms);
    // Filled by columns, so each column is one pair: the factor in row 1 and its count in row 2.
    const fmatrix<i8> EQHIGH(c.pairs, 2, 3);
    SETHIGH(eh, last_list, NEWORD, m.INTER, static_cast<i8>(c.terms.size()), m.FACTOR, m.FLEVEL, m.NLEV, EQHIGH);
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(std::vector<i8>(last_list.begin(), last_list.end()), c.list);
    EXPECT_EQ(job_test::messages(eh), c.notices);
    for (i8 i = 1; i <= eh.n_messages; ++i) EXPECT_EQ(eh.message(i).etype, ETYPE_NOTICE);
  }
}

}  // namespace
}  // namespace miv
