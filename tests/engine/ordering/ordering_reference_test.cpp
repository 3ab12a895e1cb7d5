// The elimination order of W7KEORB on a table of coefficient matrices, held
// position by position against stored orders (data/engine/ordering_reference.txt,
// one line per case: its name, then the equation at positions 1 ... NEQ).
// The matrices come from a fixed integer generator, so that they are the
// same on every platform: a crossed random model with uneven level
// frequencies, an animal model of a pedigree with a herd-year factor, five
// product terms with factor-analytic structures (supervariables from the
// term layout), near-dense equations, zero diagonals and zero right-hand
// sides beside indistinguishable twins, and a designated two-factor block
// under every block variant.  On the same table, with the stored orders, the
// symbolic absorption is held cell for cell against the routine it replaced
// (symbolic_absorption_reference.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/ordering/equation_ordering.hpp"
#include "engine/absorption/symbolic_absorption.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "../absorption/symbolic_absorption_reference.hpp"

#ifndef MIVERN_TEST_DATA_DIR
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

// splitmix64: the same numbers everywhere.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 ... n - 1
  i8 below(i8 n) { return static_cast<i8>(next() % static_cast<std::uint64_t>(n)); }
  // 0 ... n - 1 with uneven frequencies: floor(n u^2), u in [0, 1).
  i8 uneven(i8 n) {
    const std::uint64_t u = next() >> 43;  // 21 bits
    return static_cast<i8>((static_cast<std::uint64_t>(n) * u * u) >> 42);
  }
  bool chance(int percent) { return below(100) < percent; }
};

// A symmetric coefficient matrix by the lower triangle of its rows.
struct Coefficients {
  i8 NEQ = 0, ND = 0;
  std::vector<std::map<i8, wp>> rows;
  Coefficients(i8 neq, i8 nd) : NEQ(neq), ND(nd), rows(static_cast<std::size_t>(neq + 1)) {}
  void add(i8 i, i8 j, wp v) {
    if (i < j) std::swap(i, j);
    rows[static_cast<std::size_t>(i)][j] += v;
  }
  // A record: the response y in column 1 and unit coefficients on the items.
  void record(const std::vector<i8>& items, wp y) {
    add(1, 1, y * y);
    for (std::size_t i = 0; i < items.size(); ++i) {
      add(items[i], 1, y);
      for (std::size_t j = 0; j <= i; ++j) add(items[i], items[j], 1.0);
    }
  }
  // The sparse rows as the equation builders leave them: row r from cell r,
  // columns ascending, the diagonal last; a row without cells is empty.  The
  // further cells are numbered in a scattered order, as rows that grow one
  // record at a time leave them.
  SPARSE_MTX_LLIST linked(std::uint64_t seed) const {
    SPARSE_MTX_LLIST a;
    ERROR_HANDLER eh;
    const i8 n = NEQ - ND;
    std::vector<std::pair<i8, std::pair<i8, wp>>> further;  // (row, (column, value))
    for (i8 e = ND + 1; e <= NEQ; ++e) {
      const auto& r = rows[static_cast<std::size_t>(e)];
      bool first = true;
      for (const auto& cv : r) {
        if (!first) further.push_back({e, cv});
        first = false;
      }
    }
    Rng rng(seed);
    for (std::size_t k = further.size(); k > 1; --k)
      std::swap(further[k - 1], further[static_cast<std::size_t>(rng.below(static_cast<i8>(k)))]);
    a.SPMT_RESIZE_TO(eh, n + static_cast<i8>(further.size()) + 1);
    std::map<std::pair<i8, i8>, i8> where;
    for (std::size_t k = 0; k < further.size(); ++k)
      where[{further[k].first, further[k].second.first}] = n + 1 + static_cast<i8>(k);
    a.LX = n + static_cast<i8>(further.size());
    for (i8 e = ND + 1; e <= NEQ; ++e) {
      const i8 r = e - ND;
      const auto& row = rows[static_cast<std::size_t>(e)];
      if (row.empty()) {
        a.IX(1, r) = 0;
        a.IX(2, r) = 0;
        a.X(r) = 0.0;
        continue;
      }
      i8 prev = 0;
      for (const auto& [c, v] : row) {
        const i8 cell = prev == 0 ? r : where.at({e, c});
        if (prev != 0) a.IX(2, prev) = cell;
        a.IX(1, cell) = c;
        a.IX(2, cell) = 0;
        a.X(cell) = v;
        prev = cell;
      }
    }
    return a;
  }
};

struct Case {
  std::string name;
  Coefficients c;
  i8 ISORT = 3;
  std::vector<i8> leading;
  std::array<i8, 3> designated{0, 0, 0};
  std::vector<i8> RLEVEL, TYFACT;
  i8 struc_columns = 1;
  std::vector<std::array<i8, 3>> struc;  // (column, row, value)
  bool sparse_known = false;              // a term refers to known matrix 2, held in sparse storage
};

// y = mean + fixed f + random a + random b, uneven level frequencies.
Coefficients crossed(i8 nrec, i8 nf, i8 na, i8 nb, std::uint64_t seed) {
  Coefficients c(1 + nf + na + nb, 1 + nf);
  Rng rng(seed);
  for (i8 r = 0; r < nrec; ++r) {
    const wp y = static_cast<wp>(rng.below(1000)) / 100.0;
    c.record({2 + rng.uneven(nf), c.ND + 1 + rng.uneven(na), c.ND + na + 1 + rng.uneven(nb)}, y);
  }
  for (i8 e = c.ND + 1; e <= c.NEQ; ++e) c.add(e, e, 2.0);
  return c;
}

// y = mean + herd-year + animal, A^-1 by Henderson's rules without
// inbreeding, parents from earlier generations (10 % unknown), records on
// 60 % of the animals.
Coefficients animal(i8 nanimals, i8 ngen, i8 nhy, std::uint64_t seed) {
  Coefficients c(2 + nhy + nanimals, 2);
  Rng rng(seed);
  const i8 per = nanimals / ngen, a0 = c.ND + nhy;
  for (i8 k = 1; k <= nanimals; ++k) {
    const i8 g = (k - 1) / per;
    i8 s = 0, d = 0;
    if (g > 0) {
      if (!rng.chance(10)) s = 1 + rng.below(g * per);
      if (!rng.chance(10)) d = 1 + rng.below(g * per);
      if (s == d) d = 0;
    }
    const i8 e = a0 + k;
    if (s != 0 && d != 0) {
      c.add(e, e, 4.0);
      c.add(e, a0 + s, -2.0);
      c.add(e, a0 + d, -2.0);
      c.add(a0 + s, a0 + s, 1.0);
      c.add(a0 + d, a0 + d, 1.0);
      c.add(a0 + s, a0 + d, 1.0);
    } else if (s != 0 || d != 0) {
      const i8 p = a0 + (s != 0 ? s : d);
      c.add(e, e, 8.0 / 3.0);
      c.add(e, p, -4.0 / 3.0);
      c.add(p, p, 2.0 / 3.0);
    } else {
      c.add(e, e, 2.0);
    }
    if (rng.chance(60)) c.record({2, c.ND + 1 + rng.below(nhy), e}, static_cast<wp>(rng.below(1000)) / 100.0);
  }
  return c;
}

// Five product terms of a factor-analytic structure (A levels, the last t
// of them factors) and an identity (B levels), the factor-analytic one first
// in terms 1, 3 and 5 and last in 2 and 4, beside a random factor of 60
// levels.  Within one level of the identity every level of the other
// structure couples (the inverse of the factor-analytic matrix); records hit
// a site level of every term and the random factor.
Case product_terms() {
  struct Term {
    i8 A, B, t;
    bool xfa_first;
  };
  const std::vector<Term> terms = {{6, 30, 2, true}, {5, 24, 2, false}, {7, 12, 3, true}, {4, 18, 1, false},
                                   {5, 10, 2, true}};
  i8 neq = 2;
  for (const Term& t : terms) neq += t.A * t.B;
  const i8 nr = 60;
  neq += nr;
  Case k{.name = "product_terms", .c = Coefficients(neq, 2)};
  Coefficients& c = k.c;
  k.TYFACT.push_back(0);  // the mean, equation 2
  k.RLEVEL.push_back(1);
  Rng rng(505);
  std::vector<i8> start;
  i8 s = 2;
  k.struc_columns = 2 * static_cast<i8>(terms.size()) + 1;
  for (std::size_t j = 0; j < terms.size(); ++j) {
    const Term& t = terms[j];
    start.push_back(s);
    const i8 first = 2 * static_cast<i8>(j) + 1;
    // Leading structure: levels A (XFA first) or B; trailing the other.
    const i8 lead = t.xfa_first ? t.A : t.B, trail = t.xfa_first ? t.B : t.A;
    k.struc.push_back({first, 1, lead});
    k.struc.push_back({first + 1, 1, trail});
    k.struc.push_back({first, 3, t.xfa_first ? 15 : 0});
    k.struc.push_back({first + 1, 3, t.xfa_first ? 0 : 15});
    k.struc.push_back({t.xfa_first ? first : first + 1, 6, t.t});
    k.TYFACT.push_back(20000 + first);
    k.RLEVEL.push_back(t.A * t.B);
    // Equation of (leading level a, trailing level b).
    const auto eq = [&](i8 a, i8 b) { return s + (a - 1) * trail + b; };
    for (i8 u = 1; u <= t.B; ++u) {
      std::vector<i8> line;
      for (i8 v = 1; v <= t.A; ++v) line.push_back(t.xfa_first ? eq(v, u) : eq(u, v));
      for (std::size_t x = 0; x < line.size(); ++x)
        for (std::size_t y = 0; y <= x; ++y) c.add(line[x], line[y], x == y ? 3.0 : 0.5);
    }
    s += t.A * t.B;
  }
  k.TYFACT.push_back(10000 + k.struc_columns);
  k.RLEVEL.push_back(nr);
  k.struc.push_back({k.struc_columns, 1, nr});
  const i8 r0 = s;
  for (i8 rec = 0; rec < 900; ++rec) {
    std::vector<i8> items{2};
    for (std::size_t j = 0; j < terms.size(); ++j) {
      const Term& t = terms[j];
      const i8 site = 1 + rng.below(t.A - t.t), level = 1 + rng.below(t.B);
      const i8 trail = t.xfa_first ? t.B : t.A;
      items.push_back(t.xfa_first ? start[j] + (site - 1) * trail + level : start[j] + (level - 1) * trail + site);
    }
    items.push_back(r0 + 1 + rng.uneven(nr));
    std::sort(items.begin(), items.end());
    c.record(items, static_cast<wp>(rng.below(1000)) / 100.0);
  }
  for (i8 e = r0 + 1; e <= neq; ++e) c.add(e, e, 1.0);
  return k;
}

// A sparse random pattern of 500 equations (a chain and random couplings)
// with three equations coupled to 95 % of all, two to 60 % and one to 30 %.
Coefficients near_dense() {
  const i8 n = 500;
  Coefficients c(n, 2);
  Rng rng(77);
  for (i8 e = 3; e <= n; ++e) {
    c.add(e, 1, 1.0);
    c.add(e, e, 5.0);
    if (e > 3) c.add(e, e - 1, -1.0);
  }
  for (int k = 0; k < 900; ++k) {
    const i8 x = 3 + rng.below(n - 2), y = 3 + rng.below(n - 2);
    if (x != y) c.add(x, y, 0.5);
  }
  const std::vector<std::pair<i8, int>> hubs = {{40, 95}, {41, 95}, {250, 95}, {300, 60}, {301, 60}, {499, 30}};
  for (const auto& [h, percent] : hubs)
    for (i8 e = 3; e <= n; ++e)
      if (e != h && rng.chance(percent)) c.add(h, e, 0.1);
  return c;
}

// Groups of indistinguishable equations with a right-hand side of exactly
// 0: pairs coupled only with each other, small groups coupled besides with
// one level of a random factor (taken before any pass), and larger ones coupled with two levels,
// the dense mean and the first member of the group before.  Families of
// siblings coupled with their two parents alone (the same neighbours, not
// coupled with each other).  Lagrangian-like equations with a diagonal of
// exactly 0 coupled with two others.
Coefficients zero_values() {
  const i8 pairs = 20, small = 40, large = 60, families = 30, nr = 40, lag = 30;
  i8 neq = 2 + nr + 2 * pairs;
  const auto size = [](i8 g) { return 2 + g % 2; };
  for (i8 g = 0; g < small + large; ++g) neq += size(g);
  for (i8 f = 0; f < families; ++f) neq += 2 + 3 + f % 3;
  neq += lag;
  Coefficients c(neq, 2);
  Rng rng(909);
  // The random factor first, so that parents and levels precede the groups.
  const i8 r0 = 2;
  for (i8 r = r0 + 1; r <= r0 + nr; ++r) {
    c.add(r, 1, 1.0);
    c.add(r, r, 2.0);
  }
  i8 e = r0 + nr;
  for (i8 k = 0; k < pairs; ++k) {
    const i8 u = ++e, v = ++e;
    c.add(u, 1, 0.0);
    c.add(v, 1, 0.0);
    c.add(u, u, 2.0);
    c.add(v, u, 1.0);
    c.add(v, v, 2.0);
  }
  std::vector<i8> previous;
  for (i8 g = 0; g < small + large; ++g) {
    std::vector<i8> m;
    for (i8 k = 0; k < size(g); ++k) m.push_back(++e);
    const i8 other = r0 + 1 + rng.below(nr), other2 = r0 + 1 + rng.below(nr);
    const bool zero_rhs = g < small || g % 3 == 0;
    for (std::size_t x = 0; x < m.size(); ++x) {
      c.add(m[x], 1, zero_rhs ? 0.0 : 1.0 + static_cast<wp>(x));
      c.add(m[x], other, 1.0);
      if (g >= small) {
        c.add(m[x], 2, 1.0);
        c.add(m[x], other2, 1.0);
        if (!previous.empty()) c.add(m[x], previous[0], 0.25);
      }
      for (std::size_t y = 0; y <= x; ++y) c.add(m[x], m[y], x == y ? 4.0 : 1.0);
    }
    previous = m;
  }
  for (i8 f = 0; f < families; ++f) {
    const i8 sire = ++e, dam = ++e;
    c.add(sire, 1, 1.0);
    c.add(dam, 1, 1.0);
    c.add(sire, sire, 2.0);
    c.add(dam, dam, 2.0);
    c.add(dam, sire, 1.0);
    c.add(sire, r0 + 1 + rng.below(nr), 1.0);
    for (i8 k = 0; k < 3 + f % 3; ++k) {
      const i8 s = ++e;
      c.add(s, 1, 1.0);
      c.add(s, sire, -1.0);
      c.add(s, dam, -1.0);
      c.add(s, s, 2.0);
    }
  }
  for (i8 l = 1; l <= lag; ++l) {
    const i8 q = ++e;
    c.add(q, 1, 0.0);
    c.add(q, q, 0.0);
    c.add(q, r0 + nr + 2 * pairs + 1 + rng.below(e - r0 - nr - 2 * pairs - 1), 1.0);
    c.add(q, r0 + 1 + rng.below(nr), 1.0);
  }
  return c;
}

// The 9-point neighbourhood of a rows x columns field (a spatial model of
// plots), every plot with a record.
Coefficients field(i8 rows, i8 columns) {
  Coefficients c(2 + rows * columns, 2);
  const auto plot = [&](i8 r, i8 k) { return 2 + (r - 1) * columns + k; };
  for (i8 r = 1; r <= rows; ++r)
    for (i8 k = 1; k <= columns; ++k) {
      const i8 p = plot(r, k);
      c.record({2, p}, static_cast<wp>((r * 7 + k * 3) % 10));
      for (i8 dr = -1; dr <= 0; ++dr)
        for (i8 dk = -1; dk <= 1; ++dk) {
          if (dr == 0 && dk >= 0) continue;
          if (r + dr < 1 || k + dk < 1 || k + dk > columns) continue;
          c.add(p, plot(r + dr, k + dk), -0.1);
        }
    }
  return c;
}

// A random pattern: every equation coupled with the response and the dense
// mean, and `couplings` random pairs.
Coefficients random_pattern(i8 n, i8 couplings, std::uint64_t seed) {
  Coefficients c(n, 2);
  Rng rng(seed);
  for (i8 e = 3; e <= n; ++e) {
    c.add(e, 1, 1.0);
    c.add(e, 2, 1.0);
    c.add(e, e, 3.0);
  }
  for (i8 k = 0; k < couplings; ++k) {
    const i8 x = 3 + rng.below(n - 2), y = 3 + rng.below(n - 2);
    if (x != y) c.add(x, y, 0.5);
  }
  return c;
}

// Mean, main effects of E = 15 and F = 6 levels and their 90 interaction
// levels (the designated block, starting after the main effects), a random
// factor of 200 levels.
Coefficients two_factor_block() {
  const i8 E = 15, F = 6, nr = 200;
  Coefficients c(2 + E + F + E * F + nr, 2);
  Rng rng(1515);
  const i8 me = 2, mf = me + E, blk = mf + F, r0 = blk + E * F;
  for (i8 rec = 0; rec < 1500; ++rec) {
    const i8 i = 1 + rng.uneven(E), j = 1 + rng.below(F);
    c.record({2, me + i, mf + j, blk + (i - 1) * F + j, r0 + 1 + rng.below(nr)},
             static_cast<wp>(rng.below(1000)) / 100.0);
  }
  for (i8 e = me + 1; e <= c.NEQ; ++e) c.add(e, e, 1.0);
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> t;
  const auto plain = [](std::string name, const Coefficients& c, i8 isort) {
    return Case{.name = std::move(name), .c = c, .ISORT = isort, .RLEVEL = {c.NEQ - 1}, .TYFACT = {0}};
  };
  const Coefficients cr = crossed(3000, 8, 240, 90, 3000);
  for (const i8 isort : {1, 2, 3, 4, 6}) t.push_back(plain("crossed_" + std::to_string(isort), cr, isort));
  Case lead = plain("crossed_leading", cr, 3);
  lead.leading = {100, 20, 300};
  t.push_back(lead);
  const Coefficients an = animal(1500, 6, 50, 1500);
  t.push_back(plain("animal", an, 3));
  Case known = plain("animal_sparse_known", an, 3);
  known.TYFACT = {0, 10001};
  known.RLEVEL = {51, 1500};
  known.struc = {{1, 1, 1500}, {1, 3, -2}};
  known.sparse_known = true;
  t.push_back(known);
  t.push_back(product_terms());
  Case pt1 = product_terms();
  pt1.name = "product_terms_1";
  pt1.ISORT = 1;
  t.push_back(pt1);
  const Coefficients nd = near_dense();
  t.push_back(plain("near_dense_3", nd, 3));
  t.push_back(plain("near_dense_2", nd, 2));
  const Coefficients zv = zero_values();
  for (const i8 isort : {3, 4}) t.push_back(plain("zero_values_" + std::to_string(isort), zv, isort));
  const Coefficients fl = field(36, 30);
  for (const i8 isort : {2, 3}) t.push_back(plain("field_" + std::to_string(isort), fl, isort));
  t.push_back(plain("random_sparse", random_pattern(1200, 2400, 12), 3));
  t.push_back(plain("random_denser", random_pattern(700, 7000, 7), 3));
  const Coefficients blk = two_factor_block();
  for (const i8 digit : {1, 2, 3, 4, 5}) {
    Case b = plain("designated_" + std::to_string(digit), blk, digit);
    b.designated = {2 + 15 + 6, 15, 6};
    t.push_back(b);
  }
  Case wide = plain("designated_4_wide", blk, 4);
  wide.designated = {2 + 15 + 6, 6, 15};
  t.push_back(wide);
  return t;
}

std::vector<i8> order_of(const Case& k, ERROR_HANDLER& eh) {
  const Coefficients& c = k.c;
  const SPARSE_MTX_LLIST a = c.linked(static_cast<std::uint64_t>(c.NEQ));
  fmatrix<i8> order(std::vector<i8>(static_cast<std::size_t>(2 * c.NEQ), 0), 2, c.NEQ);
  const fvector<i8> rlevel(k.RLEVEL), tyfact(k.TYFACT);
  fmatrix<i8> struc(std::vector<i8>(static_cast<std::size_t>(15 * k.struc_columns), 0), 15, k.struc_columns);
  for (const auto& [col, row, v] : k.struc) struc(row, col) = v;
  AINV_MTXS registry;
  if (k.sparse_known) {
    registry.M.resize(2);
    registry.AINV_IDS.assign(2, AMTXS_NO_ENTRY);
    registry.allocated = true;
    registry.MUSED = 2;
    registry.entry(2).storage = storage_sparse;
  }
  W7KEORB(eh, {.rows = a,
               .EQN_ORDER = order,
               .NDENSE = c.ND,
               .NEQ = c.NEQ,
               .RLEVEL = rlevel,
               .NFACT = static_cast<i8>(k.TYFACT.size()),
               .TYFACT = tyfact,
               .STRUC = struc,
               .LEADING_EQNS = k.leading,
               .ISORT = k.ISORT,
               .DESIGNATED_BLOCK = k.designated,
               .registry = registry});
  std::vector<i8> at;
  for (i8 p = 1; p <= c.NEQ; ++p) at.push_back(order(2, p));
  return at;
}

std::map<std::string, std::vector<i8>> stored_orders() {
  std::map<std::string, std::vector<i8>> stored;
  std::ifstream in(std::string(MIVERN_TEST_DATA_DIR) + "/engine/ordering_reference.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::vector<i8> v;
    for (i8 x = 0; words >> x;) v.push_back(x);
    stored[name] = v;
  }
  return stored;
}

TEST(W7KEORB, OrdersOfTheReferenceTable) {
  const auto stored = stored_orders();
  ASSERT_FALSE(stored.empty()) << "no stored orders";
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    ERROR_HANDLER eh;
    const std::vector<i8> got = order_of(k, eh);
    ASSERT_FALSE(eh.terminate) << eh.message(1).message;
    const auto it = stored.find(k.name);
    ASSERT_NE(it, stored.end()) << "no stored order";
    const std::vector<i8>& want = it->second;
    ASSERT_EQ(got.size(), want.size());
    i8 differ = 0;
    for (std::size_t p = 0; p < got.size(); ++p) {
      if (got[p] == want[p]) continue;
      if (++differ <= 5) ADD_FAILURE() << "position " << p + 1 << ": equation " << got[p] << ", stored " << want[p];
    }
    EXPECT_EQ(differ, 0);
  }
}

// The symbolic absorption of every matrix of the table under its stored
// order, with the rows as a pass forms them (every sparse row from its data
// column) and the status words of a pass (the response 0): once as they are,
// once with some rows dropped (marker 0 and status 0), some not carried
// (marker -1) and some equations of status 0 alone.  Every cell, row start,
// tolerance and the rows left in MME_ROWS equal those of the routine before
// the rows were counted first, and the count covers every row.
TEST(SYMABSF, CellForCellAsTheRoutineBeforeTheRowCounts) {
  const auto stored = stored_orders();
  ASSERT_FALSE(stored.empty()) << "no stored orders";
  for (const Case& k : cases()) {
    for (const bool marked : {false, true}) {
      SCOPED_TRACE(k.name + (marked ? " marked" : ""));
      Coefficients c = k.c;
      for (i8 e = c.ND + 1; e <= c.NEQ; ++e) c.add(e, 1, 0.0);
      const std::vector<i8>& at = stored.at(k.name);
      fmatrix<i8> order(std::vector<i8>(static_cast<std::size_t>(2 * c.NEQ), 0), 2, c.NEQ);
      SPARSE_MTX_LLIST rows = c.linked(static_cast<std::uint64_t>(c.NEQ));
      Rng rng(static_cast<std::uint64_t>(c.NEQ) + 7);
      for (i8 e = 1; e <= c.NEQ; ++e) {
        order(2, e) = at[static_cast<std::size_t>(e - 1)];
        order(1, e) = e == 1 ? 0 : 1 + e % 3;
        if (!marked || e <= c.ND) continue;
        if (rng.chance(5)) {
          rows.IX(1, e - c.ND) = 0;
          order(1, e) = 0;
        } else if (rng.chance(3)) {
          rows.IX(1, e - c.ND) = -1;
        } else if (rng.chance(3)) {
          order(1, e) = 0;
        }
      }
      SPARSE_MTX_LLIST rows_before = rows, absorb, absorb_before;
      fvector<i8> starts(std::vector<i8>(static_cast<std::size_t>(c.NEQ + 1), 77)), starts_before = starts;
      fvector<wp> pivots(std::vector<wp>(static_cast<std::size_t>(c.NEQ), -1.0)), pivots_before = pivots;
      ERROR_HANDLER eh, eh_before;
      SYMABSF(eh, rows, absorb, c.ND, c.NEQ, starts, pivots, 1e-8, order);
      reference::SYMABSF(eh_before, rows_before, absorb_before, c.ND, c.NEQ, starts_before, pivots_before, 1e-8,
                         order);
      ASSERT_FALSE(eh.terminate);
      ASSERT_FALSE(eh_before.terminate);
      ASSERT_EQ(absorb.LX, absorb_before.LX);
      i8 differ = 0;
      for (i8 cell = 1; cell <= absorb.LX; ++cell) {
        if (absorb.IX(1, cell) == absorb_before.IX(1, cell) && absorb.IX(2, cell) == absorb_before.IX(2, cell) &&
            absorb.X(cell) == absorb_before.X(cell))
          continue;
        if (++differ <= 5) ADD_FAILURE() << "cell " << cell;
      }
      EXPECT_EQ(differ, 0);
      for (i8 K = 1; K <= c.NEQ + 1; ++K) EXPECT_EQ(starts(K), starts_before(K)) << "row start " << K;
      for (i8 K = 1; K <= c.NEQ; ++K) EXPECT_EQ(pivots(K), pivots_before(K)) << "tolerance " << K;
      ASSERT_EQ(rows.LX, rows_before.LX);
      for (i8 cell = 1; cell <= rows.LX; ++cell) {
        EXPECT_EQ(rows.IX(1, cell), rows_before.IX(1, cell));
        EXPECT_EQ(rows.IX(2, cell), rows_before.IX(2, cell));
        EXPECT_EQ(rows.X(cell), rows_before.X(cell));
      }
      // The counts from the rows as SYMABSF left them.
      std::vector<i8> first(static_cast<std::size_t>(c.NEQ + 2), 0), columns, counts;
      for (i8 K = c.ND + 1; K <= c.NEQ; ++K) {
        first[static_cast<std::size_t>(K)] = static_cast<i8>(columns.size());
        for (i8 cell = rows.IX(2, K - c.ND); cell > 0; cell = rows.IX(2, cell)) columns.push_back(rows.IX(1, cell));
      }
      first[static_cast<std::size_t>(c.NEQ + 1)] = static_cast<i8>(columns.size());
      bool refused = true;
      ASSERT_TRUE(ABSORBED_ROW_COUNTS(rows, first, columns, order, c.ND, c.NEQ, counts, refused));
      EXPECT_FALSE(refused);
      for (i8 K = c.ND + 1; K <= c.NEQ; ++K)
        EXPECT_EQ(counts[static_cast<std::size_t>(K)], starts_before(K + 1) - starts_before(K) - 1) << "row " << K;
    }
  }
}

}  // namespace
}  // namespace miv
