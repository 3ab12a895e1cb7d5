// The reduced-rank extended factor-analytic (XFA) structure: the m variates
// followed by one level per factor, R = [[LL' + Psi, L], [L', I]] with its
// closed-form (generalised) inverse, and the structure's own schedule of
// held, released and rotated loadings.
// Holds W7KVRX.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "model/structures/factor_analytic_structure.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"
#include "numeric/packed/xfa_loading_rotation.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

constexpr i8 CONSTRAINT_HELD = 11;  // a loading held at its value by the schedule
constexpr i8 KIND_XFA_CLASS = 15;
constexpr wp kRevived = static_cast<wp>(2e-5f);         // 1.9999999494757503e-05
constexpr wp kSettled = static_cast<wp>(0.01f);         // 0.009999999776482582
constexpr wp kStill = static_cast<wp>(0.001f);          // 0.0010000000474974513

inline std::size_t pk(i8 i, i8 j) {  // packed (i, j), i >= j, from 1
  return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
}

void not_positive_definite(ERROR_HANDLER& eh, i4 id) {
  EHT_ADD_MESSAGE(eh, {.message = "Variance structure is not positive definite", .etype = ETYPE_ERROR,
                       .terminate = true, .iv = 1015, .id = id});
}

void note(ERROR_HANDLER& eh, const char* text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_NOTE, .terminate = false});
}

// The structure's parameters and the schedule state of the fit.
struct Xfa {
  STRUCTURE_CONTEXT& ctx;
  W7KVSF_ARGS& a;
  i8 m = 0, k = 0, f0 = 0;
  i8 local_schedule[2] = {0, 0};
  i8 local_mode = 0;
  wp local_change = 0.0;
  i8* w = nullptr;   // W1, W2
  i8* w3 = nullptr;
  wp* x = nullptr;
  bool changed = false;

  wp& th(i8 t) { return a.gammas(f0 + t - 1); }
  wp prev(i8 t) {
    const i8 g = f0 + t - 1;
    return a.previous.allocated() && g <= a.previous.size() ? a.previous(g) : th(t);
  }
  i8& code(i8 t) { return a.codes(f0 + t - 1); }
  i8& type(i8 t) { return a.types(f0 + t - 1); }
  i8 counter(i8 t) {
    const i8 g = f0 + t - 1;
    return a.xfa_boundary_counters != nullptr && g <= a.xfa_boundary_counters->size() ? (*a.xfa_boundary_counters)(g)
                                                                                         : 0;
  }
  void set_counter(i8 t, i8 value) {
    const i8 g = f0 + t - 1;
    if (a.xfa_boundary_counters != nullptr && g <= a.xfa_boundary_counters->size())
      (*a.xfa_boundary_counters)(g) = value;
  }
  void clear_counter(i8 t) { set_counter(t, 0); }
  // Loading of variate i on factor j is parameter j m + i.
  i8 lp(i8 i, i8 j) const { return j * m + i; }
  wp& lam(i8 i, i8 j) { return th(lp(i, j)); }
  wp& psi(i8 i) { return th(i); }
  i8& W1() { return w[0]; }
  void raise_w2(i8 by) {
    if (w[1] > 0) w[1] += by;
  }
  bool held(i8 t) { return code(t) == CONSTRAINT_HELD; }
  // A column is still held while its last loading is.
  bool column_held(i8 j) { return j >= 1 && j <= k && held(lp(m, j)); }

  // Code F for the loadings of column c in rows 1 ... c, c = 1 ... k - 1.
  void L_XFA_ROTATION_CONSTRAINTS() {
    for (i8 c = 1; c <= k - 1; ++c)
      for (i8 i = 1; i <= std::min(c, m); ++i) code(lp(i, c)) = CONSTRAINT_F;
  }
};

// Step A: the set-up of the first iteration.  Returns the rotation flag.
bool set_up(Xfa& s, bool keep_small) {
  const i8 m = s.m, k = s.k;
  wp big = 1.0;
  for (i8 i = 1; i <= m; ++i) big = std::max(big, std::abs(s.psi(i)));
  for (i8 i = 1; i <= m; ++i) {
    if (s.code(i) == CONSTRAINT_Z) s.psi(i) = 0.0;
    if (!keep_small && s.code(i) <= 3 && std::abs(s.psi(i)) < 1e-6 * big) {
      s.psi(i) = 0.0;
      s.code(i) = CONSTRAINT_F;
    }
    if (s.psi(i) == 0.0) s.code(i) = CONSTRAINT_F;
  }
  i8 largest = 0;
  bool any_zero_code = false;
  for (i8 t = m + 1; t <= (k + 1) * m; ++t) {
    largest = std::max(largest, s.code(t));
    any_zero_code = any_zero_code || s.code(t) == CONSTRAINT_Z;
  }
  const bool rotate = k > 1 && largest != CONSTRAINT_F && !any_zero_code;
  bool hold = false;
  if (rotate && 2 * k + 5 < s.W1()) {
    s.raise_w2(5);
    note(s.ctx.eh, " XFA model: lower loadings initially held fixed");
    s.ctx.struc(STRUC_COORDINATES) = 1;
    hold = true;
  } else if (rotate) {
    s.ctx.struc(STRUC_COORDINATES) = 1;
    s.L_XFA_ROTATION_CONSTRAINTS();
    s.raise_w2(5);
    note(s.ctx.eh, "XFA model fitted with rotation");
  } else {
    for (i8 t = m + 1; t <= (k + 1) * m; ++t) {
      if (s.code(t) == CONSTRAINT_Z) s.th(t) = 0.0;
      if (s.code(t) == CONSTRAINT_Z || s.th(t) == 0.0) s.code(t) = CONSTRAINT_F;
    }
  }
  for (i8 i = 1; i <= m; ++i) {
    s.type(i) = PTYPE_VARIANCE;
    if (!rotate && s.psi(i) == 0.0) s.code(i) = CONSTRAINT_F;
  }
  for (i8 t = m + 1; t <= (k + 1) * m; ++t) s.type(t) = PTYPE_LOADING;
  if (hold)
    for (i8 j = 1; j <= k - 1; ++j)
      for (i8 i = 1; i <= m; ++i) s.code(s.lp(i, j)) = CONSTRAINT_HELD;
  return rotate;
}

// Step B: the hold-and-release or rotation schedule of a later iteration.
// Returns the rotation flag.
bool schedule(Xfa& s, i8 it) {
  const i8 m = s.m, k = s.k;
  wp& x = *s.x;
  const i8 L1 = 2 * k + 4 + m / 30;
  const auto T = [&](i8 S) { return std::min(L1, std::max<i8>(S - 2 * k, 5)); };
  i8 S = s.W1();
  if (std::abs(x) < 1.0 && k >= 2 && S > 5) {
    s.W1() = 0;
    x = 1.0;
    s.raise_w2(10);
    note(s.ctx.eh, "XFA model fitted with rotation");
    for (i8 j = 1; j <= k - 1; ++j)
      for (i8 i = 1; i <= m; ++i) s.code(s.lp(i, j)) = CONSTRAINT_P;
    s.L_XFA_ROTATION_CONSTRAINTS();
    return true;
  }
  i8 bound = 5;
  while (it == T(S) && S > bound && x > 1.0 && L1 > std::max<i8>(S - 2 * k, 5)) {
    ++S;
    s.W1() = S;
    bound = 4;
  }
  if (x <= 1.0 || L1 <= std::max<i8>(S - 2 * k, 5)) {
    s.raise_w2(10);
    if (k >= 2) note(s.ctx.eh, "XFA model fitted with rotation");
    if (k > 2) {
      note(s.ctx.eh, "XFA model: updating 2 loading vectors each iteration");
      s.L_XFA_ROTATION_CONSTRAINTS();
    } else if (k == 2) {
      for (i8 i = 1; i <= m; ++i) s.code(s.lp(i, 1)) = i == 1 ? CONSTRAINT_F : CONSTRAINT_P;
    }
  } else if (it > T(S)) {
    if (k > 2 && (s.column_held(1) || s.column_held(2))) {
      const i8 c = it % (k - 1) + 1;
      const i8 next = c + 1 == k ? 1 : c + 1;
      for (i8 i = 1; i <= m; ++i) {
        if (s.code(s.lp(i, c)) != CONSTRAINT_F) s.code(s.lp(i, c)) = CONSTRAINT_HELD;
        if (s.code(s.lp(i, next)) != CONSTRAINT_F) s.code(s.lp(i, next)) = CONSTRAINT_P;
      }
    }
  } else if (!s.column_held(1)) {
    s.L_XFA_ROTATION_CONSTRAINTS();
  }
  return true;
}

// Step C2: releases the held loadings once the fit settles, or averages
// the parameters with their previous values when nothing is held.
void settle(Xfa& s, i8 it) {
  const i8 m = s.m, k = s.k;
  W7KVSF_ARGS& a = s.a;
  wp& x = *s.x;
  for (i8 i = 1; i <= m; ++i)
    if (s.code(i) == CONSTRAINT_Z) {
      s.psi(i) = 0.0;
      s.code(i) = CONSTRAINT_B;
      s.changed = true;
    }
  i8 h = 0, counted = 0;
  wp sum = 0.0;
  for (i8 t = m + 1; t <= (k + 1) * m; ++t) {
    if (s.held(t)) {
      ++h;
      continue;
    }
    const wp l = s.th(t), lp = s.prev(t);
    if (l * l <= 1e-6) continue;
    sum += (l - lp) * (l - lp) / (l * l + lp * lp);
    ++counted;
  }
  // With nothing to measure the loadings are taken as still.
  const wp mean = counted > 0 ? sum / static_cast<wp>(counted) : 0.0;
  if (h > 0 && mean < 0.001 && it > s.W1() / 3) {
    for (i8 g = s.f0; g <= a.ngamma; ++g)
      if (a.codes(g) == CONSTRAINT_HELD && a.types(g) == PTYPE_LOADING) a.codes(g) = CONSTRAINT_P;
    note(s.ctx.eh, "XFA model fitted with rotation");
    s.W1() = 1;
    x = 1.0;
    s.raise_w2(5);
  } else if (h == 0 && x < kStill && mean < kSettled) {
    for (i8 t = 1; t <= (k + 1) * m; ++t) s.th(t) = 0.5 * (s.th(t) + s.prev(t));
  }
}

// A specific variance that the fit took to zero has no derivative there,
// so no score says whether the likelihood would rise back into the space:
// left at its bound it could hold the fit below its maximum.  Once the fit
// has settled, such a variance is let go at a small value (its boundary
// counter marks it as tested) so that the next update sees its score; the
// update takes it back to the bound when the score points out of the space.
// A variance that grew clear of the bound may be tested again should it
// return there.
constexpr i8 kTested = -1;

// Step C4: specific variances at the boundary.
void boundary(Xfa& s, i8 it) {
  const i8 m = s.m, k = s.k;
  for (i8 i = 1; i <= m; ++i) {
    wp& p = s.psi(i);
    i8& c = s.code(i);
    if (*s.w3 >= 2) {
      if (p == 0.0 && c >= CONSTRAINT_B) {
        p = kRevived;
        c = CONSTRAINT_P;
        s.changed = true;
      }
      continue;
    }
    wp sum = p + s.lam(i, 1) * s.lam(i, 1);
    if (k > 1) sum += s.lam(i, 2) * s.lam(i, 2);
    const wp t = 1e-5 * sum;
    const wp probe = 1e-3 * sum;
    if (s.counter(i) == kTested && std::abs(p) > probe) s.clear_counter(i);
    // The update holds a variance whose steps keep pointing below zero at a
    // small value coded B; held there it stays off the bound it is heading
    // for, so it is taken to zero, where its equations are eliminated.
    if (it >= 3 && c == CONSTRAINT_B && p != 0.0 && std::abs(p) < probe) {
      p = 0.0;
      s.changed = true;
      continue;
    }
    if (it >= 3 && p == 0.0 && c == CONSTRAINT_B && s.counter(i) == 0 && std::abs(*s.x) < kSettled &&
        s.type(i) == PTYPE_VARIANCE && sum > 0.0) {
      p = probe;
      c = CONSTRAINT_P;
      s.set_counter(i, kTested);
      s.changed = true;
      if (s.a.xfa_probes != nullptr) ++*s.a.xfa_probes;
      continue;
    }
    if (s.counter(i) > 0 && s.type(i) == PTYPE_VARIANCE && std::abs(p) < 1e-4 * sum) {
      p = 0.0;
      c = CONSTRAINT_B;
      s.clear_counter(i);
      s.changed = true;
    } else if (c == CONSTRAINT_B && p != 0.0 && std::abs(p) < t) {
      p = 0.0;
      s.changed = true;
    } else if (c >= 1 && c <= 3 && std::abs(p) < t) {
      p = 0.0;
      c = CONSTRAINT_H;
      s.changed = true;
    }
  }
}

}  // namespace

void W7KVRX(STRUCTURE_CONTEXT& ctx) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  MIV_ROUTINE(eh, "W7KVRX");
  if (ctx.struc(STRUC_NCORR) == 1) {
    not_positive_definite(eh, 1);
    return;
  }
  Xfa s{.ctx = ctx, .a = a};
  s.k = ctx.struc(STRUC_OPTION);
  s.m = ctx.n - s.k;
  s.f0 = ctx.first;
  s.w = a.xfa_schedule != nullptr ? a.xfa_schedule : s.local_schedule;
  s.w3 = a.xfa_mode != nullptr ? a.xfa_mode : &s.local_mode;
  s.x = a.xfa_change != nullptr ? a.xfa_change : &s.local_change;
  const i8 n = ctx.n, m = s.m, k = s.k, it = a.iteration;
  wp& x = *s.x;

  bool rotate = false;
  if (it < 2) {
    if (n < 2) {
      not_positive_definite(eh, 2);
      return;
    }
    if (m < 1 || k < 1 || ctx.struc(STRUC_NPARAM) != (k + 1) * m) {
      not_positive_definite(eh, 3);
      return;
    }
    rotate = set_up(s, a.keep_boundary);
  } else if (ctx.struc(STRUC_COORDINATES) > 0) {
    rotate = schedule(s, it);
  }

  // Step C.
  ctx.scale = 0;
  ctx.inverse_scale = 0;
  if (it >= 3) {
    if (s.W1() == it && s.W1() >= 6 && x > 1.0) s.W1() = it + 1;
    if (it <= s.W1() || x < kSettled) settle(s, it);
  }
  if (s.W1() == 0 && (s.held(s.lp(1, 1)) || (k >= 2 && s.held(s.lp(m, k - 1)))))
    for (i8 t = m + 1; t <= (k + 1) * m; ++t)
      if (s.held(t)) s.code(t) = CONSTRAINT_P;
  boundary(s, it);
  if (s.changed) a.zeroed_flag = -1;
  if (rotate && it != 2000 && k >= 2 && !s.held(s.lp(1, 1))) {
    const auto rot = a.xfa_rotation != nullptr ? a.xfa_rotation : &W7KXXFAR;
    rot(eh, std::span<wp>(a.gammas.data() + (s.f0 + m - 1), static_cast<std::size_t>(m * k)), m, k);
    if (eh.terminate) return;
  }

  WORKING_MATRIX_PLACE r, ri;
  ADD_STRUCTURE_WORKING_MATRICES(eh, a.work,
                                 {.R = STRUCTURE_MATRIX_TUPLE{storage_dense, n, &r},
                                  .Ri = STRUCTURE_MATRIX_TUPLE{storage_dense, n, &ri}},
                                 n, "Reduced Rank XFA");
  if (eh.terminate) return;
  const i8 nt = n * (n + 1) / 2;
  const std::span<wp> rv = WORKING_MATRIX_VALUES(a.work, r.id, nt);
  const std::span<wp> riv = WORKING_MATRIX_VALUES(a.work, ri.id, nt);
  const auto R = [&](i8 i, i8 c) -> wp& { return rv[pk(i, c)]; };
  const auto Ri = [&](i8 i, i8 c) -> wp& { return riv[pk(i, c)]; };

  // R: L L' + Psi over the variates, the loadings and I in the factor rows.
  std::fill(rv.begin(), rv.end(), 0.0);
  for (i8 j = 1; j <= k; ++j)
    for (i8 i = 1; i <= m; ++i)
      for (i8 c = 1; c <= i; ++c) R(i, c) += s.lam(i, j) * s.lam(c, j);
  for (i8 i = 1; i <= m; ++i) R(i, i) += s.psi(i);
  for (i8 j = 1; j <= k; ++j) {
    for (i8 c = 1; c <= m; ++c) R(m + j, c) = s.lam(c, j);
    R(m + j, m + j) = 1.0;
  }

  // Ri: Psi+ and its products with the loadings; |R| = |Psi|.
  for (i8 t = 1; t <= (k + 1) * m; ++t) a.dlogdet(s.f0 + t - 1) = 0.0;
  std::fill(riv.begin(), riv.end(), 0.0);
  for (i8 i = 1; i <= m; ++i)
    if (s.psi(i) != 0.0) {
      Ri(i, i) = 1.0 / s.psi(i);
      a.dlogdet(s.f0 + i - 1) = Ri(i, i);
      ctx.logdet() += std::log(std::abs(s.psi(i)));
    }
  for (i8 j = 1; j <= k; ++j) {
    const i8 row = m + j;
    for (i8 c = 1; c <= m; ++c) Ri(row, c) = -s.lam(c, j) * Ri(c, c);
    for (i8 jj = 1; jj <= j; ++jj) {
      wp sum = 0.0;
      for (i8 c = 1; c <= m; ++c) sum += s.lam(c, jj) * s.lam(c, j) * Ri(c, c);
      Ri(row, m + jj) = sum;
    }
    Ri(row, row) += 1.0;
  }

  const auto mc = ctx.matrix_column();
  mc[0] = FORM_PACKED, mc[1] = 0, mc[2] = r.id;
  mc[3] = FORM_PACKED, mc[4] = 0, mc[5] = ri.id;
  i8& zero_count = ctx.struc(STRUC_POSITION_LINK);
  zero_count = 0;
  const i8 cls = KIND_XFA_CLASS * 1000;
  for (i8 i = 1; i <= m; ++i) {
    if (std::abs(s.psi(i)) > 1e-12) {
      W7KVDE(ctx, s.f0 + i - 1, 100 + i, 0, 0, cls + i, m, -ri.id);
    } else {
      W7KVDE(ctx, s.f0 + i - 1, -1, 0, 0, -1, 0, 0);
      ++zero_count;
    }
  }
  for (i8 p = m + 1; p <= (k + 1) * m; ++p) {
    if (s.code(p) == CONSTRAINT_F) {
      W7KVDE(ctx, s.f0 + p - 1, -1, 0, 0, -1, 0, 0);
      continue;
    }
    const i8 sign = s.psi((p - 1) % m + 1) != 0.0 ? m : -m;
    W7KVDE(ctx, s.f0 + p - 1, cls + p, sign, r.id, cls + p, sign, -ri.id);
  }
}

}  // namespace miv
