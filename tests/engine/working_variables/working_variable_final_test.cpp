#include "engine/working_variables/working_variable_final.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/base/alloc_point.hpp"
#include "wv_store_support.hpp"

namespace miv {
namespace {

using testref::Dense;

inline std::size_t at(i8 i, i8 j) { return static_cast<std::size_t>(j * (j - 1) / 2 + i - 1); }

// ---------------------------------------------------------------------------
// The final dense step against LAPACK.

struct DenseStepCase {
  i8 ncols, len;
  i8 dropped_equation = 0;  // its pivot is 1e-11
  i8 zero_variable = 0;     // a working variable with no entries at all
  i8 copied_variable = 0;   // a working variable equal to copy_of
  i8 copy_of = 0;
  i8 empty_row = 0;         // a leading equation without working-variable entries
  unsigned seed = 1;
};

struct DenseStepInput {
  fvector<wp> q, W;
  wvtest::Store store;
  Dense expected;  // inverse over the kept variables and equations 2 ... len
  std::vector<i8> index;  // dense index of variable c (c) and equation e (ncols + e); 0 when not kept
};

// Draws a positive definite matrix over the kept working variables and
// leading equations 2 ... len, adds the copied or empty variables, eliminates
// the equations from the last one down as the absorption does, and keeps the
// LAPACK inverse of the drawn matrix.
DenseStepInput make_dense_step(const DenseStepCase& c) {
  std::mt19937_64 gen(c.seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  DenseStepInput in;
  const i8 a = c.ncols + c.len;
  in.index.assign(static_cast<std::size_t>(a + 1), 0);
  i8 kept = 0;
  for (i8 x = 1; x <= a; ++x) {
    const bool out = x == c.ncols + 1 || x == c.zero_variable || x == c.copied_variable ||
                     (c.dropped_equation && x == c.ncols + c.dropped_equation);
    if (!out) in.index[static_cast<std::size_t>(x)] = ++kept;
  }
  Dense b(kept), drawn(kept);
  for (auto& x : b.v) x = u(gen);
  for (i8 i = 1; i <= kept; ++i)
    for (i8 j = 1; j <= kept; ++j) {
      for (i8 k = 1; k <= kept; ++k) drawn(i, j) += b(i, k) * b(j, k);
      if (i == j) drawn(i, j) += 1.0;
    }
  if (c.empty_row) {
    const i8 x = in.index[static_cast<std::size_t>(c.ncols + c.empty_row)];
    for (i8 v = 1; v <= c.ncols; ++v) {
      const i8 y = in.index[static_cast<std::size_t>(v)];
      if (y) drawn(x, y) = drawn(y, x) = 0.0;
    }
  }
  in.expected = testref::inverse(drawn);

  // The full matrix over all indices (equation 1 and a dropped equation left
  // at zero; the copied variable a copy).
  Dense full(a);
  auto src = [&](i8 x) {
    return x == c.copied_variable ? in.index[static_cast<std::size_t>(c.copy_of)] : in.index[static_cast<std::size_t>(x)];
  };
  for (i8 x = 1; x <= a; ++x)
    for (i8 y = 1; y <= a; ++y)
      if (src(x) && src(y)) full(x, y) = drawn(src(x), src(y));

  std::vector<wp> q(static_cast<std::size_t>(c.len * (c.len + 1) / 2));
  std::vector<wvtest::Row> rows(static_cast<std::size_t>(c.len));
  q[at(1, 1)] = u(gen);
  for (i8 e = c.len; e >= 2; --e) {
    const i8 x = c.ncols + e;
    q[at(1, e)] = u(gen);
    if (e == c.dropped_equation) {
      q[at(e, e)] = 1.0e-11;
      for (i8 i = 2; i < e; ++i) q[at(i, e)] = u(gen);
      for (i8 v = 1; v <= c.ncols; ++v) rows[static_cast<std::size_t>(e - 1)].emplace_back(v, u(gen));
      continue;
    }
    const wp t = full(x, x);
    q[at(e, e)] = t;
    for (i8 i = 2; i < e; ++i) q[at(i, e)] = i == c.dropped_equation ? u(gen) : full(c.ncols + i, x);
    for (i8 v = 1; v <= c.ncols; ++v)
      if (full(v, x) != 0.0) rows[static_cast<std::size_t>(e - 1)].emplace_back(v, full(v, x));
    for (i8 y = 1; y < x; ++y)
      for (i8 z = 1; z < x; ++z) full(y, z) -= full(y, x) * full(z, x) / t;
  }
  std::vector<wp> w(static_cast<std::size_t>(c.ncols * (c.ncols + 1) / 2));
  for (i8 j = 1; j <= c.ncols; ++j)
    for (i8 i = 1; i <= j; ++i) w[at(i, j)] = full(i, j);
  in.q = fvector<wp>(q);
  in.W = fvector<wp>(w);
  in.store = wvtest::make_store(rows, 4 * a + 10);
  return in;
}

TEST(W7KWVK, LeadingBlockOfTheInverse) {
  std::vector<DenseStepCase> cases;
  unsigned seed = 1;
  for (i8 ncols : {1, 3, 8})
    for (i8 len : {1, 2, 6}) cases.push_back({ncols, len, 0, 0, 0, 0, 0, seed++});
  cases.push_back({3, 6, 4, 0, 0, 0, 0, 20});  // a pivot of 1e-11
  cases.push_back({3, 6, 0, 2, 0, 0, 0, 21});  // a variable with a zero diagonal
  cases.push_back({3, 6, 0, 1, 0, 0, 0, 22});  // index 1 with W(1,1) = 0
  cases.push_back({4, 6, 0, 0, 2, 4, 0, 23});  // a variable equal to a later one
  cases.push_back({3, 6, 0, 0, 0, 0, 5, 24});  // an empty working-variable row
  for (const DenseStepCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ncols " << c.ncols << " len " << c.len << " seed " << c.seed);
    DenseStepInput in = make_dense_step(c);
    ERROR_HANDLER eh;
    fvector<wp> out(std::vector<wp>{9.0});
    const i8 filled = c.len * (c.len + 1) / 2;
    W7KWVK(eh, out, in.q, in.store.cells, c.ncols, in.W, c.len, filled + 3);
    ASSERT_FALSE(eh.terminate);
    ASSERT_EQ(out.size(), filled + 3);
    for (i8 k = filled + 1; k <= filled + 3; ++k) EXPECT_EQ(out(k), 0.0);
    wp scale = 0.0;
    for (wp x : in.expected.v) scale = std::max(scale, std::abs(x));
    for (i8 e = 1; e <= c.len; ++e) {
      EXPECT_EQ(out.data()[at(1, e)], in.q.data()[at(1, e)]);
      for (i8 i = 2; i <= e; ++i) {
        const i8 di = in.index[static_cast<std::size_t>(c.ncols + i)];
        const i8 de = in.index[static_cast<std::size_t>(c.ncols + e)];
        const wp want = di && de ? in.expected(di, de) : 0.0;
        EXPECT_NEAR(out.data()[at(i, e)], want, 1e-10 * scale) << i << " " << e;
      }
    }
  }
}

TEST(W7KWVK, IndexOneHasItsOwnThreshold) {
  // Variables 1 and 2 nearly equal: index 1 is left with a pivot of about
  // delta, dropped at or below 1e-10 W(1,1) and inverted above it.
  for (const wp delta : {5e-11, 2e-10}) {
    SCOPED_TRACE(delta);
    const fvector<wp> W({1.0 + delta, 1.0, 1.0});
    const fvector<wp> q({0.0, 0.0, 1.0});
    wvtest::Store store = wvtest::make_store({{}, {{1, 0.5}}}, 10);
    ERROR_HANDLER eh;
    fvector<wp> out;
    W7KWVK(eh, out, q, store.cells, 2, W, 2, 1);  // r below the block: not overrun
    ASSERT_FALSE(eh.terminate);
    ASSERT_EQ(out.size(), 3);
    if (delta < 1e-10) {
      EXPECT_EQ(out(3), 1.0);
    } else {
      EXPECT_GT(out(3), 1e9);
    }
  }
}

TEST(W7KWVK, AllocationFailures) {
  DenseStepInput in = make_dense_step({3, 4});
  for (int nth : {1, 4}) {
    ERROR_HANDLER eh;
    EHT_PUSH_ROUTINE(eh, "CALLER");
    fvector<wp> out(std::vector<wp>{9.0});
    inject_allocation_failure(nth);
    W7KWVK(eh, out, in.q, in.store.cells, 3, in.W, 4, 25);
    inject_allocation_failure(0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).routine, "W7KWVK");
    if (nth == 1) {
      EXPECT_EQ(eh.message(1).message, "Memory allocation failure");
    } else {
      EXPECT_EQ(eh.message(1).iv, 25);
    }
    EXPECT_FALSE(out.allocated());
  }
}

// ---------------------------------------------------------------------------
// Renumbering and back-swap.

struct Renumbering {
  i8 N = 0, len = 0;
  SPARSE_MTX_LLIST S, T;
  fvector<i8> colend;
  fmatrix<i8> equations;
  std::map<std::pair<i8, i8>, wp> expected;  // (row, column), column <= row, in output numbers
};

// S holds columns len+1 ... N of a random sparse matrix in elimination order
// with random values; the output numbers of equations above len are a random
// permutation.  `marked` equations (output numbers, those up to N) get a negative mark.
// `leading` gives the links of equations 1 ... len (default: themselves).
Renumbering make_renumbering(i8 N, i8 len, unsigned seed, const std::set<i8>& marked = {},
                             const std::vector<i8>& leading = {}, i8 spare = 7) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  Renumbering r;
  r.N = N;
  r.len = len;
  std::vector<i8> perm(static_cast<std::size_t>(N - len));
  std::iota(perm.begin(), perm.end(), len + 1);
  std::shuffle(perm.begin(), perm.end(), gen);
  std::vector<i8> eq(static_cast<std::size_t>(2 * N), 0);
  for (i8 i = 1; i <= N; ++i) {
    const i8 link = i > len            ? perm[static_cast<std::size_t>(i - len - 1)]
                    : leading.empty() ? i
                                      : leading[static_cast<std::size_t>(i - 1)];
    eq[static_cast<std::size_t>(2 * (i - 1) + 1)] = link;
  }
  for (i8 k : marked)
    if (k <= N) eq[static_cast<std::size_t>(2 * (k - 1))] = -1;  // a smaller system keeps the marks it holds
  r.equations = fmatrix<i8>(eq, 2, N);
  auto link = [&](i8 i) { return r.equations(2, i); };

  std::vector<std::vector<i8>> rows(static_cast<std::size_t>(N + 1));
  i8 total = 0;
  for (i8 c = len + 1; c <= N; ++c) {
    std::set<i8> s;
    const int extra = static_cast<int>(gen() % 6);
    for (int t = 0; t < extra && c > 1; ++t) s.insert(1 + static_cast<i8>(gen() % (c - 1)));
    rows[static_cast<std::size_t>(c)].assign(s.rbegin(), s.rend());
    total += 1 + static_cast<i8>(s.size());
  }
  ERROR_HANDLER eh;
  r.S.SPMT_RESIZE_TO(eh, total + spare, {.exact = true, .kind = sm_compressed_reverse, .with_values = true});
  std::vector<i8> ends(static_cast<std::size_t>(N + 1), 0);
  i8 p = spare;
  for (i8 c = 0; c <= len; ++c) ends[static_cast<std::size_t>(c)] = spare;
  for (i8 c = len + 1; c <= N; ++c) {
    const i8 k = link(c);
    auto put = [&](i8 row) {
      ++p;
      const wp v = u(gen);
      r.S.IX(1, p) = row;
      r.S.X(p) = v;
      const i8 j = link(std::max<i8>(row, 1));
      const bool zero = marked.count(k) || marked.count(j);
      r.expected[{std::max(j, k), std::min(j, k)}] += zero ? 0.0 : v;
    };
    put(c);
    for (i8 row : rows[static_cast<std::size_t>(c)]) put(row);
    ends[static_cast<std::size_t>(c)] = p;
  }
  r.S.LX = total;
  r.colend = fvector<i8>(ends, 0);
  return r;
}

void check_renumbered(const Renumbering& r, bool rows_wanted) {
  if (!rows_wanted) {
    EXPECT_EQ(r.T.LX, 0);
  }
  for (i8 k = r.len + 1; k <= r.N; ++k) {
    std::vector<std::pair<i8, wp>> want;
    for (auto it = r.expected.lower_bound({k, 0}); it != r.expected.end() && it->first.first == k; ++it)
      want.emplace_back(it->first.second, it->second);
    // T: row k from its head, columns increasing, the diagonal last.
    if (rows_wanted) {
      std::vector<std::pair<i8, wp>> got;
      for (i8 c = k - r.len; c >= 1; c = r.T.IX(2, c)) got.emplace_back(r.T.IX(1, c), r.T.X(c));
      ASSERT_EQ(got, want) << "T row " << k;
    }
    // S: row k, its diagonal first, then decreasing columns.
    std::vector<std::pair<i8, wp>> back;
    for (i8 p = r.colend(k - 1) + 1; p <= r.colend(k); ++p) back.emplace_back(r.S.IX(1, p), r.S.X(p));
    ASSERT_FALSE(back.empty());
    std::rotate(back.begin(), back.begin() + 1, back.end());
    std::reverse(back.begin(), back.end() - 1);
    ASSERT_EQ(back, want) << "S row " << k;
  }
  EXPECT_EQ(r.colend(r.N), r.S.SIZE);
}

TEST(W7KWVI, RenumbersIntoTheLowerTriangleOfTheEquationOrder) {
  struct Case {
    i8 N, len;
    unsigned seed;
    std::set<i8> marked;
    std::vector<i8> leading;
  };
  const std::vector<Case> cases = {{2000, 10, 1, {}, {}},
                                   {60, 3, 2, {}, {}},
                                   {40, 1, 3, {}, {}},
                                   {80, 4, 4, {5, 17, 60}, {}},
                                   // leading equations sharing one link: their
                                   // entries in a column gather in one cell
                                   {300, 4, 5, {}, {1, 1, 1, 2}}};
  for (const Case& c : cases) {
    for (const bool rows_wanted : {true, false}) {
      SCOPED_TRACE(c.N);
      SCOPED_TRACE(rows_wanted ? "with the linked rows" : "the factor alone");
      Renumbering r = make_renumbering(c.N, c.len, c.seed, c.marked, c.leading);
      const auto entries = static_cast<i8>(r.expected.size());  // one cell per (row, column)
      fvector<wp> q(std::vector<wp>(static_cast<std::size_t>(c.len * (c.len + 1) / 2), 1.0));
      ERROR_HANDLER eh;
      W7KWVI(eh, q, r.T, r.S, c.len, c.N, r.equations, r.colend, 0, 0, rows_wanted);
      ASSERT_FALSE(eh.terminate);
      EXPECT_EQ(eh.n_messages, 0);
      EXPECT_EQ(eh.stack.size, 0);
      EXPECT_EQ(r.S.LX, entries);
      EXPECT_EQ(r.S.STORAGE_KIND, sm_compressed_reverse);
      check_renumbered(r, rows_wanted);
      for (i8 k : c.marked) {  // the marked rows and columns are stored, as zeros
        for (const auto& [key, v] : r.expected)
          if (key.first == k || key.second == k) {
            EXPECT_EQ(v, 0.0);
          }
      }
    }
  }
}

// The renumbering by a kept record against the full renumbering of the same
// factor, cell for cell and bit for bit: the pass that makes the record,
// passes with new values at the same pattern (the record reused, also when
// the columns start at another position), and inputs that differ from the
// record's (a moved row, another output number, a new mark, an unequal
// size), each of which must make the record afresh rather than reuse it.

// Renumbers `full` by the full routine and `r`, the same input, by the
// kept record.
void renumber_full_and_by_record(Renumbering& full, Renumbering& r, INVERSE_RENUMBERING& kept) {
  fvector<wp> q(std::vector<wp>(static_cast<std::size_t>(r.len * (r.len + 1) / 2), 1.0));
  fvector<wp> q2 = q;
  ERROR_HANDLER eh, eh2;
  W7KWVI(eh, q, full.T, full.S, full.len, full.N, full.equations, full.colend, 0, 0, false);
  W7KWVI(eh2, q2, r.T, r.S, r.len, r.N, r.equations, r.colend, 0, 0, false, &kept);
  ASSERT_FALSE(eh.terminate);
  ASSERT_FALSE(eh2.terminate);
}

// The renumbered storage of `r` is that of `full`, cell for cell and bit for bit.
void expect_same_renumbered(const Renumbering& r, const Renumbering& full) {
  ASSERT_EQ(r.S.LX, full.S.LX);
  for (i8 k = r.len; k <= r.N; ++k) ASSERT_EQ(r.colend(k), full.colend(k)) << k;
  for (i8 p = r.S.SIZE - r.S.LX + 1; p <= r.S.SIZE; ++p) {
    ASSERT_EQ(r.S.IX(1, p), full.S.IX(1, p)) << p;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(r.S.X(p)), std::bit_cast<std::uint64_t>(full.S.X(p))) << p;
  }
}

TEST(W7KWVI, AKeptRecordRenumbersAsTheFullRenumbering) {
  struct Change {
    const char* what;
    std::function<void(Renumbering&)> apply;
    bool same_pattern = false;  // the record is to be reused, not made again
  };
  const auto swap_links = [](Renumbering& r, i8 a, i8 b) {
    std::swap(r.equations(2, a), r.equations(2, b));
  };
  const std::vector<Change> changes = {
      {"new values at the same pattern",
       [](Renumbering& r) {
         for (i8 p = r.colend(r.len) + 1; p <= r.colend(r.N); ++p) r.S.X(p) = 0.25 * r.S.X(p) - 1.0 / 3.0;
       },
       true},
      {"a row moved within its column",
       [](Renumbering& r) {
         // The last column with an off-diagonal row above 1 moves it one
         // equation down when that row is free.
         for (i8 c = r.N; c > r.len; --c)
           for (i8 p = r.colend(c - 1) + 2; p <= r.colend(c); ++p) {
             const i8 row = r.S.IX(1, p);
             const bool below_free = p == r.colend(c) || r.S.IX(1, p + 1) < row - 1;
             if (row > r.len + 1 && below_free) {
               r.S.IX(1, p) = row - 1;
               return;
             }
           }
       }},
      {"two output numbers exchanged", [&](Renumbering& r) { swap_links(r, r.len + 1, r.N); }},
      {"an equation newly marked", [](Renumbering& r) { r.equations(1, r.N - 1) = -1; }},
  };
  struct Case {
    i8 N, len;
    unsigned seed;
    std::set<i8> marked;
    std::vector<i8> leading;
  };
  const std::vector<Case> cases = {{2000, 10, 11, {}, {}}, {80, 4, 12, {5, 17, 60}, {}}, {300, 4, 13, {}, {1, 1, 1, 2}}};
  const auto both = [](Renumbering& full, Renumbering& r, INVERSE_RENUMBERING& kept) {
    renumber_full_and_by_record(full, r, kept);
    EXPECT_TRUE(kept.valid);
    EXPECT_EQ(r.T.LX, 0);
    expect_same_renumbered(r, full);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.N);
    for (const Change& change : changes) {
      SCOPED_TRACE(change.what);
      INVERSE_RENUMBERING kept;
      const auto make = [&] { return make_renumbering(c.N, c.len, c.seed, c.marked, c.leading); };
      Renumbering first = make(), first_full = make();
      both(first_full, first, kept);
      check_renumbered(first, false);  // the record's result against the independent sums
      // The next pass: the factor as the absorption leaves it again, changed.
      Renumbering next = make(), next_full = make();
      change.apply(next);
      change.apply(next_full);
      both(next_full, next, kept);
      EXPECT_EQ(kept.made, change.same_pattern ? 1 : 2);
    }
    // The same pattern with its columns one position further on (as the
    // factor's pool may lay them out in a later pass): the record is reused.
    {
      INVERSE_RENUMBERING kept;
      Renumbering first = make_renumbering(c.N, c.len, c.seed, c.marked, c.leading);
      Renumbering first_full = make_renumbering(c.N, c.len, c.seed, c.marked, c.leading);
      both(first_full, first, kept);
      Renumbering moved = make_renumbering(c.N, c.len, c.seed, c.marked, c.leading, 8);
      Renumbering moved_full = make_renumbering(c.N, c.len, c.seed, c.marked, c.leading, 8);
      both(moved_full, moved, kept);
      check_renumbered(moved, false);
      EXPECT_EQ(kept.made, 1);
    }
    // An unequal size: a record of a smaller system is not taken.
    INVERSE_RENUMBERING kept;
    Renumbering small = make_renumbering(c.N / 2, c.len, c.seed, c.marked, c.leading);
    Renumbering small_full = make_renumbering(c.N / 2, c.len, c.seed, c.marked, c.leading);
    both(small_full, small, kept);
    Renumbering large = make_renumbering(c.N, c.len, c.seed, c.marked, c.leading);
    Renumbering large_full = make_renumbering(c.N, c.len, c.seed, c.marked, c.leading);
    both(large_full, large, kept);
    check_renumbered(large, false);
    EXPECT_EQ(kept.made, 2);
  }
}

// A record released after a fit's last pass holds no storage, and the next
// inversion at the same pattern makes it afresh (it is not read as it was),
// renumbering bit for bit as the full routine and as the independent sums.
TEST(W7KWVI, AReleasedRecordIsMadeAfresh) {
  const auto pass = [](Renumbering& r, INVERSE_RENUMBERING* kept) {
    fvector<wp> q(std::vector<wp>(static_cast<std::size_t>(r.len * (r.len + 1) / 2), 1.0));
    ERROR_HANDLER eh;
    W7KWVI(eh, q, r.T, r.S, r.len, r.N, r.equations, r.colend, 0, 0, false, kept);
    ASSERT_FALSE(eh.terminate);
  };
  const auto new_values = [](Renumbering& r) {
    for (i8 p = r.colend(r.len) + 1; p <= r.colend(r.N); ++p) r.S.X(p) = 0.25 * r.S.X(p) - 1.0 / 3.0;
  };
  INVERSE_RENUMBERING kept;
  Renumbering first = make_renumbering(600, 5, 21, {9, 40});
  pass(first, &kept);
  ASSERT_TRUE(kept.valid);
  kept.release();
  EXPECT_FALSE(kept.valid);
  EXPECT_EQ(kept.made, 1);
  EXPECT_EQ(kept.column.capacity() + kept.narrow_column.capacity() + kept.sources.capacity() + kept.colend.capacity() +
                kept.link.capacity() + kept.count.capacity(),
            0u);
  Renumbering next = make_renumbering(600, 5, 21, {9, 40}), full = make_renumbering(600, 5, 21, {9, 40});
  new_values(next);
  new_values(full);
  pass(full, nullptr);
  pass(next, &kept);
  EXPECT_TRUE(kept.valid);
  EXPECT_EQ(kept.made, 2);
  ASSERT_EQ(next.S.LX, full.S.LX);
  for (i8 p = next.S.SIZE - next.S.LX + 1; p <= next.S.SIZE; ++p) {
    ASSERT_EQ(next.S.IX(1, p), full.S.IX(1, p)) << p;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(next.S.X(p)), std::bit_cast<std::uint64_t>(full.S.X(p))) << p;
  }
  // The independent sums, of the values as changed.
  Renumbering sums = make_renumbering(600, 5, 21, {9, 40});
  for (auto& [key, v] : sums.expected) v = 0.0;
  {
    auto link = [&](i8 i) { return sums.equations(2, i); };
    for (i8 c = sums.len + 1; c <= sums.N; ++c)
      for (i8 p = sums.colend(c - 1) + 1; p <= sums.colend(c); ++p) {
        const i8 k = link(c), j = link(std::max<i8>(sums.S.IX(1, p), 1));
        const bool zero = k == 9 || k == 40 || j == 9 || j == 40;
        sums.expected[{std::max(j, k), std::min(j, k)}] += zero ? 0.0 : 0.25 * sums.S.X(p) - 1.0 / 3.0;
      }
  }
  next.expected = sums.expected;
  check_renumbered(next, false);
}

// A factor whose columns move, cell for cell, to the pool cells of other
// equations: column c (elimination order) holds its diagonal and the rows
// listed for it, and equation link(c) takes the cells that the columns'
// renumbering lays out where other columns stood.  With diagonal cells only,
// the cells move along the cycles of `link` (here fixed points, cycles of
// 2, 3 and 5 and one long cycle), so a slot gathered into the pool's values
// before every cell it overwrites has been read takes a value of the new
// inverse in place of the factor's.
Renumbering make_cycled_renumbering(i8 len, const std::vector<i8>& link_of, const std::map<i8, std::vector<i8>>& rows,
                                    i8 spare, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  Renumbering r;
  r.len = len;
  r.N = len + static_cast<i8>(link_of.size());
  std::vector<i8> eq(static_cast<std::size_t>(2 * r.N), 0);
  for (i8 i = 1; i <= r.N; ++i)
    eq[static_cast<std::size_t>(2 * (i - 1) + 1)] = i <= len ? i : link_of[static_cast<std::size_t>(i - len - 1)];
  r.equations = fmatrix<i8>(eq, 2, r.N);
  auto link = [&](i8 i) { return r.equations(2, i); };
  i8 total = r.N - len;
  for (const auto& [c, list] : rows) total += static_cast<i8>(list.size());
  ERROR_HANDLER eh;
  r.S.SPMT_RESIZE_TO(eh, total + spare, {.exact = true, .kind = sm_compressed_reverse, .with_values = true});
  std::vector<i8> ends(static_cast<std::size_t>(r.N + 1), spare);
  i8 p = spare;
  for (i8 c = len + 1; c <= r.N; ++c) {
    std::vector<i8> column{c};
    if (auto it = rows.find(c); it != rows.end()) column.insert(column.end(), it->second.begin(), it->second.end());
    for (i8 row : column) {
      ++p;
      r.S.IX(1, p) = row;
      r.S.X(p) = u(gen);
      const i8 j = link(row), k = link(c);
      r.expected[{std::max(j, k), std::min(j, k)}] += r.S.X(p);
    }
    ends[static_cast<std::size_t>(c)] = p;
  }
  r.S.LX = total;
  r.colend = fvector<i8>(ends, 0);
  return r;
}

// The renumbering by a kept record within the factor's own pool against the
// full renumbering into arrays of its own and the independent sums, bit for
// bit, in the pass that makes the record and in a later pass with new values.
TEST(W7KWVI, AKeptRecordRenumbersWithinTheFactorsPool) {
  // Output numbers of equations len + 1 ... len + n along cycles of the
  // given lengths, each cycle's equations in turn taking the next one's number.
  const auto cycles = [](i8 len, const std::vector<i8>& lengths) {
    std::vector<i8> link;
    i8 first = len + 1;
    for (i8 l : lengths) {
      for (i8 i = 0; i < l; ++i) link.push_back(first + (i + 1) % l);
      first += l;
    }
    return link;
  };
  struct Case {
    const char* what;
    i8 len;
    std::vector<i8> lengths;
    std::map<i8, std::vector<i8>> rows;  // off-diagonal rows of a column (elimination order), descending
    i8 spare;
  };
  const std::vector<i8> mixed = {1, 2, 1, 3, 5, 1, 40, 2};
  const std::vector<Case> cases = {
      {"diagonals only, the pool exactly the factor", 2, mixed, {}, 0},
      {"diagonals only, cells before the factor", 2, mixed, {}, 5},
      {"rows paired across the cycles, some twice in one output cell", 3, mixed,
       {{10, {7, 5}}, {20, {19, 4}}, {30, {12}}, {45, {44, 43, 42, 2}}, {58, {31, 9}}, {31, {30, 2}}, {4, {2, 1}}},
       2},
      {"a pool too small to hold the renumbered cells in place", 1, {2, 1}, {}, 0},
      {"equation numbers beyond 16 bits", 2, {1, 3, 70000, 2}, {{60000, {59999, 7}}, {70003, {3}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<i8> link = cycles(c.len, c.lengths);
    INVERSE_RENUMBERING kept;
    for (unsigned pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE(pass);
      Renumbering r = make_cycled_renumbering(c.len, link, c.rows, c.spare, 40 + pass);
      Renumbering full = make_cycled_renumbering(c.len, link, c.rows, c.spare, 40 + pass);
      renumber_full_and_by_record(full, r, kept);
      ASSERT_TRUE(kept.valid);
      EXPECT_EQ(kept.made, 1);
      // The record's columns in two bytes each while the equation numbers fit them.
      EXPECT_EQ(kept.narrow_column.empty(), r.N > 65535);
      EXPECT_EQ(kept.column.empty(), r.N <= 65535);
      check_renumbered(r, false);
      ASSERT_EQ(r.S.SIZE, full.S.SIZE);
      expect_same_renumbered(r, full);
    }
  }
}

// Dense leading block q of order 4 with distinct entries, packed.
std::vector<wp> leading_block() {
  std::vector<wp> q;
  for (i8 j = 1; j <= 4; ++j)
    for (i8 i = 1; i <= j; ++i) q.push_back(10.0 * static_cast<wp>(i) + static_cast<wp>(j));
  return q;
}

// The leading l x l block of `d` with rows and columns s and l exchanged.
void exchange(Dense& d, i8 s, i8 l) {
  Dense e = d;
  auto idx = [&](i8 i) { return i == s ? l : i == l ? s : i; };
  for (i8 i = 1; i <= l; ++i)
    for (i8 j = 1; j <= l; ++j) e(i, j) = d(idx(i), idx(j));
  d = e;
}

Dense unpack_upper(const fvector<wp>& q, i8 n) {
  Dense d(n);
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = 1; i <= j; ++i) d(i, j) = d(j, i) = q.data()[at(i, j)];
  return d;
}

TEST(W7KWVI, BackSwapOfTheLeadingBlock) {
  struct Case {
    const char* what;
    std::vector<i8> links;  // link(1 ... 4)
    i8 D;
    std::vector<std::pair<i8, i8>> swaps;  // undone, in order
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"one swap at len, the next not examined", {3, 4, 1, 2}, 1, {{2, 4}}, ""},
      {"two swaps", {3, 4, 1, 2}, 2, {{2, 4}, {1, 3}}, ""},
      {"a partner that does not name it back", {3, 2, 3, 1}, 1, {{1, 4}}, "unlikely back-swap of equations [1 4 3]"},
      {"no swap count", {1, 1, 1, 1}, 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // N = len: nothing to renumber, S emptied with its arrays kept.
    Renumbering r = make_renumbering(6, 4, 9);
    std::vector<i8> eq(8, 0);
    for (std::size_t i = 0; i < 4; ++i) eq[2 * i + 1] = c.links[i];
    const fmatrix<i8> equations(eq, 2, 4);
    fvector<wp> q(leading_block());
    Dense want = unpack_upper(q, 4);
    for (auto [s, l] : c.swaps) exchange(want, s, l);
    fvector<i8> colend(std::vector<i8>(5, 3), 0);
    ERROR_HANDLER eh;
    W7KWVI(eh, q, r.T, r.S, 4, 4, equations, colend, c.D, 0);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(r.S.LX, 0);
    EXPECT_TRUE(r.S.IX.allocated());
    EXPECT_EQ(r.T.LX, 0);
    const Dense got = unpack_upper(q, 4);
    for (i8 j = 1; j <= 4; ++j)
      for (i8 i = 1; i <= j; ++i) {
        // Columns beyond a swap's larger equation keep their places.
        bool beyond = false;
        for (auto [s, l] : c.swaps) beyond = beyond || (j > l && (i == s || i == l));
        if (!beyond) {
          EXPECT_EQ(got(i, j), want(i, j)) << i << " " << j;
        }
      }
    if (c.notice.empty()) {
      EXPECT_EQ(eh.n_messages, 0);
    } else {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).message, c.notice);
      EXPECT_EQ(eh.message(1).etype, ETYPE_NOTICE);
      EXPECT_EQ(eh.message(1).routine, "");
    }
  }
}

TEST(W7KWVI, FailuresEndTheStep) {
  {
    Renumbering r = make_renumbering(30, 2, 5);
    r.S.STORAGE_KIND = sm_compressed;
    fvector<wp> q(std::vector<wp>{1.0, 0.0, 1.0});
    ERROR_HANDLER eh;
    W7KWVI(eh, q, r.T, r.S, 2, 30, r.equations, r.colend, 0, 0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "SMTX_A is of an unexpected type");
    EXPECT_EQ(eh.message(1).routine, "RECALCULATE_LAKEYM");
  }
  {
    Renumbering r = make_renumbering(30, 2, 6);
    ERROR_HANDLER eh;
    r.T.SPMT_RESIZE_TO(eh, 20, {.kind = sm_linked_list});
    r.T.LX = 5;
    fvector<wp> q(std::vector<wp>{1.0, 0.0, 1.0});
    EHT_PUSH_ROUTINE(eh, "CALLER");
    inject_allocation_failure(1);
    W7KWVI(eh, q, r.T, r.S, 2, 30, r.equations, r.colend, 0, 0);
    inject_allocation_failure(0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).iv, 30);
    EXPECT_EQ(r.T.LX, 0);
    EXPECT_EQ(r.T.SIZE, 0);
  }
}

}  // namespace
}  // namespace miv
