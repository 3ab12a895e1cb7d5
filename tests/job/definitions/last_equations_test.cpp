// The equations absorbed last: the equation numbers that the (factor,
// count) pairs select in the terms of a small model.
#include "job/definitions/last_equations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../factor_columns_fixture.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

// Factor tables: 1 mu, 2 animal (100 levels, data column 4), 3 site (3
// levels, column 7), 4 animal.site, 5 site.animal, 6 herd (10 levels,
// column 9, in no term), 7 sire (120 levels read from animal's column), 8 dam
// (50 levels from animal's column).
struct MODEL : job_test::FACTOR_COLUMNS {
  MODEL()
      : FACTOR_COLUMNS({{"mu", 0, 1, -8, 0, 0, 0},
                        {"animal", 1, 100, 100, 0, 4, 0},
                        {"site", 1, 3, 3, 0, 7, 0},
                        {"animal.site", 0, 300, 2, 3, 100, 3},
                        {"site.animal", 0, 300, 3, 2, 3, 100},
                        {"herd", 1, 10, 10, 0, 9, 0},
                        {"sire", 1, 120, 120, 0, 4, 0},
                        {"dam", 1, 50, 50, 0, 4, 0}}) {}
};

std::vector<i8> range(i8 first, i8 last) {
  std::vector<i8> r;
  for (i8 e = first; e <= last; ++e) r.push_back(e);
  return r;
}

std::vector<i8> join(std::initializer_list<std::vector<i8>> parts) {
  std::vector<i8> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

TEST(Sethigh, EquationsOfEveryTermHoldingTheFactor) {
  struct CASE {
    std::string what;
    std::vector<i8> terms;
    std::vector<i8> pairs;  // F1, c1, F2, c2, F3, c3
    std::vector<i8> list;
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
    fvector<i8> last_list = job_test::vec<i8>({99, 98});
    const fvector<i8> NEWORD = job_test::vec<i8>(c.terms);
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
