#include "engine/equations/equation_list.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/alloc_point.hpp"
#include "engine/equations/sparse_row_product.hpp"

namespace miv {
namespace {

TEST(BUILD_GROUP_INDEX_PAIRS, TermsNegatedForCodeMinus999AndNaturalOrder) {
  fmatrix<i8> list(std::vector<i8>(2 * 6, -7), 2, 6);
  // A third term without equations writes nothing.
  BUILD_GROUP_INDEX_PAIRS(3, fvector<i8>({2, 3, 0}), list, fvector<i8>({5, -999, 0}));
  const std::vector<i8> expected = {0, 1, 1, 2, 1, 3, -2, 4, -2, 5, -2, 6};
  EXPECT_EQ(list.vec(), expected);
}

// Records of t = 3 traits: present/present/missing twice, all missing, all
// present.
constexpr wp M = MISSING_VALUE;
const std::vector<std::vector<wp>> kRecords = {{1.0, 2.0, M}, {3.0, 0.0, M}, {M, M, M}, {4.0, 5.0, 6.0}};

// The data of `sections` copies of the records, stored trait by trait (the
// position list, counted from 1, undoes the layout), plus the position list.
void layout(int sections, std::vector<wp>& data, std::vector<i8>& position) {
  const std::size_t nrec = kRecords.size() * static_cast<std::size_t>(sections);
  data.assign(3 * nrec, 0.0);
  position.clear();
  for (std::size_t r = 0; r < nrec; ++r) {
    for (std::size_t l = 0; l < 3; ++l) {
      const std::size_t p = l * nrec + r;
      data[p] = kRecords[r % kRecords.size()][l];
      position.push_back(static_cast<i8>(p) + 1);
    }
  }
}

TEST(W7KEMV, PatternsNumberedPerSectionWithCounts) {
  constexpr i8 S = 100000000;
  struct Case {
    int sections;
    std::vector<i8> struc_rows;
    std::vector<i8> row1, row2, numbers;
  };
  const std::vector<Case> cases = {
      {1, {4}, {6, 7}, {5 * S + 2, 5 * S + 1}, {1, 1, 0, 2}},
      {2, {4, 7}, {6, 7, 6, 7}, {5 * S + 2, 5 * S + 1, 8 * S + 2, 8 * S + 1}, {1, 1, 0, 2, 3, 3, 0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sections);
    std::vector<wp> data;
    std::vector<i8> position;
    layout(c.sections, data, position);
    std::vector<i8> sect;
    for (i8 s : c.struc_rows) sect.insert(sect.end(), {12, 99, s});
    const fmatrix<i8> nrsect(sect, 3, c.sections);
    ERROR_HANDLER eh;
    fmatrix<i8> pattern(std::vector<i8>(5, 1), 5, 1);  // released on entry
    fvector<i8> record({9, 9});
    i8 necode = -1;
    W7KEMV(eh, data, position, 3, pattern, necode, record, c.sections, nrsect);
    ASSERT_FALSE(eh.terminate);
    const i8 p = static_cast<i8>(c.row1.size());
    EXPECT_EQ(necode, p);
    ASSERT_EQ(pattern.rows(), 5);
    ASSERT_EQ(pattern.columns(), 4 * c.sections);
    for (i8 j = 1; j <= p; ++j) {
      EXPECT_EQ(pattern(1, j), c.row1[static_cast<std::size_t>(j - 1)]);
      EXPECT_EQ(pattern(2, j), c.row2[static_cast<std::size_t>(j - 1)]);
      EXPECT_EQ(pattern(2, j) / S - 1, c.struc_rows[static_cast<std::size_t>((j - 1) / 2)]);
    }
    EXPECT_EQ(record.vec(), c.numbers);
    EXPECT_EQ(eh.stack.size, 0);
  }
}

TEST(W7KEMV, NoPatternsGiveEmptyArrays) {
  std::vector<wp> data;
  std::vector<i8> position;
  layout(1, data, position);
  ERROR_HANDLER eh;
  fmatrix<i8> pattern;
  fvector<i8> record;
  i8 necode = 5;

  W7KEMV(eh, data, position, 1, pattern, necode, record, 1, fmatrix<i8>({12, 0, 1}, 3, 1));
  EXPECT_EQ(necode, 0);
  EXPECT_TRUE(pattern.allocated());
  EXPECT_EQ(pattern.columns(), 0);
  EXPECT_TRUE(record.allocated());
  EXPECT_EQ(record.size(), 0);

  // A section whose records are all missing.
  const std::vector<wp> missing(6, M);
  W7KEMV(eh, missing, std::vector<i8>{1, 2, 3, 4, 5, 6}, 3, pattern, necode, record, 1,
         fmatrix<i8>({6, 0, 1}, 3, 1));
  EXPECT_EQ(necode, 0);
  EXPECT_EQ(pattern.columns(), 0);
  EXPECT_EQ(record.vec(), (std::vector<i8>{0, 0}));
  EXPECT_FALSE(eh.terminate);
}

TEST(W7KEMV, AllocationFailureRecordsFiveTimesTheRecords) {
  std::vector<wp> data;
  std::vector<i8> position;
  layout(1, data, position);
  ERROR_HANDLER eh;
  fmatrix<i8> pattern;
  fvector<i8> record;
  i8 necode = 5;
  EHT_PUSH_ROUTINE(eh, "CALLER");  // the name stack is set up before the injection
  inject_allocation_failure(2);  // the pattern table
  W7KEMV(eh, data, position, 3, pattern, necode, record, 1, fmatrix<i8>({12, 0, 1}, 3, 1));
  inject_allocation_failure(0);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 20);
  EXPECT_EQ(eh.message(1).routine, "W7KEMV");
  EXPECT_EQ(necode, 0);
  EXPECT_TRUE(pattern.allocated());
  EXPECT_EQ(pattern.columns(), 0);
}

TEST(SCATTER_ADD, SumsPerIndexWithStrides) {
  // Index in row 2 of a 3-row matrix (stride 3); source stride 2.
  const std::vector<i8> index = {0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0};
  const std::vector<wp> source = {1.0, 9.0, 2.0, 9.0, 4.0, 9.0, 8.0};
  std::vector<wp> target = {7.0, 7.0, 7.0};
  SCATTER_ADD(index.data() + 1, 3, 4, source.data(), 2, target.data(), 3);
  EXPECT_EQ(target, (std::vector<wp>{4.0, 1.0 + 8.0, 0.0}));

  SCATTER_ADD(index.data() + 1, 3, 0, source.data(), 2, target.data(), 3);
  EXPECT_EQ(target, (std::vector<wp>{0.0, 0.0, 0.0}));
}

TEST(SPARSE_ROW_PRODUCT, SumsTheDesignEntriesOfOneRow) {
  // Rows: [rhs, c2, c5, c7] [rhs] [rhs, c1 ...] [rhs, c3] end.
  const fvector<wp> a({10.0, 2.0, 3.0, 4.0, 20.0, 30.0, 5.0, 40.0, 6.0, 0.0});
  const fvector<i8> ia({1, 2, 5, 7, 1, 1, 1, 1, 3, 0});
  const fvector<wp> v({100.0, 0.5, 0.25, 8.0, 16.0, 32.0, 64.0});
  struct Case {
    i8 n, k;
    wp expected;
  } const cases[] = {
      {6, 1, 2.0 * 0.5 + 3.0 * 16.0},              // column 7 lies beyond N
      {7, 1, 2.0 * 0.5 + 3.0 * 16.0 + 4.0 * 64.0},  // all three
      {7, 5, 0.0},                                 // no design entries
      {7, 6, 0.0},                                 // the first entry has column 1
      {7, 8, 6.0 * 0.25},                          // the last row stops at the end marker
      {7, 9, 0.0},                                 // nothing after the last row
  };
  for (const Case& c : cases) EXPECT_EQ(SPARSE_ROW_PRODUCT(a, ia, v, c.n, c.k), c.expected) << c.n << " " << c.k;
  // Without an end marker the arrays' end stops the sum.
  EXPECT_EQ(SPARSE_ROW_PRODUCT(fvector<wp>({1.0, 2.0}), fvector<i8>({1, 3}), v, 7, 1), 2.0 * 0.25);
}

}  // namespace
}  // namespace miv
