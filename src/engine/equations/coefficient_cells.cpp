// Sparse coefficient cells; XFA zero-psi rewriting: W7KLLD, W7KXXF, LL_FIND_COLUMN

#include "engine/equations/coefficient_cells.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/text/value_to_text.hpp"
#include "core/containers/linked_rows.hpp"

namespace miv {

void W7KLLD(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& list, i8 p, i8 column, wp value) {
  const i8 n = list.LX + 1;
  // Links are cell numbers, so p and the chains keep their meaning when the storage grows. A full
  // list of 100 cells gives n = 101 and asks for 202.
  if (list.LX >= list.SIZE) {
    // Room for max(n, 10) cells beyond the n in use.
    list.SPMT_RESERVE(eh, std::max<i8>(n, 10) + n, {.more = false});
    if (eh.terminate) {
      EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KLLD", .etype = ETYPE_CONTINUATION});
      return;
    }
  }
  list.LX = n;
  list.IX(2, p) = n;
  list.IX(1, n) = column;
  list.IX(2, n) = 0;
  list.X(n) = value;
}

// The row searched is that of equation `column` itself, so the cell sought is normally its
// diagonal, at the end of the chain. The cell returned may lie in a higher column.
i8 LL_FIND_COLUMN(i8 column, const SPARSE_MTX_LLIST& list, i8 offset) {
  const i8 h = column - offset;
  if (list.IX(2, h) < 0) return 0;
  if (list.IX(1, h) >= column) return h;
  for (i8 c = list.IX(2, h); c >= 1; c = list.IX(2, c)) {
    if (list.IX(1, c) >= column) return c;
  }
  return 0;
}

namespace {

// The work of one rewriting: adds through W7KLLI into rows of equations.
struct Rewrite {
  ERROR_HANDLER& eh;
  SPARSE_MTX_LLIST& list;
  i8 ndense;
  const wp* params;
  i8 t;

  // Valid only for e > ndense, since dense equations have no row here.
  i8 head(i8 e) const { return e - ndense; }
  wp psi(i8 i) const { return params[i - 1]; }
  // The loadings follow the t specific variances, factor by factor: with t = 3, loading (2, 1) is
  // params[4].
  wp lambda(i8 i, i8 f) const { return params[f * t + i - 1]; }
  // The range test comes first, so a factor position (i > t) is never read as a specific variance.
  bool zero_site(i8 i) const { return i >= 1 && i <= t && psi(i) == 0.0; }
  // Adds v at `column` of the row of equation e, from its head.
  bool add(i8 e, i8 column, wp v) {
    i8 cursor = head(e);
    return add_from(cursor, column, v);
  }
  // The cursor is passed on by reference, so a run of additions in ascending columns can continue
  // from where the last one ended instead of from the head.
  bool add_from(i8& cursor, i8 column, wp v) {
    W7KLLI(eh, list, cursor, column, v);
    return !eh.terminate;
  }
};

}  // namespace

void W7KXXF(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& list, i8 ndense, i8 neq, i8 e0, const wp* params, i8 nest,
            i8 k, i8 D1, i8 D2, i8 t, i4& flag) {
  MIV_ROUTINE(eh, "W7KXXF");
  const i8 last_eq = e0 + D1 * D2;
  // Runs even when no specific variance is zero. With e0 = 10 and D1 D2 = 12 it covers equations
  // 11 to 22, less those in the dense part.
  for (i8 e = std::max(e0 + 1, ndense + 1); e <= last_eq; ++e) {
    const i8 h = e - ndense;
    if (list.IX(2, h) != -1) continue;
    W7KLLD(eh, list, h, e, 0.0);
    if (eh.terminate) return;
  }
  bool any_zero = false;
  for (i8 i = 1; i <= t; ++i) any_zero = any_zero || params[i - 1] == 0.0;
  if (!any_zero) return;
  flag = -1;
  if (nest != 1 && nest != 2) {
    EHT_ADD_MESSAGE(eh, {.message = "unexpected value for nest", .etype = ETYPE_INTERNAL});
    return;
  }
  // One dense equation is enough to refuse the term; past this test head() is valid for all of its
  // equations.
  if (e0 + 1 <= ndense) {
    // Rows of the dense part are not held here: they could not be rewritten
    // and the term would keep couplings that belong to its factors.
    EHT_ADD_MESSAGE(eh, {.message = "the equations " + INTEGER_I8B_TO_STRING(e0 + 1) + " to " +
                                    INTEGER_I8B_TO_STRING(last_eq) +
                                    " of a term with an xfa structure whose specific variances include zero "
                                    "lie partly in the dense part of the equations",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return;
  }
  const i8 ncursors = nest == 1 ? k : 2 * k;
  std::vector<i8> cursors;
  if (!try_allocate_elements(cursors, ncursors)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = ncursors});
    return;
  }
  auto c = [&cursors](i8 f) -> i8& { return cursors[static_cast<std::size_t>(f - 1)]; };
  auto c2 = [&cursors, k](i8 f) -> i8& { return cursors[static_cast<std::size_t>(k + f - 1)]; };
  Rewrite w{eh, list, ndense, params, t};
  // Cells are looked up by number at each use, because an addition may grow the list and move its
  // storage.
  auto col = [&list](i8 p) { return list.IX(1, p); };
  auto val = [&list](i8 p) { return list.X(p); };
  auto next = [&list](i8 p) { return list.IX(2, p); };

  if (nest == 1) {
    const i8 n = D2;
    // Sites vary slowest, with n levels each, and the factor equations follow from F0 + 1. With e0
    // = 10, t = 3 and n = 4, F0 is 22, and equation 17 is site 2, level 3.
    const i8 F0 = e0 + t * n;
    auto factor_eq = [&](i8 f, i8 b) { return F0 + (f - 1) * n + b; };
    // The zero site and level of a site equation x, or site 0.
    auto site_of = [&](i8 x, i8& level) -> i8 {
      if (x <= e0 || x > F0) return 0;
      const i8 s = (x - e0 + n - 1) / n;
      level = x - e0 - (s - 1) * n;
      return w.zero_site(s) ? s : 0;
    };
    bool earlier_zero = false;
    for (i8 u = 1; u <= t; ++u) {
      if (w.zero_site(u)) {
        for (i8 b = 1; b <= n; ++b) {
          const i8 R = e0 + (u - 1) * n + b;
          for (i8 f = 1; f <= k; ++f) c(f) = w.head(factor_eq(f, b));
          // The walk starts at the head cell, so the right-hand side goes through the same
          // additions as the coefficients.
          for (i8 p = w.head(R); p >= 1; p = next(p)) {
            const i8 x = col(p);
            const wp v = val(p);
            const bool last = next(p) <= 0;
            i8 b2 = 0;
            const i8 u2 = site_of(x, b2);
            for (i8 f = 1; f <= k; ++f) {
              // A coupling of two eliminated effects goes to the factor rows of both. On the
              // diagonal the two additions would meet in the same cell and count it twice, hence
              // the test on last.
              if (u2 && !last && !w.add(factor_eq(f, b2), R, v * w.lambda(u2, f))) return;
              if (!w.add_from(c(f), x, v * w.lambda(u, f))) return;
            }
          }
          list.IX(1, w.head(R)) = 0;
        }
        earlier_zero = true;
      } else if (earlier_zero) {
        // A row holds only columns up to its diagonal, so a kept site can meet eliminated ones
        // here only if they came earlier. Couplings to later ones are moved from the later rows.
        for (i8 b = 1; b <= n; ++b) {
          const i8 R = e0 + (u - 1) * n + b;
          for (i8 p = w.head(R); p >= 1; p = next(p)) {
            i8 b1 = 0;
            const i8 u1 = site_of(col(p), b1);
            if (!u1) continue;
            const wp v = val(p);
            for (i8 f = 1; f <= k; ++f)
              if (!w.add(factor_eq(f, b1), R, v * w.lambda(u1, f))) return;
          }
        }
      }
    }
    // The steps above left columns of eliminated sites in the factor rows; this pass replaces
    // them, there and in all later rows. A diagonal of 4 with loading 0.5 first puts 2 in the
    // factor row, then adds 1 to the factor diagonal.
    for (i8 E = std::max(F0 + 1, ndense + 1); E <= neq; ++E) {
      if (list.IX(2, w.head(E)) == -1) continue;
      i8 previous_level = 0;
      bool first = true;
      for (i8 p = w.head(E); p >= 1; p = next(p)) {
        const i8 x = col(p);
        if (x <= e0) continue;
        if (x > F0) break;
        i8 b3 = 0;
        const i8 u3 = site_of(x, b3);
        if (!u3) continue;
        // Within one site the levels ascend, and so do the target columns. When the level does not
        // rise a new site has begun and its targets lie further back, so the cursors restart at p.
        if (first || b3 <= previous_level) {
          for (i8 f = 1; f <= k; ++f) c(f) = p;
        }
        first = false;
        previous_level = b3;
        const wp v = val(p);
        for (i8 f = 1; f <= k; ++f) {
          const i8 target = factor_eq(f, b3);
          // Targets beyond E would lie above the diagonal and are dropped, as the row stores only
          // the lower triangle.
          if (target <= E && !w.add_from(c(f), target, v * w.lambda(u3, f))) return;
        }
      }
    }
    return;
  }

  // Nest 2: blocks of d = t + k equations, the sites first.
  const i8 n = D1;
  const i8 d = D2;
  // The zero site of equation x of the term (block and level), or 0.
  auto site_of = [&](i8 x, i8& block) -> i8 {
    if (x <= e0 || x > e0 + n * d) return 0;
    // With e0 = 10 and d = 5, equation 17 gives block (7 + 4) / 5 = 2 and position 7 - 5 = 2.
    block = (x - e0 + d - 1) / d;
    const i8 a = x - e0 - (block - 1) * d;
    return w.zero_site(a) ? a : 0;
  };
  for (i8 b = 1; b <= n; ++b) {
    const i8 S = e0 + (b - 1) * d;
    for (i8 a = 1; a <= t; ++a) {
      const i8 R = S + a;
      const bool zero_a = w.zero_site(a);
      for (i8 f = 1; f <= k; ++f) c(f) = w.head(S + t + f);
      for (i8 p = w.head(R); p >= 1; p = next(p)) {
        const i8 x = col(p);
        const wp v = val(p);
        if (x <= S) {
          i8 b1 = 0;
          const i8 a1 = x > e0 ? site_of(x, b1) : 0;
          if (a1) {
            // The additions stay in row R, at factor columns of the earlier block that lie beyond
            // p but not beyond S. The same walk therefore meets them later and, if site a is
            // eliminated too, carries them to its factor rows.
            i8 cursor = p;
            for (i8 g = 1; g <= k; ++g)
              if (!w.add_from(cursor, e0 + (b1 - 1) * d + t + g, v * w.lambda(a1, g))) return;
          }
          if (zero_a) {
            for (i8 f = 1; f <= k; ++f)
              if (!w.add_from(c(f), x, v * w.lambda(a, f))) return;
          }
          continue;
        }
        if (!zero_a) {
          // Every addition lands in column R: each starts from c(f) itself,
          // since a cursor left behind an insertion of R would insert R a
          // second time.
          for (i8 q = p; q >= 1; q = next(q)) {
            const i8 a2 = col(q) - S;
            if (!w.zero_site(a2)) continue;
            const wp vq = val(q);
            for (i8 f = 1; f <= k; ++f) {
              i8 cursor = c(f);
              if (!w.add_from(cursor, R, vq * w.lambda(a2, f))) return;
            }
          }
          // The inner loop has already covered the rest of the row.
          break;
        }
        const i8 a2 = x - S;
        // The second addition goes to column R, beyond the columns still to come, so it has its
        // own cursor and c(f) is not carried past them.
        for (i8 f = 1; f <= k; ++f) c2(f) = c(f);
        for (i8 f = 1; f <= k; ++f) {
          if (!w.add_from(c(f), x, v * w.lambda(a, f))) return;
          if (w.zero_site(a2) && a2 < a && !w.add_from(c2(f), R, v * w.lambda(a2, f))) return;
        }
      }
      // Set only after the walk, once the factor rows hold the couplings of this row.
      if (zero_a) list.IX(1, w.head(R)) = 0;
    }
    // Must follow the loop over the sites, which puts columns of eliminated sites into these rows.
    // The limit g <= f keeps the additions at or below the diagonal.
    for (i8 f = 1; f <= k; ++f) {
      const i8 R = S + t + f;
      for (i8 p = w.head(R); p >= 1; p = next(p)) {
        const i8 x = col(p);
        if (x <= S || !w.zero_site(x - S)) continue;
        const wp v = val(p);
        i8 cursor = p;
        for (i8 g = 1; g <= f; ++g)
          if (!w.add_from(cursor, S + t + g, v * w.lambda(x - S, g))) return;
      }
    }
  }
  // Rows after the term have all its columns below their diagonal, so every factor takes its
  // share: a cell of 6 with loadings 0.5 and 2 adds 3 and 12.
  for (i8 E = std::max(e0 + n * d + 1, ndense + 1); E <= neq; ++E) {
    for (i8 p = w.head(E); p >= 1; p = next(p)) {
      const i8 x = col(p);
      if (x <= e0) continue;
      if (x > e0 + n * d) break;
      i8 b1 = 0;
      const i8 a1 = site_of(x, b1);
      if (!a1) continue;
      const wp v = val(p);
      i8 cursor = p;
      for (i8 g = 1; g <= k; ++g)
        if (!w.add_from(cursor, e0 + (b1 - 1) * d + t + g, v * w.lambda(a1, g))) return;
    }
  }
}

}  // namespace miv
