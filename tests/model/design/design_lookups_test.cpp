#include "model/design/design_lookups.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "model/design/basis_columns.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {
namespace {

using Entries = std::vector<std::pair<i8, wp>>;  // (column, value) in the order added

Entries entries(const DESIGN_MTX& dm) {
  Entries e;
  for (i8 k = 1; k <= dm.entry_count; ++k) e.emplace_back(dm.KEYD(k), dm.LYXZ(k));
  return e;
}

DESIGN_MTX fresh() {
  ERROR_HANDLER eh;
  DESIGN_MTX dm;
  DMT_SETUP(dm, eh, 1, std::nullopt, true);
  return dm;
}

// A packed store of two genotypes and 40 markers, 2 bits a code, 32 codes a
// word (marker j in word ceiling(j/32) at bit (j mod 32) * 2), step 0.5 and 3
// valid codes.
MARKER_DATA packed_store() {
  MARKER_DATA md;
  md.ids = 2;
  md.markers = 40;
  md.smode = 2;
  md.per_word = 32;
  md.levels = 3;
  md.step = 0.5F;
  md.codes = fmatrix<i8>(std::vector<i8>(4, 0), 2, 2);
  md.codes(2, 1) = i8{2} << 2;   // genotype 1, marker 33: code 2
  md.codes(2, 2) = i8{3} << 2;   // genotype 2, marker 33: code 3 (missing)
  md.codes(1, 1) = i8{1};        // genotype 1, marker 32: code 1 in the lowest bits
  md.codes(1, 1) |= i8{2} << 10;  // genotype 1, marker 5: code 2
  return md;
}

TEST(MarkerValue, PackedCodesReadAsCodeTimesStepLessOne) {
  const MARKER_DATA md = packed_store();
  struct Case {
    i8 i, j;
    wp expected;
  };
  const Case cases[] = {
      {1, 33, 0.0},            // 2 x 0.5 - 1
      {2, 33, MISSING_VALUE},  // code 3 with 3 valid codes
      {1, 32, -0.5},           // 1 x 0.5 - 1, lowest bits of word 1
      {1, 5, 0.0},
      {1, 6, -1.0},            // code 0
      {1, 0, MISSING_VALUE},   {1, 41, MISSING_VALUE}, {0, 5, MISSING_VALUE}, {3, 5, MISSING_VALUE},
  };
  for (const Case& c : cases) EXPECT_EQ(GET_MARKER_VALUE(c.i, c.j, md), c.expected) << c.i << "," << c.j;
}

TEST(MarkerValue, ThirtyTwoBitStoreGivesTheValueHeld) {
  MARKER_DATA md;
  md.ids = 2;
  md.markers = 3;
  md.smode = 32;
  md.per_word = 1;
  md.codes = fmatrix<i8>(std::vector<i8>(6, 0), 3, 2);
  const auto word = [](float f) { return static_cast<i8>(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(f))); };
  md.codes(3, 2) = word(-1.25F);  // genotype 2, marker 3
  md.codes(1, 1) = word(0.75F);
  EXPECT_EQ(GET_MARKER_VALUE(2, 3, md), -1.25);
  EXPECT_EQ(GET_MARKER_VALUE(1, 1, md), 0.75);
  EXPECT_EQ(GET_MARKER_VALUE(1, 4, md), MISSING_VALUE);
}

TEST(LevelLookups, FieldLevelNumberTakesTheTruncatedEntryRounded) {
  const std::vector<wp> table = {7.0, 2.5, -2.5, 4.4, 9.0};
  struct Case {
    wp x;
    i8 expected;
  };
  const Case cases[] = {{3.9, -3}, {2.0, 3}, {1.0, 7}, {5.99, 9}, {0.99, 0}, {6.0, 0}, {MISSING_VALUE, 0},
                        {-1.0, 0}, {4.0, 4}, {1e300, 0}};
  for (const Case& c : cases) EXPECT_EQ(FIELD_LEVEL_NUMBER(c.x, table, 5), c.expected) << c.x;
}

TEST(LevelLookups, FindRealInShortAndLongLists) {
  const std::vector<wp> three = {1.0, 2.0, 3.0};
  EXPECT_EQ(FIND_REAL_IN_SORTED_LIST(2.00000005, three, 3), 2);
  EXPECT_EQ(FIND_REAL_IN_SORTED_LIST(2.0000002, three, 3), 0);
  EXPECT_EQ(FIND_REAL_IN_SORTED_LIST(1.0, three, 0), 0);
  std::vector<wp> ten;
  for (int k = 1; k <= 10; ++k) ten.push_back(k);
  EXPECT_EQ(FIND_REAL_IN_SORTED_LIST(0.5, ten, 10), 0);
  EXPECT_EQ(FIND_REAL_IN_SORTED_LIST(10.0, ten, 10), 10);
  EXPECT_EQ(FIND_REAL_IN_SORTED_LIST(4.5, ten, 10), 0);
  EXPECT_EQ(FIND_REAL_IN_SORTED_LIST(1.0, ten, 10), 1);
  EXPECT_EQ(FIND_REAL_IN_SORTED_LIST(7.00000009, ten, 10), 7);
  EXPECT_EQ(FIND_REAL_IN_SORTED_LIST(10.0000002, ten, 10), 0);
}

// The scan of the search as a reference: first match, giving up at the first
// entry above x that does not match.
i8 scan(wp x, const std::vector<wp>& list) {
  const i8 n = static_cast<i8>(list.size());
  if (x < list[0] - 1e-7 || x > list.back() + 1e-7) return 0;
  if (std::fabs(list.back() - x) < 1e-7) return n;
  for (i8 i = 1; i <= n; ++i) {
    const wp v = list[static_cast<std::size_t>(i - 1)];
    if (std::fabs(v - x) < 1e-7) return i;
    if (v > x) return 0;
  }
  return 0;
}

TEST(LevelLookups, BisectionAgreesWithTheScan) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<wp> gap(2.5e-7, 3.0), jitter(-1.2e-7, 1.2e-7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<wp> list(9 + trial % 40);
    wp v = -20.0;
    for (wp& e : list) e = v += gap(rng);
    for (int q = 0; q < 50; ++q) {
      const wp x = q % 2 ? list[static_cast<std::size_t>(rng() % list.size())] + jitter(rng)
                         : std::uniform_real_distribution<wp>(-25.0, v + 5.0)(rng);
      ASSERT_EQ(FIND_REAL_IN_SORTED_LIST(x, list, static_cast<i8>(list.size())), scan(x, list)) << x;
    }
  }
}

TEST(LevelCoding, HelmertAndLevelCodedValues) {
  ERROR_HANDLER eh;
  struct Case {
    const char* what;
    void (*add)(ERROR_HANDLER&, DESIGN_MTX&);
    Entries expected;
  };
  const Case cases[] = {
      {"helmert level 3 of 4", [](ERROR_HANDLER& e, DESIGN_MTX& d) { AIHELM(e, d, 3, 4, 1.0, 0); },
       {{2, 2.0}, {3, -1.0}, {4, -1.0}}},
      {"helmert level 1 with offset", [](ERROR_HANDLER& e, DESIGN_MTX& d) { AIHELM(e, d, 1, 3, 0.5, 10); },
       {{11, -0.5}, {12, -0.5}, {13, -0.5}}},
      {"helmert last level", [](ERROR_HANDLER& e, DESIGN_MTX& d) { AIHELM(e, d, 4, 4, 2.0, 0); },
       {{3, 6.0}, {4, -2.0}}},
      {"helmert x 0", [](ERROR_HANDLER& e, DESIGN_MTX& d) { AIHELM(e, d, 2, 4, 0.0, 0); }, {}},
      {"helmert level 0", [](ERROR_HANDLER& e, DESIGN_MTX& d) { AIHELM(e, d, 0, 4, 1.0, 0); }, {}},
      {"coded past the columns", [](ERROR_HANDLER& e, DESIGN_MTX& d) { ADD_LEVEL_CODED_VALUE(e, d, 2.5, 4, 3, 0); },
       {{1, -2.5}, {2, -2.5}, {3, -2.5}}},
      {"coded inside", [](ERROR_HANDLER& e, DESIGN_MTX& d) { ADD_LEVEL_CODED_VALUE(e, d, 2.5, 2, 3, 5); },
       {{7, 2.5}}},
      {"coded level 0", [](ERROR_HANDLER& e, DESIGN_MTX& d) { ADD_LEVEL_CODED_VALUE(e, d, 2.5, 0, 3, 0); }, {}},
      {"coded value 0", [](ERROR_HANDLER& e, DESIGN_MTX& d) { ADD_LEVEL_CODED_VALUE(e, d, 0.0, 2, 3, 0); }, {}},
  };
  for (const Case& c : cases) {
    DESIGN_MTX dm = fresh();
    c.add(eh, dm);
    EXPECT_EQ(entries(dm), c.expected) << c.what;
  }
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(eh.stack.size, 0);
}

// A known-matrix store with one basis entry: the integer array holds the
// design point of each record position, the real array `real`.
struct BasisFixture {
  AINV_MTXS store;
  BASIS_LINK_TABLE links;
  BasisFixture(std::vector<i8> points, std::vector<wp> real, i8 base) {
    store.M.resize(2);
    store.AINV_IDS.assign(2, AMTXS_NO_ENTRY);
    store.allocated = true;
    store.MUSED = 2;
    store.entry(2).LAINV = fvector<i8>(std::move(points));
    store.entry(2).AINV = fvector<wp>(std::move(real));
    links.push_back({1, 0, 0});
    links.push_back({2, base, 0});
  }
  Entries add(i8 kind, i8 m, i8 s, i8 p, i8 f, i8 offset, i8& missing) {
    ERROR_HANDLER eh;
    DESIGN_MTX dm = fresh();
    AIXSPL(eh, dm, kind, m, s, links, store, p, f, offset, missing);
    EXPECT_EQ(eh.n_messages, 0);
    return entries(dm);
  }
};

TEST(BasisColumns, PointValuesByKind) {
  // Positions: 1 -> point 2, 2 -> fallback, 3 -> no point, 4 -> point 7.
  // Column blocks of pol/leg/mbf: b = 3 values each (points 1 ... 3).
  const std::vector<i8> points = {2, -1, 0, 7};
  const std::vector<wp> pol = {9.0, 9.0, 9.0,           // skipped by the base offset 3
                               0.1, 0.0, 0.3,           // column 1 at points 1..3
                               0.4, MISSING_VALUE, 0.6,  // column 2
                               0.7, 0.8, 0.9};          // column 3
  BasisFixture fx(points, pol, 3);
  i8 missing = -1;
  // point 2: column 1 is 0 (skipped), column 2 missing (counted), column 3 0.8
  EXPECT_EQ(fx.add(TERM_KIND_POL, 3, 2, 1, 1, 10, missing), (Entries{{13, 0.8}}));
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(fx.add(TERM_KIND_LEG, 3, 2, 2, 3, 0, missing), (Entries{{1, 0.3}, {2, 0.6}, {3, 0.9}}));
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(fx.add(TERM_KIND_MBF, 3, 2, 2, 1, 0, missing), (Entries{{1, 0.1}, {2, 0.4}, {3, 0.7}}));
  // A point of 0 adds nothing, for pol as for every kind.
  for (const i8 kind : {TERM_KIND_POL, TERM_KIND_LEG, TERM_KIND_FAC, TERM_KIND_SPL}) {
    EXPECT_TRUE(fx.add(kind, 3, 2, 3, 1, 0, missing).empty()) << kind;
    EXPECT_EQ(missing, 0);
  }
  EXPECT_EQ(fx.add(TERM_KIND_FAC, 9, 2, 4, 1, 0, missing), (Entries{{7, 1.0}}));
  EXPECT_EQ(fx.add(TERM_KIND_FAC, 9, 2, 2, 5, 2, missing), (Entries{{7, 1.0}}));
  // Links outside the table and kinds without basis columns add nothing.
  for (const i8 s : {0, 3}) {
    missing = -1;
    EXPECT_TRUE(fx.add(TERM_KIND_FAC, 9, s, 4, 1, 0, missing).empty());
    EXPECT_EQ(missing, 0);
  }
  EXPECT_TRUE(fx.add(TERM_KIND_LIN, 3, 2, 1, 1, 0, missing).empty());
}

TEST(BasisColumns, SplineRowsKeepTheirZeros) {
  // d x np = 2 coordinates, then 3 points x m = 2 columns, row by row.
  const std::vector<wp> spl = {-1.0, -1.0, 0.5, 0.0, 0.0, 2.0, 3.0, 4.0};
  BasisFixture fx({1, 2, 3}, spl, 2);
  i8 missing = -1;
  EXPECT_EQ(fx.add(TERM_KIND_SPL, 2, 2, 1, 1, 4, missing), (Entries{{5, 0.5}, {6, 0.0}}));
  EXPECT_EQ(fx.add(TERM_KIND_SPL, 2, 2, 2, 1, 0, missing), (Entries{{1, 0.0}, {2, 2.0}}));
  EXPECT_EQ(fx.add(TERM_KIND_SPL, 2, 2, 3, 1, 0, missing), (Entries{{1, 3.0}, {2, 4.0}}));
}

TEST(BasisColumns, CompressedRowsOfMdzTerms) {
  // real(b + 1) = o, the integer offset of the row starts; point w's values
  // are real(k + 1) for k = start(w) ... start(w + 1) - 1 at columns int(o + k + 1).
  // Here o = 4: int(5..7) = row starts 1, 3, 4 of points 1 and 2, and
  // int(6..8) are the columns of k = 1, 2, 3.
  const std::vector<i8> ints = {1, 2, 9, 9, 1, 3, 4, 5};
  const std::vector<wp> reals = {4.0, 0.25, MISSING_VALUE, 0.75};
  BasisFixture fx(ints, reals, 0);
  i8 missing = -1;
  // position 1 -> point 1: k = 1, 2 -> values real(2), real(3) at columns int(6), int(7)
  EXPECT_EQ(fx.add(TERM_KIND_MDZ, 5, 2, 1, 1, 0, missing), (Entries{{3, 0.25}, {4, MISSING_VALUE}}));
  EXPECT_EQ(missing, 1);
  // position 2 -> point 2: k = 3 -> real(4) at column int(8)
  EXPECT_EQ(fx.add(TERM_KIND_MDZ, 5, 2, 2, 1, 10, missing), (Entries{{15, 0.75}}));
  EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace miv
