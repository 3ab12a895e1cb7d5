// The absorption by supernodes against the row-by-row walk on the same
// equations, pass for pass, and both against a dense elimination.
#include "engine/absorption/supernodal_absorption.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absorbed_equations.hpp"
#include "absorption_fixture.hpp"
#include "core/alloc/huge_pages.hpp"
#include "core/base/alloc_point.hpp"
#include "engine/absorption/numeric_absorption.hpp"
#include "engine/absorption/parallel_work.hpp"

namespace miv {
namespace {

using testfix::Equations;

// Mixed-model equations from records: each record a weight, a response and
// its design entries (equation, value); C = X'R^-1X and its response column
// (equation 1), plus the variance ratios' terms added by the case.
struct Design {
  Equations q;
  Design(i8 n, i8 d) : q(n, d) {}
  void record(wp weight, wp y, const std::vector<std::pair<i8, wp>>& x) {
    q.C(1, 1) += weight * y * y;
    for (const auto& [e, v] : x) {
      q.C(e, 1) += weight * v * y;
      q.C(1, e) = q.C(e, 1);
      for (const auto& [f, u] : x)
        if (f != e) q.C(e, f) += weight * v * u;
      q.C(e, e) += weight * v * v;
    }
  }
  void ridge(i8 lo, i8 hi, wp ratio) {
    for (i8 e = lo; e <= hi; ++e) q.C(e, e) += ratio;
  }
};

// A level drawn unevenly (floor(levels u^2)), as in the benchmarks.
i8 uneven(std::mt19937_64& rng, i8 levels) {
  std::uniform_real_distribution<wp> u(0.0, 1.0);
  const wp v = u(rng);
  return std::min<i8>(levels - 1, static_cast<i8>(static_cast<wp>(levels) * v * v));
}

// y = mu + a + b + e: a of A and b of B levels, crossed; equations 1
// (response), 2 (mu) dense.  With `sections`, the records of b's odd
// levels have a residual variance 500 times the others'.
Equations crossed(unsigned seed, bool sections, i8 A = 40, i8 B = 15, i8 records = 600) {
  const i8 d = 2, n = d + A + B;
  Design m(n, d);
  std::mt19937_64 rng(seed);
  std::normal_distribution<wp> e(0.0, 1.0);
  for (i8 r = 0; r < records; ++r) {
    const i8 a = uneven(rng, A), b = uneven(rng, B);
    const wp w = sections && b % 2 == 1 ? 1.0 / 500.0 : 1.0;
    m.record(w, 3.0 + 0.1 * static_cast<wp>(a % 7) + e(rng), {{2, 1.0}, {d + 1 + a, 1.0}, {d + 1 + A + b, 1.0}});
  }
  m.ridge(d + 1, d + A, 0.7);
  m.ridge(d + A + 1, n, 1.9);
  return m.q;
}

// Herds apart: in each of H herds its own factors of A and B levels,
// crossed, and mu dense; the sparse equations fall into H blocks that
// share no equation, the supernodes' tree into H subtrees or more.
Equations herds(unsigned seed, i8 H, i8 A, i8 B, i8 records) {
  const i8 d = 2, n = d + H * (A + B);
  Design m(n, d);
  std::mt19937_64 rng(seed);
  std::normal_distribution<wp> e(0.0, 1.0);
  for (i8 h = 0; h < H; ++h) {
    const i8 a0 = d + 1 + h * (A + B), b0 = a0 + A;
    for (i8 r = 0; r < records; ++r) {
      const i8 a = uneven(rng, A), b = uneven(rng, B);
      m.record(1.0, 1.0 + 0.3 * static_cast<wp>(h) + e(rng), {{2, 1.0}, {a0 + a, 1.0}, {b0 + b, 1.0}});
    }
    m.ridge(a0, a0 + A - 1, 0.6);
    m.ridge(b0, b0 + B - 1, 1.3);
  }
  return m.q;
}

// Many small sources into one wide block, as in an animal model's dense
// end: a factor of B levels (equations d + 1 ... d + B) with one record on
// every level (its equations dense from the start), and a factor of A
// levels after it, two records each on random levels of the first.  In
// the natural order (the last equations eliminated first) each of the A
// levels is a supernode of one column that updates the B levels' block.
Equations many_sources(unsigned seed, i8 A, i8 B) {
  const i8 d = 2, n = d + A + B;
  Design m(n, d);
  std::mt19937_64 rng(seed);
  std::normal_distribution<wp> e(0.0, 1.0);
  std::uniform_int_distribution<i8> level(0, B - 1);
  for (i8 a = 0; a < A; ++a)
    for (i8 r = 0; r < 2; ++r) m.record(1.0, 2.0 + e(rng), {{2, 1.0}, {d + B + 1 + a, 1.0}, {d + 1 + level(rng), 1.0}});
  std::vector<std::pair<i8, wp>> all{{2, 1.0}};
  for (i8 b = 0; b < B; ++b) all.emplace_back(d + 1 + b, 1.0);
  m.record(1.0, e(rng), all);
  m.ridge(d + 1, d + B, 1.3);
  m.ridge(d + B + 1, n, 0.6);
  return m.q;
}

// Aliased columns: a dense fixed factor of 3 levels beside mu (one of the
// four dense equations is singular), and a sparse fixed factor of 12 levels
// whose levels 5 and 6 always come together (identical columns), crossed
// with a random factor of 30 levels.  `near`: the records weigh 1e4, the
// random factor's level 0 is met with fixed level 2 and only with it, and at
// a small ratio (1e-6) two equations more stand within the ratio of being
// singular: pivots of about the ratio, above the global tolerance and below
// their equations' own.
Equations aliased(unsigned seed, bool near, wp ratio = 1e-6) {
  const i8 F = 12, R = 30, d = 5, n = d + F + R;
  Design m(n, d);
  std::mt19937_64 rng(seed);
  std::normal_distribution<wp> e(0.0, 1.0);
  for (i8 r = 0; r < 500; ++r) {
    const i8 g = r % 3, f = uneven(rng, F), a = near ? (f == 2 ? 0 : 1 + uneven(rng, R - 1)) : uneven(rng, R);
    std::vector<std::pair<i8, wp>> x{{2, 1.0}, {3 + g, 1.0}, {d + 1 + f, 1.0}, {d + 1 + F + a, 1.0}};
    if (f == 5) x.emplace_back(d + 1 + 6, 1.0);
    if (f == 6) x.emplace_back(d + 1 + 5, 1.0);
    m.record(near ? 1e4 : 1.0, 1.0 + 0.2 * static_cast<wp>(f) + e(rng), x);
  }
  m.ridge(d + F + 1, n, near ? ratio : 0.4);
  return m.q;
}

// A designated dense block: 20 covariates with every record, beside a
// random factor of 60 levels and one of 8, sparse.
Equations dense_block(unsigned seed) {
  const i8 K = 20, A = 60, B = 8, d = 1 + K, n = d + A + B;
  Design m(n, d);
  std::mt19937_64 rng(seed);
  std::normal_distribution<wp> e(0.0, 1.0);
  for (i8 r = 0; r < 400; ++r) {
    std::vector<std::pair<i8, wp>> x;
    for (i8 k = 0; k < K; ++k) x.emplace_back(2 + k, k == 0 ? 1.0 : e(rng));
    x.emplace_back(d + 1 + uneven(rng, A), 1.0);
    x.emplace_back(d + 1 + A + uneven(rng, B), 1.0);
    m.record(1.0, e(rng), x);
  }
  m.ridge(d + 1, d + A, 0.8);
  m.ridge(d + A + 1, n, 0.3);
  return m.q;
}

// Adds v to C(a, b) (a == b: the diagonal once).
void q_add(Equations& q, i8 a, i8 b, wp v) { q.C(a, b) += v; }

// An animal model with genetic groups: 150 animals in five generations (the
// founders' parents unknown, replaced by one of two groups), records on the
// animals of the last three generations in 10 herds; the inverse
// relationship matrix with groups by Henderson's rules (no inbreeding)
// times a ratio of 2; herds and groups sparse, mu dense.
Equations animal_groups(unsigned seed) {
  const i8 H = 10, G = 2, N = 150, d = 2;
  const i8 herd0 = d + 1, group0 = herd0 + H, animal0 = group0 + G, n = animal0 + N - 1;
  Design m(n, d);
  std::mt19937_64 rng(seed);
  std::normal_distribution<wp> e(0.0, 1.0);
  std::vector<std::array<i8, 2>> parents(static_cast<std::size_t>(N));
  for (i8 k = 0; k < N; ++k) {
    const i8 generation = k / 30;
    auto& p = parents[static_cast<std::size_t>(k)];
    for (i8 s = 0; s < 2; ++s) {
      if (generation == 0 || (k + s) % 7 == 0) {
        p[static_cast<std::size_t>(s)] = group0 + (k + s) % G;  // unknown: a group
      } else {
        std::uniform_int_distribution<i8> pick((generation - 1) * 30, generation * 30 - 1);
        p[static_cast<std::size_t>(s)] = animal0 + pick(rng);
      }
    }
  }
  for (i8 k = 60; k < N; ++k)
    m.record(1.0, e(rng), {{2, 1.0}, {herd0 + k % H, 1.0}, {animal0 + k, 1.0}});
  const wp ratio = 2.0;
  for (i8 k = 0; k < N; ++k) {
    const auto& p = parents[static_cast<std::size_t>(k)];
    const i8 known = (p[0] >= animal0) + (p[1] >= animal0);
    const wp delta = known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0;
    const std::array<std::pair<i8, wp>, 3> v{{{animal0 + k, 1.0}, {p[0], -0.5}, {p[1], -0.5}}};
    for (const auto& [a, x] : v)
      for (const auto& [b, y] : v) q_add(m.q, a, b, ratio * delta * x * y);
  }
  return m.q;
}

struct Pass : testfix::AbsorptionArrays {
  i8 infill = 0;
  i8 stamp = 0;
  SUPERNODE_PARTITION partition;
  bool supernodes = false;
  i8 threads = 1;
  std::size_t refuse_above = 0;  // bytes: larger requests of the absorption refused

  Pass(const Equations& eq, const std::vector<i8>& sparse_order, bool by_supernodes, i8 infill_mode)
      : AbsorptionArrays(eq, sparse_order, 0), infill(infill_mode), supernodes(by_supernodes) {}
  void absorb(i8 iteration, const Equations& eq) {
    q = eq;
    form();
    W7KXXAIL_ARGS a = args(iteration, infill, threads);
    a.PATTERN_STAMP = &stamp;
    a.SUPERNODES = supernodes ? &partition : nullptr;
    limit_allocation_size(refuse_above);
    W7KXXAIL(eh, a);
    limit_allocation_size(0);
  }
};

bool close(wp a, wp b, wp scale) { return std::abs(a - b) <= 1e-10 * std::max({std::abs(a), std::abs(b), scale}); }

// The walk's and the supernodes' results of the same pass, figure for figure.
void expect_same(const Pass& w, const Pass& s, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(w.eh.terminate);
  ASSERT_FALSE(s.eh.terminate) << s.eh.message(s.eh.n_messages).message;
  const i8 n = w.q.n;
  EXPECT_EQ(w.nsing, s.nsing);
  EXPECT_TRUE(close(w.logdet, s.logdet, 0.0)) << w.logdet << " " << s.logdet;
  EXPECT_TRUE(close(w.xsmd(1), s.xsmd(1), 0.0)) << w.xsmd(1) << " " << s.xsmd(1);
  for (i8 k = 1; k <= 2; ++k) {
    EXPECT_EQ(w.absorbed(k), s.absorbed(k));
    EXPECT_TRUE(close(w.reduction(k), s.reduction(k), 1e-6 * w.q.C(1, 1))) << k;
  }
  wp largest = 0.0;
  for (i8 e = 2; e <= n; ++e) largest = std::max(largest, std::abs(w.sol(e)));
  for (i8 i = 1; i <= n; ++i) {
    EXPECT_EQ(w.order(1, i), s.order(1, i)) << "mark " << i;
    EXPECT_EQ(w.order(2, i), s.order(2, i)) << "position " << i;
    EXPECT_TRUE(close(w.piv(i), s.piv(i), 0.0)) << "pivot " << i << ": " << w.piv(i) << " " << s.piv(i);
    if (i >= 2) {
      EXPECT_TRUE(close(w.sol(i), s.sol(i), 1e-3 * largest)) << "solution " << i;
    }
    EXPECT_EQ(w.fstart(i), s.fstart(i)) << i;
  }
  ASSERT_EQ(w.factor.LX, s.factor.LX);
  // The cells of each position's factor row, compared on the scale of the
  // row as formed: an element left by cancellation (all of a row found
  // singular) is rounding on that scale.
  i8 differ = 0;
  for (i8 i = w.q.d + 1; i <= n; ++i) {
    const i8 e = w.order(2, i), top = w.fstart(i), cells = w.starts(i + 1) - w.starts(i);
    wp scale = 0.0;
    for (i8 c = 1; c <= n; ++c) scale = std::max(scale, std::abs(w.q.C(e, c)));
    for (i8 c = top; c > top - cells; --c) {
      if (w.factor.IX(1, c) != s.factor.IX(1, c) || !close(w.factor.X(c), s.factor.X(c), scale)) {
        if (++differ < 4) ADD_FAILURE() << "position " << i << " cell " << c << ": " << w.factor.X(c) << " " << s.factor.X(c);
      }
    }
  }
  // The dense block as the sparse rows leave it and the dense walk ends it,
  // each row on the scale of its equation as formed.
  for (i8 r = 1; r <= w.q.d; ++r) {
    wp scale = 0.0;
    for (i8 c = 1; c <= n; ++c) scale = std::max(scale, std::abs(w.q.C(r, c)));
    for (i8 c = 1; c <= r; ++c) {
      const i8 k = r * (r - 1) / 2 + c;
      if (!close(w.xsmd(k), s.xsmd(k), scale) && ++differ < 4)
        ADD_FAILURE() << "dense element (" << r << ", " << c << "): " << w.xsmd(k) << " " << s.xsmd(k);
    }
  }
  EXPECT_EQ(differ, 0);
}

// Two passes of the supernodes on different thread counts: the same bits
// in every figure and every cell.
void expect_identical(const Pass& a, const Pass& b, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(b.eh.terminate);
  EXPECT_EQ(a.nsing, b.nsing);
  EXPECT_EQ(a.logdet, b.logdet);
  ASSERT_EQ(a.xsmd.size(), b.xsmd.size());
  i8 differ = 0;
  for (i8 k = 1; k <= static_cast<i8>(a.xsmd.size()); ++k) differ += a.xsmd(k) != b.xsmd(k);
  for (i8 i = 1; i <= a.q.n; ++i) differ += a.piv(i) != b.piv(i) || a.order(2, i) != b.order(2, i);
  for (i8 i = 1; i <= 2 * a.q.n; ++i) differ += a.sol(i) != b.sol(i);
  ASSERT_EQ(a.factor.LX, b.factor.LX);
  for (i8 c = 1; c <= a.factor.LX; ++c) differ += a.factor.X(c) != b.factor.X(c) || a.factor.IX(1, c) != b.factor.IX(1, c);
  EXPECT_EQ(differ, 0);
}

// The retained equations of a pass eliminated densely (LAPACK): the
// log-determinant and y'Py an independent computation gives.
void expect_dense_figures(const Pass& r) {
  const Equations& q = r.q;
  std::vector<i8> kept;
  for (i8 i = q.n; i >= 2; --i)
    if (r.piv(i) != 0.0) kept.push_back(r.order(2, i));
  const i8 m = static_cast<i8>(kept.size());
  testref::Dense M(m);
  std::vector<wp> s;
  for (i8 a = 1; a <= m; ++a) {
    s.push_back(q.C(kept[static_cast<std::size_t>(a - 1)], 1));
    for (i8 b = 1; b <= m; ++b) M(a, b) = q.C(kept[static_cast<std::size_t>(a - 1)], kept[static_cast<std::size_t>(b - 1)]);
  }
  const std::vector<wp> c = s;
  const std::vector<wp> p = testref::cholesky_pivots(M, &s);
  ASSERT_EQ(static_cast<i8>(p.size()), m);
  wp logdet = 0.0, ypy = q.C(1, 1);
  for (i8 k = 0; k < m; ++k) {
    logdet += std::log(p[static_cast<std::size_t>(k)]);
    ypy -= c[static_cast<std::size_t>(k)] * s[static_cast<std::size_t>(k)];
  }
  EXPECT_NEAR(r.logdet, logdet, 1e-9 * std::abs(logdet));
  EXPECT_NEAR(r.xsmd(1), ypy, 1e-8 * q.C(1, 1));
  for (i8 k = 0; k < m; ++k)
    EXPECT_NEAR(r.sol(kept[static_cast<std::size_t>(k)]), s[static_cast<std::size_t>(k)], 1e-7 * (1.0 + std::abs(s[static_cast<std::size_t>(k)])));
}

// The first pass absorbs `first` (the equations at the starting ratios),
// the later ones q.
struct Case {
  std::string name;
  Equations q;
  i8 singular;  // singular equations of q
  Equations first;
  i8 singular_first;
};

TEST(SupernodalAbsorption, EqualsTheRowByRowWalkPassForPass) {
  const std::vector<Case> cases{
      {"crossed", crossed(1, false), 0, crossed(1, false), 0},
      {"crossed, blocks for the matrix products", crossed(7, false, 300, 90, 6000), 0,
       crossed(7, false, 300, 90, 6000), 0},
      {"two residual sections", crossed(2, true), 0, crossed(2, true), 0},
      {"aliased fixed columns", aliased(3, false), 3, aliased(3, false), 3},
      // The random term's ratio falls to the edge after the first pass:
      // equations found singular only in the later passes.
      {"near-singular random term", aliased(4, true), 5, aliased(4, true, 10.0), 3},
      // And back: equations found singular once stay out of the later
      // passes, whatever their pivots there.
      {"random term away from the edge", aliased(4, true, 10.0), 5, aliased(4, true), 5},
      {"designated dense block", dense_block(5), 0, dense_block(5), 0},
      {"animal model with groups", animal_groups(6), 2, animal_groups(6), 2},
      {"herds apart, subtrees for the threads", herds(9, 4, 60, 40, 800), 0, herds(9, 4, 60, 40, 800), 0},
      // A dense top of several hundred rows: supernodes cut into tiles of
      // rows, shared among a team of threads.
      {"crossed, tiles of rows for a team", crossed(11, false, 500, 160, 12000), 0,
       crossed(11, false, 500, 160, 12000), 0},
      // At least 16 sources a column into a wide block: its updates by
      // blocks of columns.
      {"many sources, blocks of columns for a team", many_sources(12, 1200, 68), 0, many_sources(12, 1200, 68), 0},
  };
  i8 wide = 0, panel_failures = 0, on_threads = 0, tiled = 0, first_passes = 0, column_blocks = 0, teamed = 0;
  for (const Case& c : cases) {
    for (const bool natural : {true, false}) {
      for (const i8 infill : {i8{0}, i8{1}}) {
        const std::vector<i8> order = natural ? std::vector<i8>{} : testfix::shuffled(c.q.d, c.q.n, 17);
        Pass walk(c.first, order, false, infill), super(c.first, order, true, infill),
            four(c.first, order, true, infill);
        four.threads = 4;
        for (const i8 iteration : {1, 2, 3}) {
          const Equations& q = iteration == 1 ? c.first : c.q;
          walk.absorb(iteration, q);
          super.absorb(iteration, q);
          four.absorb(iteration, q);
          const std::string what = c.name + (natural ? ", natural order" : ", shuffled") + ", infill " +
                                   std::to_string(infill) + ", pass " + std::to_string(iteration);
          expect_same(walk, super, what);
          expect_identical(super, four, what + ", four threads");
          if (iteration > 1 && four.partition.strands > 1) ++on_threads;
          if (iteration > 1 && four.partition.tallest > 2 * SUPERNODAL_ROW_TILE) ++tiled;
          // Wide supernodes whose sources' updates a team of the four
          // threads shares by blocks of columns: those of 16 sources a
          // column or more run by the calling thread (all of them without
          // subtrees on threads, else the top ones) whose work is worth a
          // team.
          if (iteration > 1) {
            const SUPERNODE_PARTITION& F = four.partition;
            for (i8 s = 0; s < F.supernodes(); ++s) {
              const auto at = [](i8 k) { return static_cast<std::size_t>(k); };
              const bool calling = F.strands <= 1 || std::find(F.top.begin(), F.top.end(), s) != F.top.end();
              const i8 w = F.first[at(s + 1)] - F.first[at(s)];
              if (calling && w > SUPERNODAL_COLUMN_BLOCK && F.source_start[at(s + 1)] - F.source_start[at(s)] >= 16 * w &&
                  PARALLEL_STRANDS(F.work[at(s)], 4) > 1)
                ++teamed;
            }
          }
          SCOPED_TRACE(what);
          EXPECT_EQ(super.nsing, iteration == 1 ? c.singular_first : c.singular);
          expect_dense_figures(super);
          if (iteration == 1) {
            // The first pass by supernodes too, where no pivot sends it
            // back to the walk's search for a partner.
            if (super.partition.valid) ++first_passes;
            continue;
          }
          const SUPERNODE_PARTITION& P = super.partition;
          ASSERT_TRUE(P.valid);
          ASSERT_EQ(P.ns, c.q.n - c.q.d);
          for (i8 s = 0; s < P.supernodes(); ++s) {
            const i8 w = P.first[static_cast<std::size_t>(s + 1)] - P.first[static_cast<std::size_t>(s)];
            if (w > 1) ++wide;
            // Sources updating a supernode wider than a block of columns.
            if (w > SUPERNODAL_COLUMN_BLOCK &&
                P.source_start[static_cast<std::size_t>(s + 1)] - P.source_start[static_cast<std::size_t>(s)] > 1)
              ++column_blocks;
            // A column not eliminated before the last of its supernode.
            for (i8 e = P.first[static_cast<std::size_t>(s)]; e < P.first[static_cast<std::size_t>(s + 1)] - 1; ++e)
              if (super.piv(c.q.n + 1 - e) == 0.0) ++panel_failures;
          }
        }
      }
    }
  }
  EXPECT_GT(wide, 0);           // the supernodes are blocks, not single columns
  EXPECT_GT(panel_failures, 0);  // and some fail a pivot inside a block
  EXPECT_GT(on_threads, 0);      // and some passes run subtrees on several threads
  EXPECT_GT(tiled, 0);           // and some supernodes in several tiles of rows
  EXPECT_GT(first_passes, 0);    // and first passes are made by supernodes
  EXPECT_GT(column_blocks, 0);   // and runs of small updates go by blocks of columns
  EXPECT_GT(teamed, 0);          // and teams share wide supernodes by blocks of columns
}

// A team's threads share a wide supernode's blocks of columns by their
// weights: every block to exactly one thread, the threads' runs one after
// another in thread order, and the split at the middle weights (worked by
// hand where given).
TEST(SupernodalAbsorption, BlocksTakenByATeamAreEachTakenOnce) {
  struct BlockCase {
    std::string name;
    std::vector<i8> weight;
    i8 team;
    std::vector<std::pair<i8, i8>> expected;  // each thread's run; empty: checked for cover only
  };
  const std::vector<BlockCase> cases{
      {"even", {5, 5, 5, 5, 5, 5, 5, 5}, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},
      // Middles 50, 100.5, 101.5, 102.5 of 103: thirds of 2 at 0, 1.95, ...
      {"one heavy first", {100, 1, 1, 1}, 2, {{0, 1}, {1, 4}}},
      // Middles 0.5, 2, 4.5 of 6 on 4 threads: 0.33, 1.33, 3.
      {"fewer blocks than threads", {1, 2, 3}, 4, {{0, 1}, {1, 2}, {3, 3}, {2, 3}}},
      {"no weight", {0, 0, 0}, 3, {{0, 3}, {3, 3}, {3, 3}}},
      {"rising", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 4, {}},
      {"zeros between", {0, 9, 0, 0, 7, 0, 3, 0, 0, 12, 0}, 3, {}},
      {"one block", {42}, 5, {}},
      {"many threads", {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9}, 9, {}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const i8 blocks = static_cast<i8>(c.weight.size());
    std::vector<i8> taken(c.weight.size(), 0);
    i8 next = 0;
    for (i8 me = 0; me < c.team; ++me) {
      const auto [lo, hi] = SUPERNODAL_BLOCKS_TAKEN(c.weight.data(), blocks, me, c.team);
      if (!c.expected.empty()) {
        EXPECT_EQ(lo, c.expected[static_cast<std::size_t>(me)].first) << "thread " << me;
        EXPECT_EQ(hi, c.expected[static_cast<std::size_t>(me)].second) << "thread " << me;
      }
      ASSERT_LE(lo, hi);
      if (lo == hi) continue;
      EXPECT_EQ(lo, next) << "thread " << me;
      for (i8 b = lo; b < hi; ++b) ++taken[static_cast<std::size_t>(b)];
      next = hi;
    }
    EXPECT_EQ(next, blocks);
    for (i8 b = 0; b < blocks; ++b) EXPECT_EQ(taken[static_cast<std::size_t>(b)], 1) << "block " << b;
  }
}

// Called from inside a parallel region of the caller, the pass gets fewer
// threads than it asks for (a nested region runs on one): every tile is
// still eliminated, to the same bits as on one thread.
TEST(SupernodalAbsorption, ATeamSmallerThanAskedForDoesEveryTile) {
  const Equations q = crossed(11, false, 500, 160, 12000);
  const std::vector<i8> order = testfix::shuffled(q.d, q.n, 5);
  Pass one(q, order, true, 0), nested(q, order, true, 0);
  nested.threads = 4;
  for (const i8 iteration : {1, 2}) {
    one.absorb(iteration, q);
#pragma omp parallel num_threads(2)
    {
      if (omp_get_thread_num() == 0) nested.absorb(iteration, q);
    }
  }
  ASSERT_TRUE(one.partition.valid);
  ASSERT_GT(one.partition.tallest, 2 * SUPERNODAL_ROW_TILE);
  expect_identical(one, nested, "inside a region");
}

// Equations whose factor values and supernodal blocks span several huge
// pages: a later pass gives the pages of the work values back between their
// gathering and the writing of the factor rows, and the blocks' pages that
// the writing has passed.  Every cell written afterwards is the walk's, and
// four threads' (runs of their own) are the one thread's bits.
TEST(SupernodalAbsorption, PagesGivenBackMidPassAreWrittenAgain) {
  const Equations q = crossed(21, false, 1300, 450, 45000);
  Pass walk(q, {}, false, 0), super(q, {}, true, 0), four(q, {}, true, 0);
  four.threads = 4;
  for (const i8 iteration : {1, 2, 3}) {
    walk.absorb(iteration, q);
    super.absorb(iteration, q);
    four.absorb(iteration, q);
    const std::string what = "pass " + std::to_string(iteration);
    expect_same(walk, super, what);
    expect_identical(super, four, what + ", four threads");
  }
  ASSERT_TRUE(super.partition.valid);
  const std::size_t pages = 3 * HUGE_PAGE_BYTES;
  EXPECT_GE(static_cast<std::size_t>(super.factor.LX) * sizeof(wp), pages);
  EXPECT_GE(static_cast<std::size_t>(super.partition.values.back()) * sizeof(wp), pages);
  expect_dense_figures(super);
}

// Storage for the blocks refused: the pass is the walk's, with no message.
TEST(SupernodalAbsorption, RefusedBlockStorageLeavesThePassToTheWalk) {
  const Equations q = crossed(8, false, 300, 90, 6000);
  const std::vector<i8> order = testfix::shuffled(q.d, q.n, 3);
  Pass walk(q, order, false, 0), super(q, order, true, 0);
  for (const i8 iteration : {1, 2}) {
    walk.absorb(iteration, q);
    super.absorb(iteration, q);
  }
  ASSERT_TRUE(super.partition.valid);
  const std::size_t blocks = static_cast<std::size_t>(super.partition.values.back()) * sizeof(wp);
  walk.absorb(3, q);
  super.refuse_above = blocks - 1;
  super.absorb(3, q);
  EXPECT_EQ(super.eh.n_messages, 0);
  expect_same(walk, super, "blocks refused");
  expect_dense_figures(super);
}

}  // namespace
}  // namespace miv
