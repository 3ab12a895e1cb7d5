#include "model/parameters/unset_parameters.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "model/parameters/variance_structures.hpp"

namespace miv {
namespace {

constexpr wp U = GAMMA_UNSET;

// A STRUC table whose columns have the given rows 2 and 4 (kind 1).
fmatrix<i8> structures(const std::vector<std::pair<i8, i8>>& count_first) {
  std::vector<i8> v;
  for (auto [count, first] : count_first) {
    std::vector<i8> col(16, 0);
    col[STRUC_NPARAM - 1] = count;
    col[STRUC_KIND - 1] = 1;
    col[STRUC_FIRST - 1] = first;
    v.insert(v.end(), col.begin(), col.end());
  }
  return fmatrix<i8>(v, 16, static_cast<i8>(count_first.size()));
}

TEST(ResetStructureValues, ColumnsOfTheLinkLastFirst) {
  fvector<wp> g(std::vector<wp>{1, 2, 3, 4, 5, 6});
  fvector<i8> codes(std::vector<i8>{1, 1, 1, 3, 3, 3});
  fmatrix<i8> s = structures({{1, 1}, {0, 0}, {1, 4}, {2, 5}});
  s(STRUC_KIND, 2) = -2;
  RESET_STRUCTURE_VALUES(g, codes, 20003, s);
  EXPECT_EQ(g.vec(), (std::vector<wp>{1, 2, 3, U, U, U}));
  EXPECT_EQ(codes.vec(), (std::vector<i8>{1, 1, 1, 4, 4, 4}));
  for (i8 c : {3, 4}) {
    EXPECT_EQ(s(STRUC_NPARAM, c), 0);
    EXPECT_EQ(s(STRUC_KIND, c), 0);
    EXPECT_EQ(s(STRUC_FIRST, c), 0);
  }
  EXPECT_EQ(s(STRUC_NPARAM, 1), 1);
  // A column without parameters only has its rows cleared.
  RESET_STRUCTURE_VALUES(g, codes, 10002, s);
  EXPECT_EQ(s(STRUC_KIND, 2), 0);
  EXPECT_EQ(g.vec(), (std::vector<wp>{1, 2, 3, U, U, U}));
}

TEST(SqueezeUnsetParameters, RunsRemovedWithEveryPerParameterVector) {
  // (a, b, U, U, c) with P = 1: (a, b, c); row 4 of 5 becomes 3, the section's
  // scale position likewise; the types and groups move with the values.
  fvector<wp> g(std::vector<wp>{10, 20, U, U, 30});
  fvector<i8> codes(std::vector<i8>{1, 2, 4, 4, 3});
  fvector<i8> types(std::vector<i8>{1, 2, 0, 0, 3, 0});
  fvector<i8> groups(std::vector<i8>{0, 0, 7, 7, 9});
  fmatrix<i8> s = structures({{1, 5}, {1, 2}});
  fmatrix<i8> nrsect(std::vector<i8>{100, 5, 1}, 3, 1);
  i8 ngamma = 5;
  SQUEEZE_UNSET_PARAMETERS(1, 1, 2, ngamma, g, codes, s, nrsect, {&types, &groups});
  EXPECT_EQ(ngamma, 3);
  EXPECT_EQ(std::vector<wp>(g.begin(), g.begin() + 3), (std::vector<wp>{10, 20, 30}));
  EXPECT_EQ(std::vector<i8>(codes.begin(), codes.begin() + 3), (std::vector<i8>{1, 2, 3}));
  EXPECT_EQ(std::vector<i8>(types.begin(), types.begin() + 3), (std::vector<i8>{1, 2, 3}));
  EXPECT_EQ(std::vector<i8>(groups.begin(), groups.begin() + 3), (std::vector<i8>{0, 0, 9}));
  EXPECT_EQ(s(STRUC_FIRST, 1), 3);
  EXPECT_EQ(s(STRUC_FIRST, 2), 2);
  EXPECT_EQ(nrsect(2, 1), 3);

  // A trailing run with P = 0, and unset values at P + 1 or before, which stay.
  struct Case {
    std::vector<wp> values;
    i8 p, ngamma;
  };
  for (const Case& c : {Case{{1, 2, 3, U, U, U}, 0, 3}, Case{{U, 2, 3}, 0, 3}, Case{{1, U, 3, U, 5}, 1, 4}}) {
    fvector<wp> v(c.values);
    fvector<i8> k(std::vector<i8>(c.values.size(), 1));
    fmatrix<i8> none = structures({});
    fmatrix<i8> sect(std::vector<i8>{}, 3, 0);
    i8 n = static_cast<i8>(c.values.size());
    SQUEEZE_UNSET_PARAMETERS(c.p, 0, 0, n, v, k, none, sect);
    EXPECT_EQ(n, c.ngamma);
  }
}

TEST(TrimUnsetParameters, BlocksCloseUp) {
  // k = 4 of (a, b, c, U, U, d, e) with a structure of two at 6.
  fvector<wp> g(std::vector<wp>{1, 2, 3, U, U, 6, 7});
  fvector<i8> codes(std::vector<i8>{1, 1, 1, 4, 4, 2, 3});
  fvector<i8> groups(std::vector<i8>{0, 0, 0, 0, 0, 5, 6});
  fvector<i8> types(std::vector<i8>{1, 1, 1, 0, 0, 3, 2, 0});
  fvector<i8> further(std::vector<i8>{0, 0, 0, 0, 0, 8, 9, 0});
  fmatrix<i8> s = structures({{3, 1}, {2, 6}, {2, 6}});
  i8 ngamma = 7;
  TRIM_UNSET_PARAMETERS(4, ngamma, 3, g, codes, groups, types, s, further);
  EXPECT_EQ(g.vec(), (std::vector<wp>{1, 2, 3, 6, 7, U, U}));
  EXPECT_EQ(codes.vec(), (std::vector<i8>{1, 1, 1, 2, 3, 2, 3}));  // old places not cleared
  EXPECT_EQ(groups.vec(), (std::vector<i8>{0, 0, 0, 5, 6, 5, 6}));
  EXPECT_EQ(types.vec(), (std::vector<i8>{1, 1, 1, 3, 2, 3, 2, 0}));
  EXPECT_EQ(further.vec(), (std::vector<i8>{0, 0, 0, 8, 9, 8, 9, 0}));
  EXPECT_EQ(s(STRUC_FIRST, 2), 4);
  EXPECT_EQ(s(STRUC_FIRST, 3), 4);  // a structure sharing the block follows it
  EXPECT_EQ(ngamma, 7);

  // A trailing run at 8, 9, 10 walked in order: NGAMMA 7 after the first call.
  fvector<wp> t(std::vector<wp>{1, 2, 3, 4, 5, 6, 7, U, U, U});
  fvector<i8> z(std::vector<i8>(11, 0));
  fmatrix<i8> one = structures({{7, 1}});
  ngamma = 10;
  for (i8 k : {8, 9, 10}) TRIM_UNSET_PARAMETERS(k, ngamma, 1, t, z, z, z, one, z);
  EXPECT_EQ(ngamma, 7);

  // No structure starts at the next set position: nothing changes.
  fvector<wp> h(std::vector<wp>{1, U, 3});
  fmatrix<i8> other = structures({{1, 1}});
  ngamma = 3;
  TRIM_UNSET_PARAMETERS(2, ngamma, 1, h, z, z, z, other, z);
  EXPECT_EQ(h.vec(), (std::vector<wp>{1, U, 3}));
  EXPECT_EQ(ngamma, 3);
  // At the last position: NGAMMA steps back.
  TRIM_UNSET_PARAMETERS(3, ngamma, 1, h, z, z, z, other, z);
  EXPECT_EQ(ngamma, 2);
}

}  // namespace
}  // namespace miv
