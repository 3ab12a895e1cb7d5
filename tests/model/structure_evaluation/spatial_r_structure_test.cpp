// The spatial R structure called directly: its block tables, the range
// reset of the cut-off forms, the Matern parameter count in one dimension,
// its failures and the views its records name.
#include "model/structure_evaluation/spatial_r_structure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/structure_evaluation/spatial_correlation_forms.hpp"

namespace miv {
namespace {

// The arrays of one call.
struct Call {
  std::vector<wp> coords, theta;
  std::vector<i8> info, points, types, codes, records, record{0, 0, 0, 0, 0, 0};
  fmatrix<i8> blocks;
  i8 np = 1, nparam = 0, status = -1;
  wp bound = 0.0, logdet = 0.0;
  std::vector<wp> traces;
  AINV_MTXS store;
  ERROR_HANDLER eh;

  // n points of d coordinates; `first` the first point of each point's
  // block (empty: one block).
  Call(i8 code, i8 d, std::vector<wp> xy, std::vector<wp> th, const std::vector<i8>& first = {})
      : coords(std::move(xy)), theta(std::move(th)) {
    const i8 n = static_cast<i8>(coords.size()) / d;
    // Counts the blocks: a point that names itself as first opens one. With first = {1, 1, 3, 3,
    // 3} points 1 and 3 do, giving k = 2.
    i8 k = 0;
    for (std::size_t i = 0; i < first.size(); ++i)
      if (first[i] == static_cast<i8>(i + 1)) ++k;
    // The third entry flags a layout with blocks and the fourth gives their number; building the
    // tables replaces the flag with a negative length.
    info = {code, d, first.empty() ? 0 : 1, k};
    for (i8 f : first) {
      points.push_back(0);
      points.push_back(f);
    }
    if (points.empty()) points.assign(static_cast<std::size_t>(2 * n), 0);
    np = static_cast<i8>(theta.size());
    nparam = np;
    types.assign(5, 0);
    codes.assign(5, 1);
    records.assign(30, 0);
    // Starts at -1 so that a trace of 0 in a check must have been written by the call.
    traces.assign(5, -1.0);
  }
  i8 n() const { return static_cast<i8>(coords.size()) / info[1]; }
  void run() {
    W7KVDG(eh, {.coords = coords, .info = info, .d = info[1], .points = points, .blocks = &blocks, .n = n(),
                .theta = theta, .types = types, .codes = codes, .np = &np, .bound = &bound, .store = &store,
                .tag1 = 0, .tag2 = 0, .records = records, .logdet = &logdet, .traces = traces, .nparam = &nparam,
                .record = record, .status = &status});
  }
  const AINV_MTX& view(i8 id) { return store.entry(AMTXS_BASE_ID(id)); }
};

TEST(SpatialRStructure, BlockTablesAreBuiltOnceAndKept) {
  Call c(SPATIAL_EXP, 1, {0, 1, 5, 6, 8}, {0.5}, {1, 1, 3, 3, 3});
  c.run();
  ASSERT_FALSE(c.eh.terminate);
  // The packed triangles of blocks of 2 and 3 points take 3 + 6 = 9 elements; the negative sign
  // marks the tables as built.
  EXPECT_EQ(c.info[2], -9);
  EXPECT_EQ(c.points, (std::vector<i8>{1, 1, 1, 1, 2, 3, 2, 3, 2, 3}));
  ASSERT_EQ(c.blocks.columns(), 2);
  // Each column holds a block's size and the number of packed elements before it: 2 and 0, then 3
  // and 3.
  EXPECT_EQ((std::vector<i8>{c.blocks(1, 1), c.blocks(2, 1), c.blocks(1, 2), c.blocks(2, 2)}),
            (std::vector<i8>{2, 0, 3, 3}));
  EXPECT_EQ(c.view(c.record[2]).nrow, 9);
  // log|R| is the sum over the blocks: 1 - 0.5^2 and the AR1 of 0.5^1, 0.5^2.
  const wp r12 = 0.5, r34 = 0.5, r45 = 0.25, r35 = 0.125;
  const wp det2 = 1 - r12 * r12;
  // Determinant of a 3 x 3 correlation matrix: 1 + 0.03125 - 0.25 - 0.0625 - 0.015625 = 0.703125,
  // which equals (1 - 0.5^2)(1 - 0.25^2).
  const wp det3 = 1 + 2 * r34 * r45 * r35 - r34 * r34 - r45 * r45 - r35 * r35;
  EXPECT_NEAR(c.logdet, std::log(det2) + std::log(det3), 1e-14);
  // A second call reads the cache and leaves the tables alone, even when the
  // point table's first points have been overwritten since.
  for (std::size_t k = 1; k < c.points.size(); k += 2) c.points[k] = 99;
  c.run();
  ASSERT_FALSE(c.eh.terminate);
  EXPECT_EQ(c.info[2], -9);
  EXPECT_NEAR(c.logdet, std::log(det2) + std::log(det3), 1e-14);
}

TEST(SpatialRStructure, PointTableOutOfRangeIsInternal) {
  Call c(SPATIAL_EXP, 1, {0, 1, 5}, {0.5}, {1, 1, 4});
  // The constructor counts one block, since point 3 names 4 and not itself. Raising the count to
  // two by hand leaves the entry 4, beyond the three points, as the failure under test.
  c.info[3] = 2;
  c.run();
  ASSERT_TRUE(c.eh.terminate);
  EXPECT_EQ(c.eh.message(c.eh.n_messages).etype, ETYPE_INTERNAL);
  EXPECT_EQ(c.info[2], 1);  // nothing built
}

TEST(SpatialRStructure, CutoffRangeBelowTheSmallestDistance) {
  struct Case {
    std::string what;
    i8 code;
    std::vector<wp> coords;
    wp theta, want;
  };
  // Smallest distance 2 (points 2 and 3).
  const std::vector<wp> xy{0, 5, 7};
  // A range below the smallest distance becomes three times that distance, 3 * 2 = 6, while an
  // equal one stays. LIN holds the reciprocal of its range: 1.0 means range 1 and turns into 1/6,
  // 0.5 means range 2 and stays. A single point has no distance, so 1e10 stands in for it.
  const std::vector<Case> cases{
      {"SPH below", SPATIAL_SPH, xy, 1.0, 6.0},
      {"SPH equal kept", SPATIAL_SPH, xy, 2.0, 2.0},
      {"LVR below", SPATIAL_LVR, xy, 0.5, 6.0},
      {"LIN below", SPATIAL_LIN, xy, 1.0, 1.0 / 6.0},
      {"LIN equal kept", SPATIAL_LIN, xy, 0.5, 0.5},
      {"single point", SPATIAL_CIR, {3}, 1.0, 3e10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Call c(k.code, 1, k.coords, {k.theta});
    c.run();
    ASSERT_FALSE(c.eh.terminate);
    EXPECT_EQ(c.theta[0], k.want);
    EXPECT_EQ(c.types[0], 8);
    const wp smallest = k.coords.size() == 1 ? 1e10 : 2.0;
    EXPECT_EQ(c.bound, smallest * 1.0099999904632568);
  }
  // The matrices are formed with the new range: SPH at 6 on distance 2.
  Call c(SPATIAL_SPH, 1, xy, {1.0, 0.8});
  c.run();
  // Three points give a packed lower triangle of 3 * 4 / 2 = 6 values; r[4] is element (3, 2), the
  // pair at distance 2.
  const std::span<wp> r = WORKING_MATRIX_VALUES(c.store, c.record[2], 6);
  ASSERT_EQ(r.size(), 6u);
  const wp t = 2.0 / 6.0;
  // With t = 1/3 this is 0.8 * (1 - 26/54), about 0.415; at the old range of 1 the correlation
  // would be 0.
  EXPECT_NEAR(r[4], 0.8 * (1 - 0.5 * t * (3 - t * t)), 1e-15);
  EXPECT_EQ(c.types[1], 5);
}

TEST(SpatialRStructure, RepeatedPointThenInversionFailure) {
  // Two equal points have correlation 0.5^0 = 1, so R is all ones and its second pivot is 0. The
  // repeat adds the first message, the inversion the second, with the failing order as status.
  Call c(SPATIAL_EXP, 1, {2, 2}, {0.5});
  c.run();
  ASSERT_TRUE(c.eh.terminate);
  ASSERT_EQ(c.eh.n_messages, 2);
  EXPECT_EQ(c.eh.message(1).message, "Repeated point in spatial layout");
  EXPECT_EQ(c.eh.message(2).message, "failed to invert the spatial R matrix  (leading minor order=2)");
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.record[0], 0);  // nothing after the inversion

  // The repeated pair forms the second block, points 3 and 4, so the reported order 2 counts
  // within that block and not over the whole layout.
  Call b(SPATIAL_EXP, 1, {0, 1, 2, 2}, {0.5}, {1, 1, 3, 3});
  b.run();
  ASSERT_TRUE(b.eh.terminate);
  EXPECT_EQ(b.eh.message(b.eh.n_messages).message,
            "failed to invert the blocked spartial R matrix (leading minor order=2)");
  EXPECT_EQ(b.status, 2);
}

TEST(SpatialRStructure, MaternInOneDimensionKeepsTwoParameters) {
  Call c(SPATIAL_MAT, 1, {0, 1.5, 4, 4.5}, {2.0, 1.5, 1.3, 0.2});
  c.run();
  ASSERT_FALSE(c.eh.terminate);
  EXPECT_EQ(c.np, 2);
  EXPECT_EQ(c.nparam, 2);
  EXPECT_EQ(c.types, (std::vector<i8>{9, 10, 0, 0, 0}));
  EXPECT_EQ(c.records[12], 0);  // no record for the third parameter
  // Five parameters in two dimensions: the power is fixed, its trace 0.
  Call f(SPATIAL_MAT, 2, {0, 0, 1, 2, 3, 1, 2, 4}, {2.0, 1.5, 1.3, 0.2, 2.0});
  f.run();
  ASSERT_FALSE(f.eh.terminate);
  EXPECT_EQ(f.codes[4], 4);
  EXPECT_EQ(f.types, (std::vector<i8>{9, 10, 11, 12, 6}));
  EXPECT_EQ(f.traces[4], 0.0);
}

TEST(SpatialRStructure, RecordsNameViewsOfOneMatrix) {
  Call c(SPATIAL_EXP, 2, {0, 0, 1, 0, 0, 1, 2, 2}, {0.6, 0.7});
  c.run();
  ASSERT_FALSE(c.eh.terminate);
  const i8 m = 10;
  EXPECT_EQ(c.record[0], 9);
  EXPECT_EQ(c.record[3], 9);
  const AINV_MTX& r = c.view(c.record[2]);
  const AINV_MTX& ri = c.view(c.record[5]);
  EXPECT_EQ(r.nrow, m);
  EXPECT_EQ(ri.nrow, m);
  EXPECT_EQ(*r.name, "R (Power)");
  EXPECT_EQ(*ri.name, "Ri (Power)");
  EXPECT_EQ(ri.forward_offset, 0);
  // With m = 10 the inverse half starts at 0 and the R half at 40. Each half puts its matrix first
  // and the derivatives after it: RiPower 1 and 2 start at 10 and 20, RPower 1 and 2 at 50 and 60.
  EXPECT_EQ(r.forward_offset, 4 * m);
  for (i8 i = 1; i <= 2; ++i) {
    const std::span<i8> rec(c.records.data() + 6 * (i - 1), 6);
    EXPECT_EQ(rec[0], 9);
    EXPECT_EQ(rec[3], 9);
    const AINV_MTX& d = c.view(rec[2]);
    const AINV_MTX& s = c.view(rec[5]);
    EXPECT_EQ(*d.name, "RPower " + std::to_string(i));
    EXPECT_EQ(*s.name, "RiPower " + std::to_string(i));
    EXPECT_EQ(d.nrow, m);
    EXPECT_EQ(d.forward_offset, 4 * m + i * m);
    EXPECT_EQ(s.forward_offset, i * m);
    EXPECT_EQ(d.forward_id, r.forward_id);
  }
  EXPECT_EQ(c.types[0], 5);
  EXPECT_EQ(c.types[1], 5);
}

}  // namespace
}  // namespace miv
