// The VCM group of the parameter update: VCM_READ_GROUP, VCM_TRANSFORM, VCM_BACK_MAP, VCM_RESTRAIN

#include "engine/update/parameter_update_vcm.hpp"

#include <algorithm>
#include <cmath>

#include "core/alloc/reallocate.hpp"
#include "engine/update/parameter_step_rules.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// The literal is rounded to single precision first, so writing it as a plain 0.999 would shift the
// limit by a tiny amount.
constexpr wp kCorrelationLimit = static_cast<wp>(0.999f);

// Index from 0 into the lower triangle stored row by row: (3, 2) and (2, 3) both give 3 * 2 / 2 +
// 2 - 1 = 4. Fortran-style vectors that start at 1 need one more, as in VCM_BACK_MAP.
inline std::size_t pk(i8 i, i8 j) {  // packed (i, j), either order, from 1
  const i8 hi = std::max(i, j), lo = std::min(i, j);
  return static_cast<std::size_t>(hi * (hi - 1) / 2 + lo - 1);
}

void out_of_range(ERROR_HANDLER& eh, const char* what) {
  EHT_ADD_MESSAGE(eh, {.message = what, .etype = ETYPE_INTERNAL, .terminate = true});
}

}  // namespace

// Fills the sizes and coefficient blocks of g and allocates its index arrays. L, P and D get their
// contents in VCM_TRANSFORM. On false the error has been reported and g may be partly filled, so
// it must not be used.
bool VCM_READ_GROUP(ERROR_HANDLER& eh, const W7KUPD_ARGS& a, VCM_GROUP& g) {
  const i8 stride = std::max<i8>(a.coefficient_stride, 1);
  const i8 first = a.R * a.C + 1;  // the cell, as an entry of the coefficient vector
  auto entry_at = [&](i8 e) { return (e - 1) * stride + a.CONSTRAINT_COEFFICIENTS.lbound(); };
  if (first < 1 || entry_at(first) > a.CONSTRAINT_COEFFICIENTS.ubound()) {
    out_of_range(eh, "the VCM cell lies beyond the constraint coefficients");
    return false;
  }
  // One number packs both sizes as 1000 * NV + NL: 2005 means NV = 2 and NL = 5, followed by 2 * 2
  // * 5 = 20 block entries. NL can therefore not exceed 999.
  const i8 cell = static_cast<i8>(a.CONSTRAINT_COEFFICIENTS(entry_at(first)));
  g.NV = cell / 1000;
  g.NL = cell - 1000 * g.NV;
  const i8 size = 2 * g.NV * g.NL;
  if (g.NV < 1 || g.NL < g.NV || entry_at(first + size) > a.CONSTRAINT_COEFFICIENTS.ubound()) {
    out_of_range(eh, "the VCM blocks do not fit the constraint coefficients");
    return false;
  }
  if (!try_allocate_elements(g.L, g.NL) || !try_allocate_elements(g.P, g.NL) || !try_allocate_elements(g.D, g.NV) ||
      !try_allocate_elements(g.blocks, size)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * g.NL + g.NV + size});
    return false;
  }
  for (i8 k = 1; k <= size; ++k)
    g.blocks[static_cast<std::size_t>(k - 1)] = a.CONSTRAINT_COEFFICIENTS(entry_at(first + k));
  return true;
}

// Replaces the NL modelled parameters by NV VCM parameters v, where the modelled values are B1' v.
// The first NV members serve as slots for v and the others are zeroed, so the system keeps its
// order n. Scores follow the chain rule with B1, and the matrix becomes B1 W B1'. Allocation and
// position checks come before any parameter, score or matrix entry changes.
void VCM_TRANSFORM(ERROR_HANDLER& eh, VCM_FRAME& f, VCM_GROUP& g) {
  W7KUPD_ARGS& a = f.a;
  const i8 nv = g.NV, nl = g.NL, n = a.NPAR;
  std::vector<wp> J, x;
  if (!try_allocate_elements(J, nv * n) || !try_allocate_elements(x, nv + nl)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(nv + nl, nv * n)});
    return;
  }
  // Step 1: the first NL members in GAMMAS order and their positions.
  i8 found = 0;
  for (i8 p = 1; p <= a.NGAMMA && found < nl; ++p)
    if (a.CONSTRAINT_LINKS(p) < 0) {
      g.L[static_cast<std::size_t>(found)] = p;
      g.P[static_cast<std::size_t>(found)] = a.PARAMETER_MAP(1, p);
      ++found;
    }
  // Testing k > found first keeps p(k) from being read for a member that was not found.
  for (i8 k = 1; k <= nl; ++k)
    if (k > found || g.p(k) < 1 || g.p(k) > n) {
      out_of_range(eh, "a parameter of the VCM group is not in the AI system");
      return;
    }
  auto Jk = [&](i8 k, i8 c) -> wp& { return J[static_cast<std::size_t>((c - 1) * nv + k - 1)]; };
  auto X = [&](i8 k) -> wp& { return x[static_cast<std::size_t>(k - 1)]; };
  // Step 2: the VCM slots take the kind of their first modelled parameter.
  if (!g.types_moved) {
    // The shift is added once per group even if the transform runs again. D remembers it so that
    // VCM_BACK_MAP can subtract it.
    g.types_moved = true;
    i8 differ = 0;
    for (i8 k = 1; k <= nv; ++k) {
      g.D[static_cast<std::size_t>(k - 1)] = 0;
      i8 kind = 0;
      bool first = true;
      for (i8 m = 1; m <= nl; ++m) {
        if (g.B1(k, m) == 0.0) continue;
        if (first) {
          kind = a.GAMMA_TYPES(g.l(m));
          g.D[static_cast<std::size_t>(k - 1)] = kind - a.GAMMA_TYPES(g.l(k));
          first = false;
        } else if (a.GAMMA_TYPES(g.l(m)) != kind) {
          ++differ;
        }
      }
    }
    if (differ > 0 && a.ITERATION == 1)
      EHT_ADD_MESSAGE(eh, {.message = "VCM constraints link parameters of different types!", .etype = ETYPE_WARNING});
    // Applied only after every D is known, because the slots are themselves modelled members whose
    // original kinds the loop above reads.
    for (i8 k = 1; k <= nv; ++k) a.GAMMA_TYPES(g.l(k)) += g.D[static_cast<std::size_t>(k - 1)];
  }
  // Step 3: values (all sums before any store).
  auto map_values = [&](fvector<wp>& values, bool mark) {
    for (i8 k = 1; k <= nv; ++k) {
      wp s = 0.0;
      for (i8 m = 1; m <= nl; ++m) s += g.B2(k, m) * values(g.l(m));
      X(k) = s;
    }
    for (i8 k = 1; k <= nl; ++k) {
      values(g.l(k)) = k <= nv ? X(k) : 0.0;
      if (mark && k > nv) a.CONSTRAINT_CODES(g.l(k)) = CONSTRAINT_C;
    }
  };
  map_values(a.GAMMAS, true);
  // Records the transformed values as the group's starting values, before the previous values go
  // through the same map.
  for (i8 k = 1; k <= nl; ++k) f.B[static_cast<std::size_t>(g.l(k) - 1)] = a.GAMMAS(g.l(k));
  map_values(a.PREVIOUS_GAMMAS, false);
  // Step 4: scores.
  auto S = [&](i8 i) -> wp& { return f.S[static_cast<std::size_t>(i - 1)]; };
  for (i8 k = 1; k <= nv; ++k) {
    wp s = 0.0;
    for (i8 m = 1; m <= nl; ++m) s += g.B1(k, m) * S(g.p(m));
    X(k) = s;
  }
  for (i8 k = 1; k <= nl; ++k) {
    S(g.p(k)) = k <= nv ? X(k) : 0.0;
    a.SCORES(g.p(k)) = S(g.p(k));
  }
  // Step 5: J = B1 W, then B1 W(P, P) B1' between the slots.
  auto W = [&](i8 i, i8 j) -> wp& { return f.W[pk(i, j)]; };
  for (i8 c = 1; c <= n; ++c)
    for (i8 k = 1; k <= nv; ++k) {
      wp s = 0.0;
      for (i8 m = 1; m <= nl; ++m) s += g.B1(k, m) * W(g.p(m), c);
      Jk(k, c) = s;
    }
  // Multiplies by B1' from the right, for the group's columns only. Each row is summed into X
  // first, since the slots being written are also inputs of the sums. Columns of members beyond NV
  // become zero.
  for (i8 k = 1; k <= nv; ++k) {
    for (i8 l = 1; l <= nv; ++l) {
      wp s = 0.0;
      for (i8 m = 1; m <= nl; ++m) s += Jk(k, g.p(m)) * g.B1(l, m);
      X(l) = s;
    }
    for (i8 l = 1; l <= nl; ++l) Jk(k, g.p(l)) = l <= nv ? X(l) : 0.0;
  }
  // Step 6: the rows from the first modelled position on, in W and V.
  auto slot_at = [&](i8 r) -> i8 {
    for (i8 k = 1; k <= nl; ++k)
      if (g.p(k) == r) return k;
    return 0;
  };
  auto put = [&](i8 r, i8 c, wp value) {
    f.W[pk(r, c)] = value;
    f.V[pk(r, c)] = value;
  };
  // Starting at p(1) relies on it being the smallest position of the group; earlier rows then hold
  // no member. Rows outside the group change only in member columns, while member rows are
  // rewritten whole. All values come from J, so overwriting W here cannot disturb them.
  for (i8 r = g.p(1); r <= n; ++r) {
    const i8 k = slot_at(r);
    if (k == 0) {
      for (i8 j = 1; j <= nl; ++j)
        if (g.p(j) < r) put(r, g.p(j), j <= nv ? Jk(j, r) : 0.0);
    } else {
      for (i8 c = 1; c <= r; ++c) put(r, c, k <= nv ? Jk(k, c) : 0.0);
    }
  }
}

// Undoes the change of parameters after the step: values and step return as B1' times their slot
// entries, and the inverse as B1' C B1. With NV = 1, B1 = (1, 2) and a slot entry of 0.25, the
// group's block becomes 0.25, 0.5 and 1. It needs L, P and D as VCM_TRANSFORM left them.
void VCM_BACK_MAP(ERROR_HANDLER& eh, VCM_FRAME& f, VCM_GROUP& g) {
  W7KUPD_ARGS& a = f.a;
  const i8 nv = g.NV, nl = g.NL, n = a.NPAR;
  std::vector<wp> Y, x;
  if (!try_allocate_elements(Y, n * nl) || !try_allocate_elements(x, nl)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nl * n});
    return;
  }
  auto X = [&](i8 j) -> wp& { return x[static_cast<std::size_t>(j - 1)]; };
  // Step 1: values and pass-start values.
  for (i8 j = 1; j <= nl; ++j) {
    wp s = 0.0;
    for (i8 k = 1; k <= nv; ++k) s += g.B1(k, j) * a.GAMMAS(g.l(k));
    X(j) = s;
  }
  for (i8 j = 1; j <= nl; ++j) {
    a.GAMMAS(g.l(j)) = X(j);
    f.B[static_cast<std::size_t>(g.l(j) - 1)] = X(j);
  }
  // Step 2: the step and the scores.
  auto S = [&](i8 i) -> wp& { return f.S[static_cast<std::size_t>(i - 1)]; };
  for (i8 j = 1; j <= nl; ++j) {
    wp s = 0.0;
    for (i8 k = 1; k <= nv; ++k) s += g.B1(k, j) * S(g.p(k));
    X(j) = s;
  }
  for (i8 j = 1; j <= nl; ++j) {
    S(g.p(j)) = X(j);
    a.SCORES(g.p(j)) = X(j);
  }
  // Step 3: the inverse, from its columns at the VCM slots taken before any
  // change.  Within the group it becomes M C_n M' (both sides mapped);
  // across it, the rows and columns C_n M'.
  auto C = [&](i8 r, i8 c) -> wp& { return a.AI_MATRIX(static_cast<i8>(pk(r, c)) + 1); };
  auto Yr = [&](i8 r, i8 k) -> wp& { return Y[static_cast<std::size_t>((k - 1) * n + r - 1)]; };
  for (i8 k = 1; k <= nv; ++k)
    for (i8 r = 1; r <= n; ++r) Yr(r, k) = C(r, g.p(k));
  auto slot_at = [&](i8 r) -> i8 {
    for (i8 k = 1; k <= nl; ++k)
      if (g.p(k) == r) return k;
    return 0;
  };
  auto across = [&](i8 r, i8 j) {  // row r outside the group, modelled column j
    wp s = 0.0;
    for (i8 k = 1; k <= nv; ++k) s += Yr(r, k) * g.B1(k, j);
    return s;
  };
  for (i8 r = g.p(1); r <= n; ++r) {
    const i8 i = slot_at(r);
    if (i == 0) {
      for (i8 j = 1; j <= nl; ++j)
        if (g.p(j) < r) C(r, g.p(j)) = across(r, j);
      continue;
    }
    for (i8 c = 1; c <= r; ++c) {
      const i8 j = slot_at(c);
      if (j == 0) {
        // Here r is the member and c lies outside, so the arguments swap: Y holds the outside row
        // c against the slots.
        C(r, c) = across(c, i);
        continue;
      }
      wp s = 0.0;
      for (i8 k = 1; k <= nv; ++k)
        for (i8 l = 1; l <= nv; ++l) s += g.B1(k, i) * Yr(g.p(l), k) * g.B1(l, j);
      C(r, c) = s;
    }
  }
  // Step 4: the types.
  for (i8 k = 1; k <= nv; ++k) a.GAMMA_TYPES(g.l(k)) -= g.D[static_cast<std::size_t>(k - 1)];
}

// Limits the new value n against the old value u and reports whether n was changed.
bool VCM_RESTRAIN(wp& n, wp u, i8 kind) {
  const wp before = n;
  if (kind == STEP_KIND_CORRELATION) {
    if (n / u < 0) {
      // A correlation that changes sign lands at half its old size on the other side: from 0.6, a
      // step to -0.9 gives -0.3.
      n = -0.5 * u;
    } else {
      const wp l = std::abs(u) + 0.25;
      // A correlation may grow by at most 0.25, or a third of the way to 1 if that is less. From
      // 0.4 the cap is 0.65; from 0.9 a step to 1.2 gives 2.9 / 3, about 0.967.
      if (std::abs(n) > std::min(l, kCorrelationLimit)) n = std::copysign(std::min(l, (std::abs(u) + 2) / 3), n);
    }
  } else if (kind == 1 && u > 0 && n < 0) {
    // A positive variance stepped below zero is halved instead: from 2, a step to -0.3 gives 1.
    n = 0.5 * std::abs(u);
  } else if (std::abs(n / u) > 5) {
    // Other changes are capped at five times the old size, keeping the new sign: from 2, a step to
    // 14 gives 10.
    n = std::copysign(5 * std::abs(u), n);
  }
  return n != before;
}

// Makes the modelled values consistent with the VCM by mapping them to v with B2 and back with
// B1'. With NV = 1, B1 = (1, 1) and B2 = (0.5, 0.5), values 2 and 4 both become 3. If allocation
// fails GAMMAS stays unchanged.
void VCM_PROJECT(ERROR_HANDLER& eh, const VCM_GROUP& g, fvector<wp>& GAMMAS) {
  const i8 nv = g.NV, nl = g.NL;
  std::vector<wp> w, z;
  if (!try_allocate_elements(w, nv) || !try_allocate_elements(z, nl)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(nv, nl)});
    return;
  }
  for (i8 j = 1; j <= nl; ++j) z[static_cast<std::size_t>(j - 1)] = GAMMAS(g.l(j));
  for (i8 k = 1; k <= nv; ++k) {
    wp s = 0.0;
    for (i8 m = 1; m <= nl; ++m) s += g.B2(k, m) * z[static_cast<std::size_t>(m - 1)];
    w[static_cast<std::size_t>(k - 1)] = s;
  }
  for (i8 j = 1; j <= nl; ++j) {
    wp s = 0.0;
    for (i8 k = 1; k <= nv; ++k) s += g.B1(k, j) * w[static_cast<std::size_t>(k - 1)];
    GAMMAS(g.l(j)) = s;
  }
}

}  // namespace miv
