// Holds ADD_STRUCTURE_WORKING_MATRICES (declared in model/structures/factor_analytic_structure.hpp).

#include "model/structures/factor_analytic_structure.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

constexpr wp kCommunalityTest = 0.999;
constexpr wp kCommunalityTarget = static_cast<wp>(0.999f);  // 0.9990000128746033
constexpr wp kCommunalityClear = 0.001;  // below the limit by this much, a communality is clear of it
constexpr wp kLoadingCap = static_cast<wp>(0.99f);          // 0.9900000095367432
constexpr wp kStartFill = 0.01;

inline std::size_t pk(i8 i, i8 j) {  // packed (i, j), i >= j, from 1
  return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
}

void not_positive_definite(ERROR_HANDLER& eh, i4 id) {
  EHT_ADD_MESSAGE(eh, {.message = "Variance structure is not positive definite", .etype = ETYPE_ERROR,
                       .terminate = true, .iv = 1010, .id = id});
}

// With two or more factors the loadings are only determined up to a
// rotation, and the default starts (every loading of a factor alike) make
// the later factors proportional to the first, so that their derivatives
// are too and the average information is singular.  When every loading is
// free, the starting loadings are rotated to lower-trapezoidal form (the
// loadings of factor j above variate j zero, LQ by Householder reflections,
// which keeps Lambda Lambda' as given) and those zeros are fixed.  A factor
// that the rotation leaves without loadings (it lay in the span of the
// factors before it) starts from a cosine contrast over the variates from
// its own on, at the size of its given loadings, so each factor starts
// distinct from the others.  Loadings with a constraint of the user's
// (fixed, zero or constrained) are left as given.
void L_FA_IDENTIFIABLE_LOADINGS(STRUCTURE_CONTEXT& ctx, i8 n, i8 k) {
  W7KVSF_ARGS& a = ctx.a;
  const i8 f0 = ctx.first;
  if (k < 2) return;
  auto code = [&](i8 t) -> i8& { return a.codes(f0 + t - 1); };
  for (i8 t = 1; t <= n * k; ++t)
    if (code(t) < CONSTRAINT_P || code(t) > CONSTRAINT_U) return;
  const auto lam = [&](i8 i, i8 j) -> wp& { return a.gammas(f0 + (j - 1) * n + i - 1); };
  std::vector<wp> size(static_cast<std::size_t>(k), 0.0), v(static_cast<std::size_t>(k));
  for (i8 j = 1; j <= k; ++j) {
    wp s = 0.0;
    for (i8 i = 1; i <= n; ++i) s += lam(i, j) * lam(i, j);
    size[static_cast<std::size_t>(j - 1)] = std::sqrt(s / static_cast<wp>(n));
  }
  const wp first = size[0] > 0.0 ? size[0] : 1.0;
  for (i8 r = 1; r <= k; ++r) {
    // Variates from r on of factor r, when all of them vanish after the
    // reflections of the rows before: a fresh contrast.
    wp column = 0.0;
    for (i8 i = r; i <= n; ++i) column += lam(i, r) * lam(i, r);
    if (std::sqrt(column / static_cast<wp>(n)) < 1e-6 * first) {
      wp& s = size[static_cast<std::size_t>(r - 1)];
      if (!(s > 1e-6 * first)) s = 0.5 * first;
      const wp span = static_cast<wp>(n - r + 1);
      for (i8 i = r; i <= n; ++i)
        lam(i, r) = s * std::cos(3.141592653589793 * static_cast<wp>(r - 1) * (static_cast<wp>(i - r) + 0.5) / span);
    }
    if (r == k) break;
    // The reflection over factors r ... k that clears variate r's loadings
    // of the factors after r, leaving a positive loading on factor r.
    wp norm = 0.0;
    for (i8 j = r; j <= k; ++j) {
      v[static_cast<std::size_t>(j - 1)] = lam(r, j);
      norm += lam(r, j) * lam(r, j);
    }
    norm = std::sqrt(norm);
    if (norm == 0.0) continue;
    v[static_cast<std::size_t>(r - 1)] += lam(r, r) >= 0.0 ? norm : -norm;
    wp vv = 0.0;
    for (i8 j = r; j <= k; ++j) vv += v[static_cast<std::size_t>(j - 1)] * v[static_cast<std::size_t>(j - 1)];
    for (i8 i = r; i <= n; ++i) {
      wp d = 0.0;
      for (i8 j = r; j <= k; ++j) d += lam(i, j) * v[static_cast<std::size_t>(j - 1)];
      d *= 2.0 / vv;
      for (i8 j = r; j <= k; ++j) lam(i, j) -= d * v[static_cast<std::size_t>(j - 1)];
    }
    if (lam(r, r) < 0.0)
      for (i8 i = r; i <= n; ++i) lam(i, r) = -lam(i, r);
    for (i8 j = r + 1; j <= k; ++j) lam(r, j) = 0.0;
  }
  for (i8 j = 2; j <= k; ++j)
    for (i8 i = 1; i < j; ++i) {
      lam(i, j) = 0.0;
      code((j - 1) * n + i) = CONSTRAINT_F;
    }
}

// Settles the number of factors and the starting values: a full packed
// covariance matrix given as starting values (layout flag 0) becomes
// loadings and specific values from its log-correlations.
void L_FA_STARTING_VALUES(STRUCTURE_CONTEXT& ctx, bool facv) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n, nt = n * (n + 1) / 2, f0 = ctx.first;
  auto th = [&](i8 t) -> wp& { return a.gammas(f0 + t - 1); };
  auto code = [&](i8 t) -> i8& { return a.codes(f0 + t - 1); };
  auto type = [&](i8 t) -> i8& { return a.types(f0 + t - 1); };
  if (n < 2) {
    not_positive_definite(eh, 1);
    return;
  }
  i8& P = ctx.struc(STRUC_NPARAM);
  i8& flag = ctx.struc(STRUC_FACTOR_FORM);
  const i8 kmax = flag == 1 ? n - 1 : (n - 1) / 2;
  i8 k = std::min(std::max<i8>(ctx.struc(STRUC_OPTION), 1), kmax);
  ctx.struc(STRUC_OPTION) = k;

  if (P == nt && th(P) == 0.0) {
    // Factor layout inside room sized for a full matrix.
    if (flag == 0) P = (k + 1) * n;
    flag = 1;
    const auto block_nonzero = [&](i8 b) {
      for (i8 i = 1; i <= n; ++i)
        if (th(b * n + i) != 0.0) return true;
      return false;
    };
    if (!block_nonzero(k)) {
      for (i8 b = k - 1; b >= 1; --b) {
        const bool held = block_nonzero(b);
        for (i8 i = 1; i <= n; ++i) {
          th(k * n + i) = th(b * n + i);
          th(b * n + i) = kStartFill;
        }
        if (held) break;
      }
    }
  }
  if (flag == 0 && P != nt) {
    not_positive_definite(eh, 2);
    return;
  }
  if (P != (k + 1) * n && nt > (k + 1) * n && flag == 1)
    for (i8 t = (k + 1) * n + 1; t <= nt; ++t) th(t) = 0.0, code(t) = CONSTRAINT_F;

  std::vector<wp> scale, b, w;
  if (!try_allocate_elements(scale, n) || !try_allocate_elements(b, n) || !try_allocate_elements(w, nt)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nt});
    return;
  }
  const auto W = [&](i8 i, i8 m) -> wp& { return w[pk(std::max(i, m), std::min(i, m))]; };
  const auto ai = [&](i8 i) -> wp& { return scale[static_cast<std::size_t>(i - 1)]; };
  const auto bi = [&](i8 i) -> wp& { return b[static_cast<std::size_t>(i - 1)]; };
  if (flag == 0) {
    // The correlation matrix of the given covariances; also the scales when
    // no factor is fitted (two variates), with W(i, i) = 1.
    for (i8 i = 1; i <= n; ++i) {
      const wp d = th(static_cast<i8>(pk(i, i)) + 1);
      if (d <= 0.0) {
        not_positive_definite(eh, 3);
        return;
      }
      ai(i) = std::sqrt(d);
    }
    for (i8 i = 1; i <= n; ++i)
      for (i8 m = 1; m <= i; ++m) W(i, m) = th(static_cast<i8>(pk(i, m)) + 1) / (ai(i) * ai(m));
  }
  if (kmax >= 1) {
    for (i8 f = 1; f <= k; ++f) {
      if (flag == 1) {
        for (i8 i = 1; i <= n; ++i) {
          const i8 p = (f - 1) * n + i;
          if (type(p) == PTYPE_GAMMA) type(p) = PTYPE_LOADING;
          if (code(p) == CONSTRAINT_Z) th(p) = 0.0, code(p) = CONSTRAINT_F;
        }
        continue;
      }
      wp total = 0.0;
      for (i8 i = 1; i <= n; ++i) {
        wp s = 0.0;
        for (i8 m = 1; m <= n; ++m)
          if (m != i) s += std::log(std::max(std::abs(W(i, m)), 0.001));
        bi(i) = s;
        total += s;
      }
      i8 r = 1;
      for (i8 i = 1; i <= n; ++i) {
        bi(i) = std::exp((bi(i) - 0.5 * total / static_cast<wp>(n - 1)) / static_cast<wp>(n - 2));
        if (bi(i) * bi(i) > W(i, i)) bi(i) = std::sqrt(W(i, i)) * kLoadingCap;
        if (bi(i) > bi(r)) r = i;
      }
      for (i8 i = 1; i <= n; ++i) {
        const i8 p = (f - 1) * n + i;
        if (type(p) == PTYPE_GAMMA) type(p) = PTYPE_LOADING;
        th(p) = std::min(bi(i), 0.99);
        if (W(i, r) < 0.0) th(p) = -th(p);
        if (code(p) == CONSTRAINT_Z) th(p) = 0.0, code(p) = CONSTRAINT_F;
      }
      for (i8 i = 1; i <= n; ++i)
        for (i8 m = 1; m <= i; ++m) W(i, m) -= th((f - 1) * n + i) * th((f - 1) * n + m);
      if (facv)
        for (i8 i = 1; i <= n; ++i) th((f - 1) * n + i) *= ai(i);
    }
  }
  for (i8 i = 1; i <= n; ++i) {
    const i8 p = k * n + i;
    if (flag == 0) th(p) = facv ? ai(i) * ai(i) * W(i, i) : ai(i) * ai(i);
    if (code(p) == CONSTRAINT_Z) th(p) = 0.0, code(p) = CONSTRAINT_F;
    type(p) = PTYPE_VARIANCE;
  }
  if (P != (k + 1) * n) {
    P = (k + 1) * n;
    for (i8 t = (k + 1) * n + 1; t <= nt; ++t) th(t) = 0.0, code(t) = CONSTRAINT_F, type(t) = PTYPE_LOADING;
  }
  L_FA_IDENTIFIABLE_LOADINGS(ctx, n, k);
  // The values are now in factor layout: a later evaluation of the first
  // iteration must not derive loadings from them again as from a matrix.
  flag = 1;
}

}  // namespace

void ADD_STRUCTURE_WORKING_MATRICES(ERROR_HANDLER& eh, AINV_MTXS& store, const STRUCTURE_MATRIX_TUPLES& tuples,
                                    i8 diagonal_length, const std::optional<std::string>& label) {
  const std::string suffix = label ? " (" + *label + ")" : std::string();
  const std::pair<const char*, const std::optional<STRUCTURE_MATRIX_TUPLE>*> all[] = {
      {"R", &tuples.R},     {"dR1", &tuples.dR1}, {"dR2", &tuples.dR2},   {"dR3", &tuples.dR3},
      {"Ri", &tuples.Ri},   {"Ri2", &tuples.Ri2}, {"dRi", &tuples.dRi},   {"dRi2", &tuples.dRi2},
      {"dRi3", &tuples.dRi3}};
  for (const auto& [base, t] : all) {
    if (!*t || (*t)->out == nullptr) continue;
    const STRUCTURE_MATRIX_TUPLE& u = **t;
    ADD_WORKING_MATRIX_ARGS args{.storage = u.storage, .out = u.out, .name = base + suffix};
    if (u.storage == storage_vector) {
      args.vector_length = u.length;
    } else {
      args.diagonal_length = diagonal_length;
    }
    ADD_WORKING_MATRIX(eh, store, args);
    if (eh.terminate) return;
  }
}

// FA: the correlation matrix C = diag-free Lambda Lambda' + I with the scale
// vectors sqrt(omega); FACV: G = Lambda Lambda' + Psi.  Its inverse and
// log-determinant, and for each loading (and FACV psi) the derivative record
// and the trace term tr(M^-1 dM).
void W7KVFA(STRUCTURE_CONTEXT& ctx) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  MIV_ROUTINE(eh, "W7KVFA");
  const i8 n = ctx.n, nt = n * (n + 1) / 2, f0 = ctx.first;
  const bool facv = ctx.struc(STRUC_KIND) == KIND_FACV;
  const i8 cls = facv ? KIND_FACV : KIND_FA;
  if (a.iteration < 2) {
    L_FA_STARTING_VALUES(ctx, facv);
    if (eh.terminate) return;
  }
  const i8 k = ctx.struc(STRUC_OPTION);
  auto th = [&](i8 t) -> wp& { return a.gammas(f0 + t - 1); };
  auto code = [&](i8 t) -> i8& { return a.codes(f0 + t - 1); };
  const auto lam = [&](i8 i, i8 j) -> wp& { return th((j - 1) * n + i); };

  // Ri also carries R's packed matrix and the loadings behind its own, where
  // the rows of the inverse-scale loading derivatives read them.
  const i8 np = (k + 1) * n;
  WORKING_MATRIX_PLACE r, ri;
  ADD_STRUCTURE_WORKING_MATRICES(
      eh, a.work,
      {.R = STRUCTURE_MATRIX_TUPLE{storage_vector, std::max(n + nt + n * k, 2 * nt), &r},
       .Ri = STRUCTURE_MATRIX_TUPLE{storage_vector, 2 * nt + np, &ri}},
      n, "Factor Analytic XFA");
  if (eh.terminate) return;
  const std::span<wp> rv = WORKING_MATRIX_VALUES(a.work, r.id, std::max(n + nt + n * k, 2 * nt));
  const std::span<wp> riv = WORKING_MATRIX_VALUES(a.work, ri.id, 2 * nt + np);
  const auto R = [&](i8 i, i8 m) -> wp& { return rv[pk(std::max(i, m), std::min(i, m))]; };

  ctx.scale = 0;
  ctx.inverse_scale = 0;
  if (!facv) {
    WORKING_MATRIX_PLACE s, si;
    ADD_WORKING_MATRIX(eh, a.work, {.vector_length = n, .out = &s, .name = "OSCALE"});
    if (eh.terminate) return;
    ADD_WORKING_MATRIX(eh, a.work, {.vector_length = n, .out = &si, .name = "OSCINV"});
    if (eh.terminate) return;
    ctx.scale = s.id;
    ctx.inverse_scale = si.id;
    const std::span<wp> sv = WORKING_MATRIX_VALUES(a.work, s.id, n), siv = WORKING_MATRIX_VALUES(a.work, si.id, n);
    for (i8 i = 1; i <= n; ++i) {
      const wp omega = th(k * n + i);
      if (omega < 1e-8) {
        not_positive_definite(eh, 4);
        return;
      }
      sv[static_cast<std::size_t>(i - 1)] = std::sqrt(omega);
      siv[static_cast<std::size_t>(i - 1)] = 1.0 / sv[static_cast<std::size_t>(i - 1)];
    }
    std::fill_n(rv.begin(), nt, 0.0);
    // A loading coded B where its variate's communality reached the limit
    // is let go again once the communality has fallen clear of it (the
    // other loadings of the variate moved): held there it would no longer
    // be at a bound, only frozen.
    for (i8 i = 1; i <= n; ++i) {
      wp total = 0.0;
      for (i8 j = 1; j <= k; ++j) total += lam(i, j) * lam(i, j);
      if (total >= kCommunalityTest - kCommunalityClear) continue;
      for (i8 j = 1; j <= k; ++j)
        if (code((j - 1) * n + i) == CONSTRAINT_B) code((j - 1) * n + i) = CONSTRAINT_P;
    }
    std::vector<wp> d(static_cast<std::size_t>(n), 0.0);  // communality of the earlier factors
    for (i8 j = 1; j <= k; ++j)
      for (i8 i = 1; i <= n; ++i) {
        wp l = lam(i, j);
        wp& di = d[static_cast<std::size_t>(i - 1)];
        const i8 p = (j - 1) * n + i;
        if (l * l + di > kCommunalityTest && code(p) == CONSTRAINT_P) {
          l = std::copysign(std::sqrt(std::abs(kCommunalityTarget - di)), l);
          code(p) = CONSTRAINT_B;
        }
        if (di > 99.0) {
          l = 0.0;
          code(p) = CONSTRAINT_B;
        }
        lam(i, j) = l;
        di += l * l;
        for (i8 m = 1; m < i; ++m) R(i, m) += l * lam(m, j);
        R(i, i) = 1.0;
      }
    if (k < 1)
      for (i8 i = 1; i <= n; ++i) R(i, i) = 1.0;
  } else {
    std::fill_n(rv.begin(), nt, 0.0);
    for (i8 i = 1; i <= n; ++i) R(i, i) = th(k * n + i);
    for (i8 j = 1; j <= k; ++j)
      for (i8 i = 1; i <= n; ++i)
        for (i8 m = 1; m <= i; ++m) R(i, m) += lam(i, j) * lam(m, j);
  }

  std::vector<wp> copy;
  std::vector<i8> rows, pivots;
  if (!try_allocate_elements(copy, nt) || !try_allocate_elements(rows, n) || !try_allocate_elements(pivots, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nt});
    return;
  }
  std::copy_n(rv.begin(), nt, copy.begin());
  i8 singular = W7KSMI_GENERALISED, order = n, negative = 0;
  W7KSMI(eh, copy, ctx.logdet(), rows, pivots, singular, n, order, negative);
  if (eh.terminate) return;
  std::copy(copy.begin(), copy.end(), riv.begin());
  const auto mc = ctx.matrix_column();
  mc[0] = FORM_PACKED, mc[1] = ctx.scale, mc[2] = r.id;
  mc[3] = FORM_PACKED, mc[4] = ctx.inverse_scale, mc[5] = ri.id;
  if (singular >= 1) {
    EHT_ADD_MESSAGE(eh, {.message = "Failed absorbing C matrix: FCTA singular", .etype = ETYPE_ERROR,
                         .terminate = true, .iv = 1100 + singular});
    return;
  }
  const auto Ri = [&](i8 i, i8 m) { return riv[pk(std::max(i, m), std::min(i, m))]; };

  // Trace terms tr(M^-1 dM/dlambda_ij), accumulated over the pairs m < i.
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= k; ++j) {
      const i8 p = (j - 1) * n + i;
      W7KVDE(ctx, f0 + p - 1, 1000 * cls + p, ctx.scale, r.id, 1000 * cls + p, ctx.inverse_scale, -ri.id);
      a.dlogdet(f0 + p - 1) = facv ? 2.0 * lam(i, j) * Ri(i, i) : 0.0;
    }
  for (i8 i = 1; i <= n; ++i)
    for (i8 m = 1; m < i; ++m)
      for (i8 j = 1; j <= k; ++j) {
        a.dlogdet(f0 + (j - 1) * n + i - 1) += 2.0 * lam(m, j) * Ri(i, m);
        a.dlogdet(f0 + (j - 1) * n + m - 1) += 2.0 * lam(i, j) * Ri(i, m);
      }
  if (facv)
    for (i8 i = 1; i <= n; ++i) {
      const i8 p = k * n + i;
      a.dlogdet(f0 + p - 1) = Ri(i, i);
      W7KVDE(ctx, f0 + p - 1, 100 + i, 0, 0, 1000 + static_cast<i8>(pk(i, i)) + 1, 0, -ri.id);
    }
  // The parameters behind the packed matrices, for the rows of the loading
  // derivatives; R's packed matrix behind Ri's.
  for (i8 t = 1; t <= np; ++t) rv[static_cast<std::size_t>(nt + t - 1)] = th(t);
  std::copy_n(rv.begin(), nt, riv.begin() + nt);
  for (i8 t = 1; t <= np; ++t) riv[static_cast<std::size_t>(2 * nt + t - 1)] = th(t);
  if (!facv) ctx.struc(STRUC_NCORR) = n * k;
}

}  // namespace miv
