// EM update of an unstructured matrix: W7KEMU, W7KEMP, FINISH_US_EM_UPDATE, MARK_EM_PARAMETERS, em_basic_step

#include "engine/update/em_us_update.hpp"

#include <cstddef>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "numeric/packed/em_packed_kernels.hpp"
#include "numeric/packed/packed_generalised_inverse.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {
// Packed (i, j), 1-based, either order: lower triangle row by row.
inline std::size_t pk(i8 i, i8 j) noexcept {
  if (i < j) std::swap(i, j);
  return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
}
}  // namespace

void W7KEMP(ERROR_HANDLER& eh, const wp* V, const wp* F, wp* P, i8 n) {
  MIV_ROUTINE(eh, "W7KEMP");
  if (n < 1) return;
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> fv;
  if (!try_allocate_elements(fv, n * n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np, .routine = "W7KEMP"});
    return;
  }
  // FV column by column, then P = V (FV) over the lower triangle.
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = 1; i <= n; ++i) {
      wp sum = 0.0;
      for (i8 k = 1; k <= n; ++k) sum += F[pk(i, k)] * V[pk(k, j)];
      fv[static_cast<std::size_t>((j - 1) * n + i - 1)] = sum;
    }
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) {
      wp sum = 0.0;
      for (i8 k = 1; k <= n; ++k) sum += V[pk(i, k)] * fv[static_cast<std::size_t>((j - 1) * n + k - 1)];
      P[pk(i, j)] = sum;
    }
}

bool em_basic_step(ERROR_HANDLER& eh, const wp* V, const wp* g, wp* new_values, i8 n, i8 q) {
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> f(static_cast<std::size_t>(np)), p(static_cast<std::size_t>(np));
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) f[pk(i, j)] = (i == j ? 2.0 : 1.0) * g[pk(i, j)];
  W7KEMP(eh, V, f.data(), p.data(), n);
  if (eh.terminate) return false;
  for (i8 k = 0; k < np; ++k) new_values[k] = p[static_cast<std::size_t>(k)] / static_cast<wp>(q) + V[k];
  return true;
}

void MARK_EM_PARAMETERS(EM_PARAMETER_STATE& s, i8 first, i8 b, i8 c) {
  i8 already = 0;
  for (i8 m = first; m < first + b; ++m) {
    if (s.CODES(m) > 50) ++already;
    s.CODES(m) += c - 1;
  }
  s.MARKED += b - already;
  for (i8 m = first; m < first + b; ++m) {
    const i8 a = s.PARAMETER_MAP(1, m);
    if (a < 1) continue;
    const wp delta = s.next(m) - s.current(m);
    for (i8 p = 1; p <= s.NPAR; ++p) {
      if (p == a || s.CODES(s.PARAMETER_MAP(2, p)) > 9) continue;
      s.SCORES(p) -= s.ai(pk(p, a)) * delta;
    }
  }
}

void FINISH_US_EM_UPDATE(ERROR_HANDLER& eh, EM_PARAMETER_STATE& s, i8 first, i8 n, i8 c) {
  MIV_ROUTINE(eh, "FINISH_US_EM_UPDATE");
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> w(static_cast<std::size_t>(np));
  for (i8 k = 0; k < np; ++k) w[static_cast<std::size_t>(k)] = s.next(first + k);
  wp logdet = 0.0;
  i8 nzero = 0, nneg = 0;
  W7KSMIGE(eh, w, logdet, nzero, n, nneg);
  if (eh.terminate) return;
  // A dropped pivot means a singular matrix, whose generalised inverse can
  // show a small or zero (1, 1) element: it is fixed as well.
  if (nzero > 0 || w[0] * s.next(first) > 1.0e8) {
    c = 8;
    EHT_ADD_MESSAGE(eh, {.message = "US structure fixed; almost SINGULAR", .etype = ETYPE_NOTICE,
                         .routine = "FINISH_US_EM_UPDATE"});
  }
  MARK_EM_PARAMETERS(s, first, np, c);
}

namespace {
// In-place inverse of a packed matrix; false unless positive definite.
bool pd_inverse(ERROR_HANDLER& eh, std::vector<wp>& a, i8 n) {
  wp logdet = 0.0;
  i8 nzero = 0, nneg = 0;
  W7KSMIGE(eh, a, logdet, nzero, n, nneg);
  return !eh.terminate && nzero == 0 && nneg == 0;
}
}  // namespace

EM_REFINE_RESULT em_refined_step(ERROR_HANDLER& eh, const std::vector<wp>& V, const std::vector<std::vector<wp>>& C,
                                 const std::vector<std::vector<wp>>& u, i8 n, i8 mode, std::vector<wp>& sigma) {
  MIV_ROUTINE(eh, "EM_UPDATE_US_TERM");
  EM_REFINE_RESULT res;
  const i8 np = n * (n + 1) / 2;
  const auto q = static_cast<i8>(C.size());
  std::vector<wp> vinv = V;
  if (!pd_inverse(eh, vinv, n)) {
    if (!eh.terminate) {
      res.aborted = true;
      EHT_ADD_MESSAGE(eh, {.message = "NonPosDef US matrix: EM update aborted", .etype = ETYPE_WARNING,
                           .routine = "EM_UPDATE_US_TERM"});
    }
    return res;
  }
  // Level data, formed once: y_j = C_j^-1 u_j, D_j = C_j^-1 - V^-1.
  std::vector<std::vector<wp>> y(static_cast<std::size_t>(q)), D(static_cast<std::size_t>(q));
  for (i8 j = 0; j < q; ++j) {
    std::vector<wp> ci = C[static_cast<std::size_t>(j)];
    if (!pd_inverse(eh, ci, n)) return res;
    auto& yj = y[static_cast<std::size_t>(j)];
    yj.assign(static_cast<std::size_t>(n), 0.0);
    PACKED_SYM_MATVEC(ci.data(), u[static_cast<std::size_t>(j)].data(), yj.data(), n);
    for (i8 k = 0; k < np; ++k) ci[static_cast<std::size_t>(k)] -= vinv[static_cast<std::size_t>(k)];
    D[static_cast<std::size_t>(j)] = std::move(ci);
  }
  if (mode == 6) sigma = V;
  const bool expanded = mode >= 2 && mode % 2 == 0;
  const i8 last = mode < 9 ? 1 : std::max<i8>(10, mode);
  std::vector<wp> previous = V, chat(static_cast<std::size_t>(np)), uhat(static_cast<std::size_t>(n));
  const i8 n2 = n * n;
  std::vector<wp> lhs, rhs, amat;
  for (i8 k = 1; k <= last; ++k) {
    std::vector<wp> sinv = sigma;
    const bool pd = pd_inverse(eh, sinv, n);
    if (eh.terminate) return res;
    if (pd && k >= 3 && sinv[0] * sigma[0] > 1.0e7) break;
    if (!pd) {
      sigma = previous;
      res.c = 8;
      break;
    }
    ++res.steps;
    std::vector<wp> next(static_cast<std::size_t>(np), 0.0);
    if (expanded) {
      lhs.assign(static_cast<std::size_t>(n2 * (n2 + 1) / 2), 0.0);
      rhs.assign(static_cast<std::size_t>(n2), 0.0);
    }
    for (i8 j = 0; j < q; ++j) {
      const auto& dj = D[static_cast<std::size_t>(j)];
      for (i8 e = 0; e < np; ++e) chat[static_cast<std::size_t>(e)] = dj[static_cast<std::size_t>(e)] + sinv[static_cast<std::size_t>(e)];
      if (!pd_inverse(eh, chat, n)) return res;
      PACKED_SYM_MATVEC(chat.data(), y[static_cast<std::size_t>(j)].data(), uhat.data(), n);
      for (i8 a = 1; a <= n; ++a)
        for (i8 b = 1; b <= a; ++b)
          next[pk(a, b)] += (chat[pk(a, b)] + uhat[static_cast<std::size_t>(a - 1)] * uhat[static_cast<std::size_t>(b - 1)]) /
                            static_cast<wp>(q);
      if (expanded) {
        // Row (r, s) of vec A, column-major: index (s - 1) n + r; the
        // coefficient of A(r2, s2) is S(s, s2) D(r, r2).
        const auto& yj = y[static_cast<std::size_t>(j)];
        for (i8 s = 1; s <= n; ++s)
          for (i8 r = 1; r <= n; ++r) {
            const i8 row = (s - 1) * n + r;
            rhs[static_cast<std::size_t>(row - 1)] += yj[static_cast<std::size_t>(r - 1)] * uhat[static_cast<std::size_t>(s - 1)];
            for (i8 s2 = 1; s2 <= n; ++s2)
              for (i8 r2 = 1; r2 <= n; ++r2) {
                const i8 col = (s2 - 1) * n + r2;
                if (col > row) continue;
                const wp sv = chat[pk(s, s2)] + uhat[static_cast<std::size_t>(s - 1)] * uhat[static_cast<std::size_t>(s2 - 1)];
                lhs[pk(row, col)] += sv * dj[pk(r, r2)];
              }
          }
      }
    }
    previous = sigma;
    sigma = next;
    if (expanded) {
      PACKED_SYM_SOLVE(rhs.data(), lhs.data(), n2);
      W7KEMM(eh, rhs.data(), sigma.data(), n);
      if (eh.terminate) return res;
    }
  }
  return res;
}

namespace {

// The order of the US matrix of structure s (its dimension over its divisor).
i8 us_order(const fmatrix<i8>& struc, i8 s) {
  const i8 divisor = struc(15, s) > 0 ? struc(15, s) : 1;
  return struc(1, s) / divisor;
}

// True when the restriction o leaves structure s out.
bool outside(const W7KEMU_ARGS& a, i8 s) {
  const i8 f = a.STRUC(4, s), np = a.STRUC(2, s);
  return a.o >= 1 && !(a.o >= f && a.o < f + np);
}

// The basic step of structure s with q replicates: its scores are read at
// the AI positions of its parameters; unless a refined step follows, the
// parameters are marked with c = 61.
bool basic_update(ERROR_HANDLER& eh, W7KEMU_ARGS& a, i8 s, i8 q, bool mark = true) {
  EM_PARAMETER_STATE& st = a.state;
  const i8 n = us_order(a.STRUC, s), f = a.STRUC(4, s), np = n * (n + 1) / 2;
  if (n < 1 || f < 1) return true;
  std::vector<wp> g, v, next;
  if (!try_allocate_elements(g, np) || !try_allocate_elements(v, np) || !try_allocate_elements(next, np)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np});
    a.stop = -1;
    return false;
  }
  for (i8 k = 0; k < np; ++k) {
    const i8 pos = st.PARAMETER_MAP(1, f + k);
    g[static_cast<std::size_t>(k)] = pos >= 1 && pos <= st.NPAR ? st.SCORES(pos) : 0.0;
    v[static_cast<std::size_t>(k)] = st.current(f + k);
  }
  if (!em_basic_step(eh, v.data(), g.data(), next.data(), n, std::max<i8>(q, 1))) {
    a.stop = -1;
    return false;
  }
  for (i8 k = 0; k < np; ++k) st.next(f + k) = next[static_cast<std::size_t>(k)];
  ++a.updates;
  if (mark) MARK_EM_PARAMETERS(st, f, np, 61);
  return true;
}

// Element (e, c), c <= e, of the inverse coefficient matrix: from the dense
// block, or from row e's cells, whose columns fall from the diagonal on; the
// walk goes on from `cursor` (the row start at the first call of a row) and
// stops at the first column at or below c.  An unstored element reads as 0.
wp inverse_element(const INVERSE_BLOCKS& inv, i8 e, i8 c, i8& cursor) {
  if (e <= inv.NDENSE) return inv.dense(PACKED_LOWER_POSITION(e, c));
  const i8 end = inv.pointers(e);
  while (cursor <= end && inv.sparse.IX(1, cursor) > c) ++cursor;
  return cursor <= end && inv.sparse.IX(1, cursor) == c ? inv.sparse.X(cursor) : 0.0;
}

// The refined step of the US structure `us` (order n) of the term whose
// equations follow w, over the q levels of its identity partner: each
// level's block C_j and solutions u_j / sqrt(scale) are read, then refined
// from the basic estimate; FINISH_US_EM_UPDATE marks the parameters and the
// update stops.  A current matrix that is not positive definite keeps the
// basic values (warning, parameters marked, stop).
void EM_UPDATE_US_TERM(ERROR_HANDLER& eh, W7KEMU_ARGS& a, i8 us, bool us_first, i8 w, i8 q, i8 mode) {
  MIV_ROUTINE(eh, "EM_UPDATE_US_TERM");
  EM_PARAMETER_STATE& st = a.state;
  const i8 n = us_order(a.STRUC, us), f = a.STRUC(4, us), np = n * (n + 1) / 2;
  const i8 last_equation = w + 1 + n * q;
  if (a.inverse == nullptr || static_cast<i8>(a.SOLUTIONS.size()) < last_equation) {
    EHT_ADD_MESSAGE(eh, {.message = "the refined EM update of an unstructured structure needs the inverse coefficient "
                                    "matrix and the solutions of the equations",
                         .terminate = true});
    return;
  }
  std::vector<std::vector<wp>> C, u;
  if (!try_allocate_elements(C, q) || !try_allocate_elements(u, q)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max<i8>(q, 1) * (np + n) + np});
    a.stop = -1;
    return;
  }
  const wp sigma_scale = std::sqrt(a.scale);
  std::vector<i8> eq(static_cast<std::size_t>(n));
  for (i8 j = 1; j <= q; ++j) {
    auto& cj = C[static_cast<std::size_t>(j - 1)];
    auto& uj = u[static_cast<std::size_t>(j - 1)];
    if (!try_allocate_elements(cj, np) || !try_allocate_elements(uj, n)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max<i8>(q, 1) * (np + n) + np});
      a.stop = -1;
      return;
    }
    for (i8 d = 1; d <= n; ++d) eq[static_cast<std::size_t>(d - 1)] = w + 1 + (us_first ? (d - 1) * q + j : (j - 1) * n + d);
    for (i8 r = 1; r <= n; ++r) {
      const i8 e = eq[static_cast<std::size_t>(r - 1)];
      uj[static_cast<std::size_t>(r - 1)] = a.SOLUTIONS[static_cast<std::size_t>(e - 1)] / sigma_scale;
      i8 cursor = e > a.inverse->NDENSE ? a.inverse->pointers(e - 1) + 1 : 0;
      for (i8 c = r; c >= 1; --c)
        cj[pk(r, c)] = inverse_element(*a.inverse, e, eq[static_cast<std::size_t>(c - 1)], cursor);
    }
  }
  std::vector<wp> V(static_cast<std::size_t>(np)), sigma(static_cast<std::size_t>(np));
  for (i8 k = 0; k < np; ++k) {
    V[static_cast<std::size_t>(k)] = st.current(f + k);
    sigma[static_cast<std::size_t>(k)] = st.next(f + k);
  }
  const EM_REFINE_RESULT r = em_refined_step(eh, V, C, u, n, mode, sigma);
  if (eh.terminate) return;
  if (r.aborted) {
    MARK_EM_PARAMETERS(st, f, np, 61);
    a.stop = 1;
    return;
  }
  a.updates += r.steps;
  for (i8 k = 0; k < np; ++k) st.next(f + k) = sigma[static_cast<std::size_t>(k)];
  FINISH_US_EM_UPDATE(eh, st, f, n, r.c);
  a.stop = 1;
}

}  // namespace

void W7KEMU(ERROR_HANDLER& eh, W7KEMU_ARGS& a) {
  MIV_ROUTINE(eh, "W7KEMU");
  const i8 mode = a.t == 0 ? 5 : a.t;
  if (a.t == 3 || a.t == 4) a.o = 0;
  const i8 nstruc = a.STRUC.columns();
  const auto code = [&](i8 s) { return s >= 1 && s <= nstruc ? a.STRUC(3, s) : -1; };
  if (a.selector == 2) {
    for (const i8 r : a.SECTION_STRUCTURES) {
      if (code(r) != 0 || code(r + 1) != KIND_US || outside(a, r + 1)) continue;
      if (!basic_update(eh, a, r + 1, a.STRUC(1, r))) return;
      if (a.o >= 1) return;
    }
  }
  i8 w = 0;  // equations of the terms before this one
  for (std::size_t t = 0; t < a.TERM_CODES.size(); ++t) {
    const i8 id = a.TERM_CODES[t];
    const i8 before = w;
    if (t < a.TERM_SIZES.size()) w += a.TERM_SIZES[t];
    if (id < 20000) continue;
    const i8 first = id % 10000;
    i8 us = 0, partner = 0;
    if (code(first) == KIND_US) {
      us = first, partner = first + 1;
    } else if (code(first + 1) == KIND_US) {
      us = first + 1, partner = first;
    } else {
      continue;
    }
    if (outside(a, us)) continue;
    const bool refine = mode != 5 && code(partner) == 0;
    if (!basic_update(eh, a, us, a.STRUC(1, partner), !refine)) return;
    if (refine) {
      EM_UPDATE_US_TERM(eh, a, us, us == first, before, a.STRUC(1, partner), mode);
      if (eh.terminate) return;
    } else if (mode == 5 && a.o >= 1) {
      a.stop = 1;
    }
    if (a.stop != 0) return;
  }
}

}  // namespace miv
