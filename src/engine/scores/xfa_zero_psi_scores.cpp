// Scores of an XFA component with zero specific variances: W7KSCX, CLEAR_ZERO_WEIGHT_ENTRIES

#include "engine/scores/xfa_zero_psi_scores.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace miv {

namespace {

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// Element (r, c) of the inverse coefficient matrix, from the dense block or
// from whichever sparse row holds it (columns fall from the diagonal on); 0
// when not stored.
wp element(i8 r, i8 c, const SPARSE_MTX_LLIST& cells, const fvector<i8>& pointers, const fvector<wp>& dense,
           i8 ndense) {
  if (c > r) std::swap(r, c);
  if (r <= ndense) return dense(PACKED_LOWER_POSITION(r, c));
  for (i8 k = pointers(r - 1) + 1; k <= pointers(r); ++k) {
    const i8 col = cells.IX(1, k);
    if (col == c) return cells.X(k);
    if (col < c) break;
  }
  return 0.0;
}

// Calls f(column, value) for every stored element of row r (c <= r).
template <class F>
void for_each_cell(i8 r, const INVERSE_BLOCKS& inv, F&& f) {
  if (r <= inv.NDENSE) {
    for (i8 c = 1; c <= r; ++c) f(c, inv.dense(PACKED_LOWER_POSITION(r, c)));
    return;
  }
  for (i8 k = inv.pointers(r - 1) + 1; k <= inv.pointers(r); ++k) f(inv.sparse.IX(1, k), inv.sparse.X(k));
}

bool any_zero_psi(const XFA_ZERO_PSI_TERM& t) {
  for (i8 i = 1; i <= t.p; ++i)
    if (t.zero_psi(i)) return true;
  return false;
}

// The trait (1 ... p, else 0) and whether e is a factor equation, for an
// equation e of the term.
struct Role {
  i8 trait = 0;
  bool factor = false;
};
Role role_of(const XFA_ZERO_PSI_TERM& t, i8 e) {
  const i8 first = t.w + 2, n = t.order * t.q;
  if (e < first || e >= first + n) return {};
  const i8 k = e - first;  // 0-based position within the term
  const i8 d = t.position == 1 ? k / t.q + 1 : k % t.order + 1;
  return d <= t.p ? Role{d, false} : Role{0, true};
}

}  // namespace

void W7KSCX(ERROR_HANDLER& eh, const XFA_ZERO_PSI_TERM& term, std::span<wp> S, const INVERSE_BLOCKS& inverse,
            std::span<const i8> markers) {
  MIV_ROUTINE(eh, "W7KSCX");
  const i8 p = term.p, k = term.order - term.p;
  if (!any_zero_psi(term)) return;
  for (i8 t = 1; t <= p; ++t)
    if (term.zero_psi(t))
      for (i8 m = 1; m <= k; ++m) S[z(PACKED_LOWER_POSITION(p + m, t) - 1)] = 0.0;
  if (term.position != 1 && term.position != 2) {
    EHT_ADD_MESSAGE(eh, {.message = "XFA structures can only be used cross I for now", .etype = ETYPE_ERROR,
                         .terminate = true, .iv = 3015});
    return;
  }
  if (k < 1) return;
  const i8 neq = term.neq;
  const auto zero_psi_equation = [&](i8 e) {
    const Role r = role_of(term, e);
    return r.trait > 0 && term.zero_psi(r.trait);
  };
  const auto active = [&](i8 x) {
    if (zero_psi_equation(x)) return false;
    const Role r = role_of(term, x);
    if (term.position == 1 && (r.trait > 0 || r.factor)) return true;
    return x >= 1 && z(x) <= markers.size() && markers[z(x - 1)] != 0;
  };
  // One walk over the rows from the term's first equation collects, for
  // every zero-psi trait equation and every factor equation of the term,
  // its stored elements in all columns (those below from its own row, those
  // above from the later rows).
  std::vector<i8> slot(z(neq + 1), -1);
  std::vector<std::vector<std::pair<i8, wp>>> rows;
  for (i8 j = 1; j <= term.q; ++j)
    for (i8 d = 1; d <= term.order; ++d)
      if (d > p || term.zero_psi(d)) {
        const i8 e = term.E(d, j);
        if (e <= neq) {
          slot[z(e)] = static_cast<i8>(rows.size());
          rows.emplace_back();
        }
      }
  for (i8 r = term.w + 2; r <= neq; ++r)
    for_each_cell(r, inverse, [&](i8 c, wp v) {
      if (slot[z(r)] >= 0) rows[z(slot[z(r)])].emplace_back(c, v);
      if (c != r && c >= 1 && slot[z(c)] >= 0) rows[z(slot[z(c)])].emplace_back(r, v);
    });
  std::vector<wp> scratch(z(neq + 1), 0.0);
  for (i8 j = 1; j <= term.q; ++j)
    for (i8 m = 1; m <= k; ++m) {
      const i8 f = term.E(p + m, j);
      if (f > neq) continue;
      const auto& fr = rows[z(slot[z(f)])];
      for (const auto& [x, v] : fr) scratch[z(x)] = v;
      for (i8 t = 1; t <= p; ++t) {
        if (!term.zero_psi(t)) continue;
        const i8 s = term.E(t, j);
        if (s > neq) continue;
        wp sum = 0.0;
        for (const auto& [x, v] : rows[z(slot[z(s)])])
          if (x != s && active(x)) sum += v * scratch[z(x)];
        S[z(PACKED_LOWER_POSITION(p + m, t) - 1)] -= sum;
      }
      for (const auto& [x, v] : fr) scratch[z(x)] = 0.0;
    }
}

void CLEAR_ZERO_WEIGHT_ENTRIES(const XFA_ZERO_PSI_TERM& term, SPARSE_MTX_LLIST& cells, const fvector<i8>& pointers,
                               const fvector<wp>& dense, i8 ndense, fvector<wp>& diagonal) {
  if (!any_zero_psi(term)) return;
  const i8 p = term.p, k = term.order - term.p;
  const auto at = [&](i8 r, i8 c) { return element(r, c, cells, pointers, dense, ndense); };
  const i8 first = term.w + 2;
  for (i8 row = term.neq; row >= first && row > ndense; --row) {
    const i8 lo = pointers(row - 1) + 1, hi = pointers(row);
    if (hi - lo + 1 < 3) continue;
    const Role me = role_of(term, row);
    const bool rebuilt = me.trait > 0 && term.zero_psi(me.trait);
    // The level of the row when it is a zero-psi trait equation.
    const i8 level = rebuilt ? (term.position == 1 ? (row - first) % term.q + 1 : (row - first) / term.order + 1) : 0;
    for (i8 c = lo; c <= hi; ++c) {
      const i8 col = cells.IX(1, c);
      if (rebuilt) {
        wp v = 0.0;
        for (i8 m = 1; m <= k; ++m) v += term.loading(me.trait, m) * at(term.E(p + m, level), col);
        cells.X(c) = v;
        if (col == row) diagonal(row) = v;
        continue;
      }
      const Role r = role_of(term, col);
      if (r.trait == 0 || !term.zero_psi(r.trait)) continue;
      const i8 j = term.position == 1 ? (col - first) % term.q + 1 : (col - first) / term.order + 1;
      wp v = 0.0;
      for (i8 m = 1; m <= k; ++m) v += term.loading(r.trait, m) * at(row, term.E(p + m, j));
      cells.X(c) = v;
    }
  }
}

}  // namespace miv
