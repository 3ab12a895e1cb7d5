// Sorting a coded pedigree so that parents precede their progeny: the order
// the move-to-front passes reach, the moved-parents warning, the failure on a
// cycle and the pass limit.
#include "relmat/pedigree/parents_first_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "../pedigree_lists.hpp"

namespace miv {
namespace {

using namespace testing_pedigree;

struct Row {
  std::string id, male, female;  // "" for a missing parent
};

// A pedigree in which every parent has its own row, coded by row number.
struct Coded {
  STRING_ARRAY uid;
  fmatrix<i8> pedigree;
  fvector<wp> values;
};

Coded code(const std::vector<Row>& rows, bool with_values = false) {
  std::map<std::string, i8> row_of;
  for (std::size_t r = 0; r < rows.size(); ++r) row_of[rows[r].id] = static_cast<i8>(r) + 1;
  const i8 k = static_cast<i8>(rows.size());
  Coded c;
  std::vector<std::string> ids;
  std::vector<i8> cells(static_cast<std::size_t>(3 * k));
  std::vector<wp> values;
  for (i8 r = 1; r <= k; ++r) {
    const Row& row = rows[static_cast<std::size_t>(r - 1)];
    ids.push_back(row.id);
    cells[static_cast<std::size_t>(r - 1)] = r;
    cells[static_cast<std::size_t>(k + r - 1)] = row.male.empty() ? 0 : row_of.at(row.male);
    cells[static_cast<std::size_t>(2 * k + r - 1)] = row.female.empty() ? 0 : row_of.at(row.female);
    values.push_back(100.0 + static_cast<wp>(r));  // tied to the individual of row r
  }
  c.uid = list_of(ids);
  c.pedigree = fmatrix<i8>(std::move(cells), k, 3);
  if (with_values) c.values = fvector<wp>(std::move(values));
  return c;
}

// The pedigree read back as names, row by row.
std::vector<Row> rows_of(const Coded& c) {
  std::vector<Row> out;
  auto name = [&](i8 code) { return code == 0 ? std::string() : std::string(c.uid.text(code)); };
  for (i8 r = 1; r <= c.uid.SAT_SIZE(); ++r)
    out.push_back({std::string(c.uid.text(r)), name(c.pedigree(r, 2)), name(c.pedigree(r, 3))});
  return out;
}

bool operator==(const Row& a, const Row& b) {
  return std::tie(a.id, a.male, a.female) == std::tie(b.id, b.male, b.female);
}

void expect_in_order(const Coded& c) {
  for (i8 r = 1; r <= c.uid.SAT_SIZE(); ++r) {
    EXPECT_EQ(c.pedigree(r, 1), r);
    EXPECT_LT(c.pedigree(r, 2), r);
    EXPECT_LT(c.pedigree(r, 3), r);
  }
}

const std::string kMoved = "Some parents had to be moved to come before their progeny:";

struct SortCase {
  const char* what;
  std::vector<Row> rows;
  std::vector<std::string> order;  // identifiers after the sort
  std::vector<Message> messages;
};

TEST(Sortped, OrderReachedAndMovedParentsReported) {
  const std::vector<SortCase> cases = {
      {"sorted pedigree unchanged, no warning",
       {{"A", "", ""}, {"B", "", ""}, {"C", "A", "B"}, {"D", "C", "B"}},
       {"A", "B", "C", "D"},
       {}},
      {"one parent after its progeny",
       {{"A", "B", ""}, {"B", "", ""}},
       {"B", "A"},
       {{ETYPE_WARNING, kMoved}, {ETYPE_CONTINUATION, "B."}}},
      {"male parent before female parent of the same row",
       {{"X", "Q", "P"}, {"P", "", ""}, {"Q", "", ""}},
       {"Q", "P", "X"},
       {{ETYPE_WARNING, kMoved}, {ETYPE_CONTINUATION, "Q, P."}}},
      {"lower progeny row first, whatever the parent's sex",
       {{"X", "", "R"}, {"Y", "S", ""}, {"S", "", ""}, {"R", "", ""}},
       {"R", "S", "X", "Y"},
       {{ETYPE_WARNING, kMoved}, {ETYPE_CONTINUATION, "R, S."}}},
      {"unmoved rows keep their order",
       {{"U1", "", ""}, {"C", "P", ""}, {"U2", "", ""}, {"P", "", ""}, {"U3", "", ""}},
       {"P", "U1", "C", "U2", "U3"},
       {{ETYPE_WARNING, kMoved}, {ETYPE_CONTINUATION, "P."}}},
      {"three generations listed youngest first",
       {{"C", "B", ""}, {"B", "A", ""}, {"A", "", ""}},
       {"A", "B", "C"},
       {{ETYPE_WARNING, kMoved}, {ETYPE_CONTINUATION, "A, B."}}},
      {"each the other's parent",
       {{"X", "", ""}, {"A", "B", ""}, {"B", "A", ""}},
       {"A", "B", "X"},  // the alternation's state after an even number of passes
       {{ETYPE_ERROR, "Unable to sort pedigree so all parents are before their progeny."},
        {ETYPE_CONTINUATION, "Individual A comes before its parents."}}},
  };
  for (const SortCase& t : cases) {
    SCOPED_TRACE(t.what);
    Coded c = code(t.rows, true);
    std::map<std::string, Row> input;
    std::map<std::string, wp> value_of;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      input[t.rows[r].id] = t.rows[r];
      value_of[t.rows[r].id] = 101.0 + static_cast<wp>(r);
    }
    ERROR_HANDLER eh;
    SORTPED(eh, c.uid, c.pedigree, c.values);
    EXPECT_EQ(texts_of(c.uid), t.order);
    EXPECT_EQ(messages_of(eh), t.messages);
    const bool failed = !t.messages.empty() && t.messages.front().first == ETYPE_ERROR;
    EXPECT_EQ(eh.terminate, failed);
    // Triples and values stay with their individuals, failure or not.
    for (const Row& row : rows_of(c)) EXPECT_EQ(row, input.at(row.id)) << row.id;
    for (i8 r = 1; r <= c.uid.SAT_SIZE(); ++r) EXPECT_EQ(c.values(r), value_of.at(std::string(c.uid.text(r))));
    if (!failed) expect_in_order(c);
  }
}

// n progeny rows C<j> with sire P<j>, the parents listed after them: the
// parents are moved in row order, eight nine-character names to a line.
TEST(Sortped, LongListOfMovedParentsEndsInACount) {
  auto name = [](int j) { return "PARENT_" + std::string(j < 10 ? "0" : "") + std::to_string(j); };
  for (const int n : {8, 9, 44, 45, 46, 50}) {
    SCOPED_TRACE(n);
    std::vector<Row> rows;
    for (int j = 1; j <= n; ++j) rows.push_back({"C" + std::to_string(j), name(j), ""});
    for (int j = 1; j <= n; ++j) rows.push_back({name(j), "", ""});
    Coded c = code(rows);
    ERROR_HANDLER eh;
    SORTPED(eh, c.uid, c.pedigree, c.values);
    expect_in_order(c);

    // Expected lines: 8 names each ("PARENT_01," is 10 characters and every
    // further name adds 11, reaching 87 >= 80 with the eighth); the fifth line
    // ends the listing with the comma blanked when more than five remain.
    std::vector<Message> expected = {{ETYPE_WARNING, kMoved}};
    std::string line;
    int lines = 0;
    for (int j = 1; j <= n; ++j) {
      line += (line.empty() ? "" : " ") + name(j);
      if (j == n) {
        expected.push_back({ETYPE_CONTINUATION, line + "."});
        break;
      }
      line += ",";
      if (j % 8 != 0) continue;
      if (++lines == 5 && n - j > 5) {
        line.back() = ' ';
        expected.push_back({ETYPE_CONTINUATION, line});
        expected.push_back({ETYPE_CONTINUATION, "and " + std::to_string(n - j) + " others"});
        break;
      }
      expected.push_back({ETYPE_CONTINUATION, line});
      line.clear();
    }
    EXPECT_EQ(messages_of(eh), expected);
    EXPECT_FALSE(eh.terminate);
  }
  // The boundary cases in words: 46 parents give five lines and "and 6 others".
  ERROR_HANDLER eh;
  std::vector<Row> rows;
  for (int j = 1; j <= 46; ++j) rows.push_back({"C" + std::to_string(j), name(j), ""});
  for (int j = 1; j <= 46; ++j) rows.push_back({name(j), "", ""});
  Coded c = code(rows);
  SORTPED(eh, c.uid, c.pedigree, c.values);
  ASSERT_EQ(eh.n_messages, 7);
  EXPECT_EQ(eh.message(7).message, "and 6 others");
  EXPECT_EQ(eh.message(6).message.back(), ' ');
}

// A chain of L individuals listed youngest first needs L - 1 passes that move
// parents: 1000 of them still sort (the last pass leaves the pedigree in
// order), one more is beyond the limit.
TEST(Sortped, PassLimitOnALongChain) {
  for (const int length : {1001, 1002}) {
    SCOPED_TRACE(length);
    std::vector<Row> rows;
    for (int g = length; g >= 1; --g)
      rows.push_back({"G" + std::to_string(g), g > 1 ? "G" + std::to_string(g - 1) : "", ""});
    Coded c = code(rows);
    ERROR_HANDLER eh;
    SORTPED(eh, c.uid, c.pedigree, c.values);
    for (const Row& row : rows_of(c)) {
      const int g = std::stoi(row.id.substr(1));
      EXPECT_EQ(row.male, g > 1 ? "G" + std::to_string(g - 1) : "");
    }
    if (length == 1001) {
      EXPECT_FALSE(eh.terminate);
      expect_in_order(c);
      ASSERT_GE(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).message, kMoved);
    } else {
      ASSERT_TRUE(eh.terminate);
      ASSERT_EQ(eh.n_messages, 2);
      EXPECT_EQ(eh.message(1).message, "Unable to sort pedigree so all parents are before their progeny.");
      i8 first = 0;
      for (i8 r = c.uid.SAT_SIZE(); r >= 1; --r)
        if (c.pedigree(r, 2) > r) first = r;
      ASSERT_GT(first, 0);
      EXPECT_EQ(eh.message(2).message, "Individual " + std::string(c.uid.text(first)) + " comes before its parents.");
      EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
    }
  }
}

// A shuffled random pedigree of a few hundred: every parent ends before its
// progeny, the (identity, male, female) triples and the values unchanged.
TEST(Sortped, ShuffledPedigreeComesOutInOrderWithItsTriples) {
  std::mt19937 rng(186);
  std::vector<Row> rows;
  for (int i = 0; i < 400; ++i) {
    Row row{"ID" + std::to_string(i), "", ""};
    if (i >= 20) {
      std::uniform_int_distribution<int> earlier(0, i - 1);
      if (rng() % 5 != 0) row.male = "ID" + std::to_string(earlier(rng));
      if (rng() % 5 != 0) row.female = "ID" + std::to_string(earlier(rng));
    }
    rows.push_back(row);
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  Coded c = code(rows, true);
  std::map<std::string, wp> value_of;
  for (i8 r = 1; r <= c.uid.SAT_SIZE(); ++r) value_of[std::string(c.uid.text(r))] = c.values(r);
  ERROR_HANDLER eh;
  SORTPED(eh, c.uid, c.pedigree, c.values);
  EXPECT_FALSE(eh.terminate);
  ASSERT_GE(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).message, kMoved);
  expect_in_order(c);
  std::vector<Row> before = rows, after = rows_of(c);
  auto by_id = [](const Row& a, const Row& b) { return a.id < b.id; };
  std::sort(before.begin(), before.end(), by_id);
  std::sort(after.begin(), after.end(), by_id);
  EXPECT_EQ(after, before);
  for (i8 r = 1; r <= c.uid.SAT_SIZE(); ++r) EXPECT_EQ(c.values(r), value_of.at(std::string(c.uid.text(r))));
}

// A failed allocation leaves the pedigree as it was and says so.
TEST(Sortped, AllocationFailureLeavesThePedigreeUnchanged) {
  const std::vector<Row> rows = {{"C", "B", ""}, {"B", "A", ""}, {"A", "", ""}};
  const int failures = for_each_allocation_failure(
      [&] { return code(rows, true); }, [](ERROR_HANDLER& eh, Coded& c) { SORTPED(eh, c.uid, c.pedigree, c.values); },
      [](const ERROR_HANDLER& eh, const Coded& c) {
        EXPECT_EQ(eh.message(eh.n_messages).ecode, ehc_alloc_fail);
        EXPECT_GT(eh.message(eh.n_messages).iv, 0);
        EXPECT_EQ(texts_of(c.uid), std::vector<std::string>({"C", "B", "A"}));
        EXPECT_EQ(c.values(1), 101.0);
        for (const Row& row : rows_of(c)) EXPECT_EQ(row.male, row.id == "C" ? "B" : row.id == "B" ? "A" : "");
      });
  EXPECT_GE(failures, 6);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// Codes outside the pedigree or columns of another length are refused before
// anything is read or moved.
TEST(Sortped, MalformedInputIsAnInternalError) {
  for (const int fault : {0, 1, 2}) {
    SCOPED_TRACE(fault);
    Coded c = code({{"A", "B", ""}, {"B", "", ""}}, true);
    if (fault == 0) c.pedigree(1, 3) = 3;
    if (fault == 1) c.pedigree(2, 2) = -1;
    if (fault == 2) c.values = fvector<wp>(std::vector<wp>(1, 0.0));
    ERROR_HANDLER eh;
    SORTPED(eh, c.uid, c.pedigree, c.values);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(texts_of(c.uid), std::vector<std::string>({"A", "B"}));
  }
}

}  // namespace
}  // namespace miv
