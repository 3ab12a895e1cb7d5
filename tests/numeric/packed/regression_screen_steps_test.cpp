/*
 * Tests the steps of a regression screen: walking through subsets of terms, moving a term's block
 * of rows in a packed matrix, and updating a packed matrix by partial inversion and bordering.
 * Each is compared with an independent reference: a filtered Gray code, a permutation of row
 * lists, and LAPACK inverses. The walk keeps its state in Walk between calls, and the moves are
 * read back from labels that name the original rows. SMIREV and SMIFWD are also run with
 * allocations made to fail in turn.
 */
#include "numeric/packed/regression_screen_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "numeric/packed/packed_utilities.hpp"

extern "C" {
// LAPACK is Fortran: arguments go by address, and the trailing size_t is the hidden length of the
// uplo string, 1 in the calls below.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
}

namespace miv {
namespace {

using Subset = std::set<i8>;

// One walk of the subset stepping, as the screen drives it.
struct Walk {
  // Terms 1 to f stay in the subset, and the rest, up to n, come and go. The fields after maximum
  // carry the walk from one step to the next, so they must not be changed between calls.
  i8 f, n, maximum;
  i8 dropped = 0, added = 0, direction = 0, size = 0, minimum = 0;
  // C must stay first: the constructor copies it into P and M, and members are initialised in
  // declaration order.
  std::vector<i8> C, P, M;
  Walk(i8 f_, i8 n_, i8 start, i8 maximum_)
      : f(f_), n(n_), maximum(maximum_), C(static_cast<std::size_t>(n_)), P(C), M(C) {
    // Before the first step, added holds the size of the starting subset {1 .. start}. That subset
    // is not reported: the table's walk with start 1 begins with {1, 2}.
    added = start;
    size = f - 1 >= 0 ? f - 1 : 0;  // at most f: the first call starts the walk
  }
  void step() { SCREEN_SUBSET_INDEX(dropped, added, direction, size, maximum, f, n, C, P, M, minimum); }
  Subset members() const {
    Subset s;
    for (i8 i = 1; i <= n; ++i) {
      const i8 m = M[static_cast<std::size_t>(i - 1)];
      EXPECT_TRUE(m == 0 || m == i);
      if (m == i) s.insert(i);
    }
    return s;
  }
  // The subsets reported until the end signal; the last one carries size 0
  // or the walk ended with -1.
  std::vector<Subset> run(i8& end_signal) {
    std::vector<Subset> out;
    for (int guard = 0; guard < 100000; ++guard) {
      step();
      // The two end signals differ: -1 comes with no new subset, so the list is returned as it is,
      // while 0 comes together with the last subset, which is therefore appended before that test.
      if (size == -1) {
        end_signal = -1;
        return out;
      }
      out.push_back(members());
      if (size == 0) {
        end_signal = 0;
        return out;
      }
    }
    ADD_FAILURE() << "walk did not end";
    return out;
  }
};

TEST(ScreenSubsetIndex, WalksOfThePart) {
  struct Case {
    i8 f, n, start, maximum;
    std::vector<Subset> walk;
    i8 end;
  };
  // Read the subsets as bit masks: the first walk is 001, 011, 010, 110, 111, 101, 100. Its last
  // code, {3}, is within the sizes, so it ends with 0. In the third walk the last code, {4}, is
  // smaller than the starting size 2 and is skipped, so the end shows only as -1 in one more step.
  const Case cases[] = {
      {0, 3, 0, 3, {{1}, {1, 2}, {2}, {2, 3}, {1, 2, 3}, {1, 3}, {3}}, 0},
      {0, 4, 1, 2, {{1, 2}, {2}, {2, 3}, {1, 3}, {3}, {3, 4}, {2, 4}, {1, 4}, {4}}, 0},
      {0, 4, 2, 2, {{2, 3}, {1, 3}, {3, 4}, {2, 4}, {1, 4}}, -1},
  };
  for (const Case& c : cases) {
    Walk w(c.f, c.n, c.start, c.maximum);
    i8 end = 99;
    EXPECT_EQ(w.run(end), c.walk) << c.n << " " << c.start << " " << c.maximum;
    EXPECT_EQ(end, c.end);
  }
}

// The reference: the binary reflected Gray code j ^ (j >> 1) over the
// candidates from the position of the starting subset {1 .. s0}, filtered
// to the sizes s0 .. maximum.
std::vector<Subset> gray_walk(i8 f, i8 n, i8 s0, i8 maximum, i8& end_signal) {
  const i8 m = n - f;
  const i8 last = (i8{1} << m) - 1;
  // Bit b stands for term f + 1 + b. With f = 1 and s0 = 3 the mask is binary 11, for terms 2 and
  // 3, and the search below finds j0 = 2, since 2 ^ 1 = 3.
  const i8 start_mask = s0 > f ? (i8{1} << (s0 - f)) - 1 : 0;
  i8 j0 = 0;
  while ((j0 ^ (j0 >> 1)) != start_mask) ++j0;
  std::vector<Subset> out;
  end_signal = -1;
  for (i8 j = j0 + 1; j <= last; ++j) {
    const i8 g = j ^ (j >> 1);
    Subset s;
    for (i8 i = 1; i <= f; ++i) s.insert(i);
    for (i8 b = 0; b < m; ++b)
      if ((g >> b) & 1) s.insert(f + 1 + b);
    const auto size = static_cast<i8>(s.size());
    if (size < s0 || size > maximum) continue;
    out.push_back(s);
    if (j == last) end_signal = 0;
  }
  return out;
}

TEST(ScreenSubsetIndex, AgreesWithTheFilteredGrayCode) {
  for (i8 n = 1; n <= 12; ++n) {
    for (i8 f = 0; f <= 2 && f < n; ++f) {
      for (i8 s0 = f; s0 <= n; ++s0) {
        for (i8 maximum = std::max(s0, f + 1); maximum <= n; ++maximum) {
          i8 want_end = 9;
          const std::vector<Subset> want = gray_walk(f, n, s0, maximum, want_end);
          Walk w(f, n, s0, maximum);
          Subset previous;
          // The starting subset is not reported, but the first dropped and added terms are
          // relative to it.
          for (i8 i = 1; i <= s0; ++i) previous.insert(i);
          const std::string where = "n " + std::to_string(n) + " f " + std::to_string(f) + " sizes " +
                                    std::to_string(s0) + "-" + std::to_string(maximum);
          std::size_t k = 0;
          for (; k < want.size(); ++k) {
            w.step();
            ASSERT_EQ(w.members(), want[k]) << where << " step " << k + 1;
            const i8 expected_size = k + 1 == want.size() && want_end == 0 ? 0 : static_cast<i8>(want[k].size());
            ASSERT_EQ(w.size, expected_size) << where << " step " << k + 1;
            // The dropped and added terms are the difference from the previous subset.
            std::vector<i8> gone, came;
            std::set_difference(previous.begin(), previous.end(), want[k].begin(), want[k].end(),
                                std::back_inserter(gone));
            std::set_difference(want[k].begin(), want[k].end(), previous.begin(), previous.end(),
                                std::back_inserter(came));
            // Skipping codes outside the sizes can merge changes into one exchange: in the table
            // {2, 3} is followed by {1, 3}, with 2 dropped and 1 added. At most one term may go
            // and one may come, and 0 stands for none.
            ASSERT_LE(gone.size(), 1u) << where;
            ASSERT_LE(came.size(), 1u) << where;
            EXPECT_EQ(w.dropped, gone.empty() ? 0 : gone[0]) << where << " step " << k + 1;
            EXPECT_EQ(w.added, came.empty() ? 0 : came[0]) << where << " step " << k + 1;
            previous = want[k];
          }
          // If the start is already the last code, as for n = 1, f = 0, s0 = 1, want is empty and
          // the very first step has to give -1.
          if (want_end == -1) {
            w.step();
            EXPECT_EQ(w.size, -1) << where;
            EXPECT_EQ(w.members(), previous) << where << ": nothing changed";
          }
        }
      }
    }
  }
}

// Packed lower triangle by rows of a dense symmetric matrix (column-major).
std::vector<wp> pack(const std::vector<wp>& d, i8 n) {
  std::vector<wp> p;
  for (i8 r = 0; r < n; ++r)
    for (i8 c = 0; c <= r; ++c) p.push_back(d[static_cast<std::size_t>(c * n + r)]);
  return p;
}

wp packed_at(const std::vector<wp>& p, i8 r, i8 c) {  // from 1, either order
  if (r < c) std::swap(r, c);
  return p[static_cast<std::size_t>(r * (r - 1) / 2 + c - 1)];
}

// A packed matrix whose element (r, c) encodes the pair of original rows.
std::vector<wp> labelled(i8 n) {
  // Below order 100 no two pairs share a label; the orders used here reach at most 34.
  std::vector<wp> p;
  for (i8 r = 1; r <= n; ++r)
    for (i8 c = 1; c <= r; ++c) p.push_back(static_cast<wp>(100 * r + c));
  return p;
}

// The original row now standing at each position, read back from the labels.
std::vector<i8> order_of(const std::vector<wp>& p, i8 n) {
  // Position r holds original row o(r): the diagonal label is 101 o(r).
  std::vector<i8> o;
  for (i8 r = 1; r <= n; ++r) o.push_back(static_cast<i8>(std::lround(packed_at(p, r, r))) / 101);
  // Every off-diagonal element must be the label of its pair of original rows.
  for (i8 r = 1; r <= n; ++r)
    for (i8 c = 1; c < r; ++c) {
      const i8 a = std::max(o[static_cast<std::size_t>(r - 1)], o[static_cast<std::size_t>(c - 1)]);
      const i8 b = std::min(o[static_cast<std::size_t>(r - 1)], o[static_cast<std::size_t>(c - 1)]);
      EXPECT_EQ(packed_at(p, r, c), static_cast<wp>(100 * a + b));
    }
  return o;
}

// The order after the move, from the blocks as lists of rows.
std::vector<i8> permuted(const std::vector<i8>& sizes, i8 order, i8 i, i8 j) {
  std::vector<std::vector<i8>> blocks;
  i8 row = 1;
  for (i8 s : sizes) {
    blocks.emplace_back();
    for (i8 t = 0; t < s; ++t) blocks.back().push_back(row++);
  }
  const auto at = [&](i8 t) { return static_cast<std::size_t>(t - 1); };
  // A positive i exchanges blocks i and j; a negative one moves block -i to stand after block j,
  // with j = 0 meaning the front.
  if (i > 0) {
    std::swap(blocks[at(i)], blocks[at(j)]);
  } else {
    const std::vector<i8> moving = blocks[at(-i)];
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(at(-i)));
    // Erasing the block shifts the later ones down by one. With four blocks of one row, i = -1 and
    // j = 3 insert at index 2 of 2, 3, 4, giving 2, 3, 1, 4; for i = -3 and j = 1 the index is j
    // itself, giving 1, 3, 2, 4.
    const std::size_t after = static_cast<std::size_t>(j >= -i ? j - 1 : j);
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(after), moving);
  }
  std::vector<i8> out;
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  while (static_cast<i8>(out.size()) < order) out.push_back(static_cast<i8>(out.size()) + 1);
  return out;
}

TEST(ScreenSwapTerms, CasesOfThePart) {
  struct Case {
    std::vector<i8> sizes;
    i8 order, i, j, status;
    std::vector<i8> rows;  // original rows in their new places
  };
  // A non-zero status must leave the matrix as it was. In these cases it is 1 for i = 0, 2 for j <
  // 1 with positive i, 3 for a negative size, 4 when a block reaches past the order or j past the
  // list of terms, and 5 when the named blocks are empty.
  const Case cases[] = {
      {{2, 1, 3}, 6, 1, 2, 0, {3, 1, 2, 4, 5, 6}},
      {{2, 1, 3}, 6, 2, 1, 0, {3, 1, 2, 4, 5, 6}},
      {{2, 1, 3}, 6, 1, 3, 0, {4, 5, 6, 3, 1, 2}},
      {{1, 1, 1, 1}, 4, -3, 1, 0, {1, 3, 2, 4}},
      {{1, 1, 1, 1}, 4, -3, 0, 0, {3, 1, 2, 4}},
      {{1, 1, 1, 1}, 4, -1, 3, 0, {2, 3, 1, 4}},
      {{1, 1, 1, 1}, 4, -2, 2, 0, {1, 2, 3, 4}},  // j = -i
      {{1, 1, 1, 1}, 4, -2, 1, 0, {1, 2, 3, 4}},  // j = -i - 1
      {{1, 1, 1, 1}, 4, 3, 3, 0, {1, 2, 3, 4}},
      {{1, 1, 1, 1}, 4, 0, 2, 1, {1, 2, 3, 4}},
      {{1, 1, 1, 1}, 4, 2, -1, 2, {1, 2, 3, 4}},
      {{1, 1, 1, 1}, 4, 2, 0, 2, {1, 2, 3, 4}},
      {{1, -1, 2, 1}, 3, 1, 4, 3, {1, 2, 3}},
      {{2, 1, 3}, 5, 1, 3, 4, {1, 2, 3, 4, 5}},
      {{2, 1, 3}, 6, 1, 4, 4, {1, 2, 3, 4, 5, 6}},
      {{2, 0, 0, 1}, 3, 2, 3, 5, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<wp> p = labelled(c.order);
    i8 status = -9;
    SCREEN_SWAP_TERMS(p, c.i, c.j, c.sizes, c.order, status);
    EXPECT_EQ(status, c.status) << c.i << " " << c.j;
    EXPECT_EQ(order_of(p, c.order), c.rows) << c.i << " " << c.j;
  }
}

TEST(ScreenSwapTerms, RandomMovesAgreeWithTheDensePermutation) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    const i8 terms = 2 + static_cast<i8>(rng() % 7);
    std::vector<i8> sizes(static_cast<std::size_t>(terms));
    for (i8& s : sizes) s = 1 + static_cast<i8>(rng() % 4);
    const i8 order = std::accumulate(sizes.begin(), sizes.end(), i8{0}) + static_cast<i8>(rng() % 3);
    i8 i = 1 + static_cast<i8>(rng() % static_cast<std::uint64_t>(terms));
    i8 j = 1 + static_cast<i8>(rng() % static_cast<std::uint64_t>(terms));
    if (rng() % 2 == 0) {
      i = -i;
      j = static_cast<i8>(rng() % static_cast<std::uint64_t>(terms + 1));
    }
    std::vector<wp> p = labelled(order);
    i8 status = -9;
    SCREEN_SWAP_TERMS(p, i, j, sizes, order, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(order_of(p, order), permuted(sizes, order, i, j)) << "trial " << trial << " i " << i << " j " << j;
  }
}

// A random symmetric positive-definite matrix of order n, column-major.
std::vector<wp> random_spd(std::mt19937_64& rng, i8 n) {
  std::normal_distribution<wp> z(0.0, 1.0);
  std::vector<wp> g(static_cast<std::size_t>(n * n)), a(g.size(), 0.0);
  for (wp& v : g) v = z(rng);
  for (i8 r = 0; r < n; ++r)
    for (i8 c = 0; c < n; ++c) {
      // Adding n to the diagonal of G G' puts the eigenvalues at n or more, up to rounding, which
      // keeps the matrix well away from singular.
      wp s = r == c ? static_cast<wp>(n) : 0.0;
      for (i8 t = 0; t < n; ++t) s += g[static_cast<std::size_t>(t * n + r)] * g[static_cast<std::size_t>(t * n + c)];
      a[static_cast<std::size_t>(c * n + r)] = s;
    }
  return a;
}

// The LAPACK inverse of a symmetric positive-definite matrix, column-major.
std::vector<wp> lapack_inverse(std::vector<wp> a, i8 n) {
  const int nn = static_cast<int>(n);
  int info = -1;
  dpotrf_("L", &nn, a.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  dpotri_("L", &nn, a.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  // dpotri fills only the lower triangle; the upper one still holds input and is overwritten here,
  // because the callers read both halves.
  for (i8 r = 0; r < n; ++r)
    for (i8 c = r + 1; c < n; ++c) a[static_cast<std::size_t>(c * n + r)] = a[static_cast<std::size_t>(r * n + c)];
  return a;
}

// Sub-block rows r0 .. r0+nr-1, columns c0 .. c0+nc-1 (0-based), column-major.
std::vector<wp> block(const std::vector<wp>& a, i8 n, i8 r0, i8 nr, i8 c0, i8 nc) {
  std::vector<wp> b(static_cast<std::size_t>(nr * nc));
  for (i8 c = 0; c < nc; ++c)
    for (i8 r = 0; r < nr; ++r)
      b[static_cast<std::size_t>(c * nr + r)] = a[static_cast<std::size_t>((c0 + c) * n + r0 + r)];
  return b;
}

TEST(SmirevSmifwd, SmallCasesOfThePart) {
  ERROR_HANDLER eh;
  wp logdet = 0.0;
  i8 count = -5;
  // With A = 2, B = 1, D = 2 and k = 1 the leading element becomes 1/2 and the trailing one 2 -
  // 1*0.5*1 = 1.5; logdet covers only the inverted block, hence ln 2.
  std::vector<wp> a{2.0, 1.0, 2.0};
  SMIREV(eh, a, logdet, count, 1, 2);
  EXPECT_EQ(a, (std::vector<wp>{0.5, 1.0, 1.5}));
  EXPECT_EQ(count, 0);
  EXPECT_NEAR(logdet, std::log(2.0), 1e-15);
  a = {2.0, 1.0, 2.0};
  SMIREV(eh, a, logdet, count, 2, 2);
  EXPECT_NEAR(a[0], 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(a[1], -1.0 / 3.0, 1e-15);
  EXPECT_NEAR(a[2], 2.0 / 3.0, 1e-15);
  // SMIFWD expects the trailing block already inverted, here 0.5 for D = 2, and completes the
  // inverse of the whole matrix; its first element is 1/(2 - 1*0.5*1) = 2/3.
  a = {2.0, 1.0, 0.5};
  SMIFWD(eh, a, logdet, count, 1, 2);
  EXPECT_NEAR(a[0], 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(a[1], -1.0 / 3.0, 1e-15);
  EXPECT_NEAR(a[2], 2.0 / 3.0, 1e-15);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(SmirevSmifwd, RandomMatricesAgainstLapack) {
  std::mt19937_64 rng(5);
  for (i8 n : {1, 2, 3, 7, 16, 30}) {
    const std::vector<wp> dense = random_spd(rng, n);
    const std::vector<wp> whole_inverse = lapack_inverse(dense, n);
    for (i8 k = 1; k <= n; ++k) {
      const i8 m = n - k;
      const std::vector<wp> Ainv = lapack_inverse(block(dense, n, 0, k, 0, k), k);
      // SMIREV: A^-1 leading, B untouched, D - B' A^-1 B trailing.
      ERROR_HANDLER eh;
      wp logdet = 0.0;
      i8 count = -1;
      std::vector<wp> p = pack(dense, n);
      SMIREV(eh, p, logdet, count, k, n);
      ASSERT_FALSE(eh.terminate);
      for (i8 r = 1; r <= n; ++r)
        for (i8 c = 1; c <= r; ++c) {
          // Elements with r > k and c <= k keep this value as the expectation: SMIREV must leave B
          // alone.
          wp want = dense[static_cast<std::size_t>((c - 1) * n + r - 1)];
          if (r <= k) {
            want = Ainv[static_cast<std::size_t>((c - 1) * k + r - 1)];
          } else if (c > k) {
            for (i8 a1 = 1; a1 <= k; ++a1)
              for (i8 a2 = 1; a2 <= k; ++a2)
                want -= dense[static_cast<std::size_t>((a1 - 1) * n + r - 1)] *
                        Ainv[static_cast<std::size_t>((a2 - 1) * k + a1 - 1)] *
                        dense[static_cast<std::size_t>((a2 - 1) * n + c - 1)];
          }
          EXPECT_NEAR(packed_at(p, r, c), want, 1e-10 * (1.0 + std::abs(want))) << n << " " << k << " " << r << c;
        }
      // SMIFWD: the trailing block replaced by its inverse, bordered back to
      // the inverse of the whole matrix.
      std::vector<wp> q = pack(dense, n);
      // At k = n there is no trailing block, and LAPACK does not accept a leading dimension of 0.
      if (m > 0) {
        const std::vector<wp> Dinv = lapack_inverse(block(dense, n, k, m, k, m), m);
        for (i8 r = 1; r <= m; ++r)
          for (i8 c = 1; c <= r; ++c)
            q[static_cast<std::size_t>(packed_position(k + r, k + c) - 1)] =
                Dinv[static_cast<std::size_t>((c - 1) * m + r - 1)];
      }
      SMIFWD(eh, q, logdet, count, k, n);
      ASSERT_FALSE(eh.terminate);
      for (i8 r = 1; r <= n; ++r)
        for (i8 c = 1; c <= r; ++c) {
          const wp want = whole_inverse[static_cast<std::size_t>((c - 1) * n + r - 1)];
          EXPECT_NEAR(packed_at(q, r, c), want, 1e-10 * (1.0 + std::abs(want))) << n << " " << k << " " << r << c;
        }
    }
  }
}

TEST(SmirevSmifwd, AllocationFailuresReportTheirSizes) {
  // n = 5, k = 2: SMIREV asks for k, then (n - k) k = 6; SMIFWD for
  // k (n - k + 1) = 8, then k.
  struct Case {
    bool forward;
    std::vector<i8> sizes;
  };
  for (const Case& c : {Case{false, {2, 6}}, Case{true, {8, 2}}}) {
    std::set<i8> seen;
    // Which request nth hits is not fixed beforehand, as the new handler and inner routines may
    // allocate too, so the count is swept and passes that end without an error are skipped.
    for (i8 nth = 1; nth <= 12; ++nth) {
      std::mt19937_64 rng(3);
      std::vector<wp> p = pack(random_spd(rng, 5), 5);
      const std::vector<wp> before = p;
      ERROR_HANDLER eh;
      wp logdet = 0.0;
      i8 count = 0;
      inject_allocation_failure(nth);
      if (c.forward) {
        SMIFWD(eh, p, logdet, count, 2, 5);
      } else {
        SMIREV(eh, p, logdet, count, 2, 5);
      }
      inject_allocation_failure(0);
      if (!eh.terminate) continue;
      ASSERT_GE(eh.n_messages, 1);
      const ERROR_MESSAGE& msg = eh.message(eh.n_messages);
      EXPECT_EQ(msg.ecode, ehc_alloc_fail);
      if (msg.routine == (c.forward ? "SMIFWD" : "SMIREV")) seen.insert(msg.iv);
      // Only a failure of the first array is held to an unchanged matrix; the second one is
      // checked for its reported size alone.
      if (msg.routine == (c.forward ? "SMIFWD" : "SMIREV") && msg.iv == c.sizes[0]) {
        EXPECT_EQ(p, before) << "nothing changed before the first work array";
      }
    }
    // Equality makes the test fail if either of the two requests was never hit, or if another size
    // was reported.
    EXPECT_EQ(seen, std::set<i8>(c.sizes.begin(), c.sizes.end())) << c.forward;
  }
}

}  // namespace
}  // namespace miv
