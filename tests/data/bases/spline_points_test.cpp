// Design points of spline-type terms and the key points of basis-function
// terms, formed from the records of a small store.
#include "data/bases/spline_points.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../../support/unit_capture.hpp"
#include "data/bases/mbf_key_points.hpp"
#include "run/job_files_open.hpp"

namespace miv {
namespace {

constexpr wp NA = MISSING_VALUE;

// Records of one or two columns and a call of SPLINE on them.
struct Points {
  std::vector<wp> x, y;  // the columns, records in order
  DATA_STORE store;
  AINV_MTXS known;
  ERROR_HANDLER eh;
  SPLINE_ARGS a;
  fvector<wp> B;
  std::vector<i8> index;
  std::array<i8, 4> inter{};
  i8 nc = -1, np = -1, M = -1, d = 1;
  i8 knot_id = 0;  // INTER(2) of the term: its knot points
  bool store_records = true;  // false: the store holds none (a read would fail)

  // A known matrix holding the values; returns its id.
  i8 matrix(const std::vector<wp>& v) {
    const i8 id = AMTXS_NEW_ID(known, eh);
    known.entry(id).AINV.adopt(std::vector<wp>(v), 1);
    known.entry(id).nrow = static_cast<i8>(v.size());
    return id;
  }

  // Runs SPLINE for a term of the kind with INTER(4) = i4 on column 1 (c
  // overrides it); returns what it listed on units 7 and 11.
  std::string run(i8 kind, i8 i4, std::optional<i8> c = std::nullopt) {
    const i8 width = y.empty() ? 1 : 2;
    const i8 n = static_cast<i8>(x.size());
    DST_INITIALISE(store, eh);
    for (i8 r = 1; r <= n && store_records; ++r) {
      std::vector<wp> rec = {x[static_cast<std::size_t>(r - 1)]};
      if (width == 2) rec.push_back(y[static_cast<std::size_t>(r - 1)]);
      DST_WRITE_ROW(store, eh, rec, r, width);
    }
    a.c = c.value_or(1);
    a.n = n;
    a.record_length = width;
    a.store = &store;
    a.known = &known;
    if (a.name.empty()) a.name = "term";
    d = width;
    inter = {kind, knot_id, 0, width == 2 ? 2 : i4};
    index.assign(static_cast<std::size_t>(n), -5);
    std::string listing;
    const std::string res = testunit::unit_text(UNIT_RES, [&] {
      listing = testunit::unit_text(UNIT_LISTING, [&] { SPLINE(eh, a, d, index, B, nc, np, inter, M); });
    });
    return listing + res;
  }
  wp b(i8 i) const { return B(i); }
  // The record point index of record r (visits run from the last record).
  i8 of_record(i8 r) const { return index[static_cast<std::size_t>(static_cast<i8>(x.size()) - r)]; }
};

TEST(SplinePoints, PointsOfOneCoordinate) {
  // All values equal: one point that holds every present record, no columns.
  {
    Points p;
    p.x = {3, 3, NA, 3};
    EXPECT_EQ(p.run(-7, 2), "");
    EXPECT_FALSE(p.eh.terminate);
    EXPECT_EQ(p.np, 1);
    EXPECT_EQ(p.nc, 0);
    EXPECT_EQ(p.inter[3], 1);
    EXPECT_EQ(p.eh.n_messages, 0);
    EXPECT_EQ(p.index, (std::vector<i8>{1, 0, 1, 1}));
  }
  // No present value: the error and no basis.
  {
    Points p;
    p.x = {NA, NA};
    p.run(-7, 2);
    EXPECT_TRUE(p.eh.terminate);
    EXPECT_EQ(p.eh.message(p.eh.n_messages).message, "unable to form the spline for term");
    EXPECT_EQ(p.np, 0);
  }
  // 1.00 and 1.02 lie within 1.95 t (t = 4 x 0.5 / R5 = 0.015): one point 1.01.
  {
    Points p;
    p.x = {1.00, 1.02, 5.0};
    p.a.options.R[4] = 4.0 * 0.5 / 0.015;
    p.run(-5, 0);
    ASSERT_FALSE(p.eh.terminate);
    EXPECT_EQ(p.np, 2);
    EXPECT_NEAR(p.b(1), 1.01, 1e-12);
    EXPECT_EQ(p.b(2), 5.0);
    EXPECT_EQ(p.inter[3], 2);
    EXPECT_EQ(p.of_record(1), 1);
    EXPECT_EQ(p.of_record(2), 1);
    EXPECT_EQ(p.of_record(3), 2);
  }
  // A gap wider than 1.25 grid steps (G 5, step 1) receives grid points a
  // step apart from the last point; 4 lies within a quarter step of 4.1 and
  // takes its place.
  {
    Points p;
    p.x = {0.0, 4.0, 0.1};
    p.a.options.G = 5;
    p.run(-7, 1);
    ASSERT_FALSE(p.eh.terminate) << p.eh.message(1).message;
    ASSERT_EQ(p.np, 6);
    const std::vector<wp> want = {0.0, 0.1, 1.1, 2.1, 3.1, 4.0};
    for (i8 i = 1; i <= 6; ++i) EXPECT_NEAR(p.b(i), want[static_cast<std::size_t>(i - 1)], 1e-9) << i;
    EXPECT_EQ(p.nc, 2);
    EXPECT_EQ(p.of_record(2), 6);
    // The columns of pol run over every point: the constant, then the linear one.
    for (i8 j = 1; j <= 6; ++j) EXPECT_EQ(p.b(6 + j), 1.0);
  }
  // A grid count below 2 places no grid points (no endless walk downwards).
  for (const i8 G : {0, 1}) {
    Points p;
    p.x = {0.0, 4.0, 0.1};
    p.a.options.G = G;
    p.run(-7, 1);
    ASSERT_FALSE(p.eh.terminate) << G;
    EXPECT_EQ(p.np, 3) << G;
  }
  // The fac array follows the points, not the resolution setting R3: five
  // records one apart with R3 = 1 are five points (a size of min(n, R3) + 2
  // = 3 values was the internal "memory overflow calculating design matrix
  // for spline").
  {
    Points p;
    p.x = {1, 2, 3, 4, 5};
    p.a.options.R[2] = 1.0;
    p.run(-5, 0);
    ASSERT_FALSE(p.eh.terminate) << p.eh.message(p.eh.n_messages).message;
    EXPECT_EQ(p.np, 5);
    for (i8 i = 1; i <= 5; ++i) EXPECT_EQ(p.b(i), static_cast<wp>(i));
  }
  // Points 1 ... -c without a record read.
  {
    Points p;
    p.x = {NA, NA, NA};
    p.store_records = false;
    p.run(-5, 0, -3);
    ASSERT_FALSE(p.eh.terminate);
    EXPECT_EQ(p.np, 3);
    EXPECT_EQ(p.index, (std::vector<i8>{1, 2, 3}));
    for (i8 i = 1; i <= 3; ++i) EXPECT_EQ(p.b(i), static_cast<wp>(i));
  }
}

TEST(SplinePoints, PredictionAndKnotPointsJoinTheData) {
  // Prediction points of a plain covariate below, between and above the data.
  Points p;
  p.x = {2.0, 4.0};
  const i8 id = p.matrix({1.0, 3.0, 6.0, 7.0});
  p.a.x_inter = {1, id, 0, 4};
  p.run(-7, 1);
  ASSERT_FALSE(p.eh.terminate);
  ASSERT_EQ(p.np, 6);
  for (i8 i = 1; i <= 6; ++i) EXPECT_EQ(p.b(i), std::vector<wp>({1, 2, 3, 4, 6, 7})[static_cast<std::size_t>(i - 1)]);
  EXPECT_EQ(p.of_record(1), 2);
  EXPECT_EQ(p.of_record(2), 4);
  // Knot and prediction-point ids beyond the store are internal errors.
  {
    Points q;
    q.x = {2.0, 4.0};
    q.a.x_inter = {1, 9, 0, 2};
    q.run(-7, 1);
    EXPECT_TRUE(q.eh.terminate);
    EXPECT_EQ(q.eh.message(q.eh.n_messages).message, "invalid P_PVAL, P_PVAL = 9, SIZE(AMTXS%M) = 0");
    EXPECT_EQ(q.eh.message(q.eh.n_messages).etype, ETYPE_INTERNAL);
  }
  {
    Points q;
    q.x = {2.0, 4.0};
    q.knot_id = 9;
    q.run(-3, 3);
    EXPECT_TRUE(q.eh.terminate);
    EXPECT_EQ(q.eh.message(q.eh.n_messages).message, "invalid P_SLINE, P_SLINE = 9, SIZE(AMTXS%M) = 0");
    EXPECT_EQ(q.eh.message(q.eh.n_messages).etype, ETYPE_INTERNAL);
  }
}

TEST(SplinePoints, PointsOfTwoCoordinates) {
  // Equal y and x within the merge width (0.0005) form one point; the same x
  // with another y a second one.
  {
    Points p;
    p.x = {1.0, 1.0005, 1.0};
    p.y = {1.0, 1.0, 2.0};
    p.run(-5, 0);
    ASSERT_FALSE(p.eh.terminate);
    ASSERT_EQ(p.np, 2);
    EXPECT_NEAR(p.b(1), 1.00025, 1e-12);
    EXPECT_EQ(p.b(2), 1.0);
    EXPECT_EQ(p.b(3), 1.0);
    EXPECT_EQ(p.b(4), 2.0);
    EXPECT_EQ(p.index, (std::vector<i8>{2, 1, 1}));
  }
  // Prediction points: mode 0 with 40 and 40 points turns to pairs; with 20
  // and 20 every combination is placed; all lie between the two data points.
  struct CASE {
    i8 count, mode_after, points;
  };
  for (const CASE& k : {CASE{40, 1, 2 + 40}, CASE{20, 0, 2 + 400}}) {
    Points p;
    p.x = {0.0, 100.0};
    p.y = {0.0, 100.0};
    std::vector<wp> v;
    for (i8 i = 1; i <= k.count; ++i) v.push_back(static_cast<wp>(i));
    p.a.x_inter = {1, p.matrix(v), 0, k.count};
    p.a.y_inter = {1, p.matrix(v), 1, k.count};
    p.M = 0;
    p.run(-5, 0);
    ASSERT_FALSE(p.eh.terminate) << k.count;
    EXPECT_EQ(p.M, k.mode_after) << k.count;
    EXPECT_EQ(p.np, k.points) << k.count;
    // The data points come first and last, in order of y.
    EXPECT_EQ(p.b(1), 0.0);
    EXPECT_EQ(p.b(2 * p.np), 100.0);
    EXPECT_EQ(p.of_record(2), p.np);
  }
  // A coordinate that is not a number still forms a point of its own (the
  // walk moves on).
  {
    Points p;
    p.x = {1.0, std::nan(""), 2.0};
    p.y = {1.0, 2.0, 3.0};
    p.run(-5, 0);
    ASSERT_FALSE(p.eh.terminate);
    EXPECT_EQ(p.np, 3);
    EXPECT_EQ(p.of_record(2), 2);
  }
  // Mode -1: the points are ignored, with the notice only when printing.
  for (const bool print : {false, true}) {
    Points p;
    p.x = {0.0, 100.0};
    p.y = {0.0, 100.0};
    p.a.print = print;
    p.a.x_inter = {1, p.matrix({1.0, 2.0}), 0, 2};
    p.a.y_inter = {1, p.matrix({1.0, 2.0}), 1, 2};
    const std::string listing = p.run(-5, 0);
    EXPECT_EQ(p.np, 2);
    const std::string notice =
        "\n Notice: Although !PVALS was set, !GKRIGE was not set and this is not a\n"
        "         FINAL run. & &Therefore the PVALS points are being ignored in & &this run.\n"
        "         Rerun the job with the FINAL & &flag set or explicitly set !GKRIGE\n"
        "         to have them included. Including them may seriously increase\n"
        "         iteration time when modeling spatial dependence.\n";
    EXPECT_EQ(listing, print ? notice : "");
  }
}

TEST(SplinePoints, MergeNoticeAndRandomRecords) {
  // The notice appears exactly when there are fewer points than records.
  for (const bool merged : {true, false}) {
    Points p;
    p.x = {1.0, merged ? 1.0 : 2.0, 3.0};
    p.a.print = true;
    const std::string listing = p.run(-7, 1);
    const std::string notice = " Notice: Spline design points closer than    0.002000 have been merged\n"
                               "         Use !POLPOINTS 100000 on the data file line to increase the resolution.\n";
    EXPECT_EQ(listing, merged ? notice : "") << merged;
  }
  // The range runs to the last present value: with every value negative the
  // missing code (-1e-37, sorted last) does not widen it (2 t = 2 / 1000).
  {
    Points p;
    p.x = {-3.0, -1.0, -1.0, NA};
    p.a.print = true;
    const std::string listing = p.run(-7, 1);
    EXPECT_EQ(listing, " Notice: Spline design points closer than    0.002000 have been merged\n"
                       "         Use !POLPOINTS 100000 on the data file line to increase the resolution.\n");
    EXPECT_EQ(p.np, 2);
  }
  // Random records: each present record lies on the point that holds it
  // (within the merge reach), each missing one on none, and B keeps to its
  // size.
  std::mt19937_64 gen(144);
  std::uniform_real_distribution<wp> value(-50.0, 50.0);
  for (const i8 n : {1, 10, 1000, 100000}) {
    for (const i8 kind : {-7, -5}) {
      Points p;
      for (i8 i = 0; i < n; ++i) {
        // fac terms take a covariate of few values.
        const wp v = kind == -5 ? std::round(value(gen) / 5.0) : value(gen);
        p.x.push_back(i % 17 == 3 ? NA : v);
      }
      p.run(kind, 2);
      ASSERT_FALSE(p.eh.terminate) << n << " " << kind << " " << p.eh.message(p.eh.n_messages).message;
      const wp reach = 1.95 * 100.0 * 0.5 / 1000.0 + 1e-9;
      for (i8 r = 1; r <= n; ++r) {
        const wp v = p.x[static_cast<std::size_t>(r - 1)];
        const i8 pt = p.of_record(r);
        if (v == NA) {
          EXPECT_EQ(pt, 0);
          continue;
        }
        ASSERT_GE(pt, 1);
        ASSERT_LE(pt, p.np);
        EXPECT_LE(std::abs(p.b(pt) - v), reach) << r;
      }
    }
  }
}

TEST(SplinePoints, SizesOfTheBasisArray) {
  struct CASE {
    const char* what;
    i8 kind, d, inter4, M, a, b, n;
    i8 size;
  };
  const std::vector<CASE> cases = {
      {"fac, one coordinate: a point per record", -5, 1, 0, -1, 0, 0, 5, 5 + 2},
      // More records than the merge resolution caps: every record may still
      // be a point of its own, with the knot and prediction points beside.
      {"fac, 1020 records, 3 knot and 4 prediction points", -5, 1, 3, -1, 4, 0, 1020, 1020 + 3 + 4 + 2},
      {"fac, two coordinates, no prediction points", -5, 2, 2, 0, 0, 0, 5, 2 * 5 + 2},
      {"fac, 40 and 40 points in mode 0: pairs", -5, 2, 2, 0, 40, 40, 5, 2 * (5 + 40) + 2},
      {"fac, 20 and 20 points in mode 0: combinations", -5, 2, 2, 0, 20, 20, 5, 2 * (5 + 400) + 2},
      {"fac, points ignored in mode -1", -5, 2, 2, -1, 20, 20, 5, 2 * 5 + 2},
      {"spl, five knots", -3, 1, 5, -1, 0, 0, 10, (5 + 10 - 2) * 4 + 3 * 29 / 2},
      {"pol, degree -2", -7, 1, -2, -1, 0, 0, 10, (2 + 10 + 1) * 7},
      {"leg, degree 3, four prediction points", -13, 1, 3, -1, 4, 0, 10, (3 + 10 + 4 + 1) * 8},
  };
  for (const CASE& k : cases) {
    SPLINE_ARGS a;
    a.n = k.n;
    a.x_inter = {1, k.a > 0 ? 1 : 0, 0, k.a};
    a.y_inter = {1, k.b > 0 ? 1 : 0, 0, k.b};
    ERROR_HANDLER eh;
    fvector<wp> B;
    EXPECT_EQ(SIZE_SPLINE_WORK_ARRAY(eh, a, k.kind, k.d, k.inter4, k.M, B), k.size) << k.what;
    EXPECT_EQ(B.size(), k.size) << k.what;
    EXPECT_TRUE(std::all_of(B.span().begin(), B.span().end(), [](wp v) { return v == 0.0; })) << k.what;
  }
}

TEST(SplinePoints, IndexSortsOrderKeys) {
  const std::vector<wp> v = {3, 1, 2, 1, std::nan(""), -4};
  std::vector<i8> I(v.size());
  INDEX_SORT_REAL(static_cast<i8>(v.size()), v, I);
  for (std::size_t k = 1; k + 1 < I.size(); ++k) EXPECT_LE(v[I[k - 1] - 1], v[I[k] - 1]);
  EXPECT_EQ(I.back(), 5);  // not a number last
  const std::vector<wp> x = {2, 1, 5, 0}, y = {1, 1, 0, 2};
  INDEX_SORT_POINTS(4, x, y, I);
  EXPECT_EQ(std::vector<i8>(I.begin(), I.begin() + 4), (std::vector<i8>{3, 2, 1, 4}));
  std::vector<i8> none = {7};
  INDEX_SORT_REAL(0, v, none);
  EXPECT_EQ(none[0], 7);
}

// Key matching of basis-function terms.
struct Keys {
  std::vector<wp> values, keys = {1.0, 2.0, 3.0};
  DATA_STORE store;
  ERROR_HANDLER eh;
  std::vector<i8> index;
  i8 unmatched = -1, missing = -1;
  std::string run(bool nearest, bool print) {
    DST_INITIALISE(store, eh);
    const i8 n = static_cast<i8>(values.size());
    for (i8 r = 1; r <= n; ++r) DST_WRITE_ROW(store, eh, std::vector<wp>{values[static_cast<std::size_t>(r - 1)]}, r, 1);
    index.assign(static_cast<std::size_t>(n), -5);
    return testunit::unit_text(UNIT_LISTING, [&] {
      MBF_SBF_ZED(eh, {.print = print, .c = 1, .n = n, .record_length = 1, .store = &store, .keys = keys,
                       .nearest = nearest},
                  index, unmatched, missing);
    });
  }
};

TEST(MbfKeyPoints, MatchesNearestAndListing) {
  // Records 2.00000005, 2.4, 2.6, missing, 0.5 are visited from the last.
  for (const bool nearest : {false, true}) {
    Keys k;
    k.values = {2.00000005, 2.4, 2.6, NA, 0.5};
    const std::string listing = k.run(nearest, false);
    EXPECT_FALSE(k.eh.terminate);
    EXPECT_EQ(k.unmatched, 3);
    EXPECT_EQ(k.missing, 1);
    EXPECT_EQ(k.index, nearest ? (std::vector<i8>{1, 0, 3, 2, 2}) : (std::vector<i8>{0, 0, 0, 0, 2}));
    // Only the value below the first key is listed without printing.
    EXPECT_EQ(listing, " Unmatched MBF data value     0.50000 in data record      1\n"
                       "             1     1.00000\n");
  }
  // Printing lists the others with their neighbouring keys.
  {
    Keys k;
    k.values = {2.4, 3.5};
    EXPECT_EQ(k.run(false, true), " Unmatched MBF data value     3.50000 in data record      1\n"
                                  "             3     3.00000\n"
                                  " Unmatched MBF data value     2.40000 in data record      2\n"
                                  "             3     3.00000     2.00000\n");
  }
  // The 50th unmatched value is counted, not listed.
  {
    Keys k;
    k.values.assign(50, 0.5);
    const std::string listing = k.run(false, false);
    EXPECT_EQ(k.unmatched, 50);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2 * 49);
  }
  // Every key matches itself, for 1 ... 300 keys.
  for (i8 e = 1; e <= 300; ++e) {
    Keys k;
    k.keys.clear();
    for (i8 i = 1; i <= e; ++i) k.keys.push_back(0.5 * static_cast<wp>(i * i));
    k.values = k.keys;
    k.run(false, false);
    EXPECT_EQ(k.unmatched, 0) << e;
    for (i8 i = 1; i <= e; ++i) ASSERT_EQ(k.index[static_cast<std::size_t>(e - i)], i) << e;
  }
}

}  // namespace
}  // namespace miv
