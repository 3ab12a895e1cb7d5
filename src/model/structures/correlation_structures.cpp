// Holds W7KVCO.

#include <cmath>
#include <span>
#include <string>

#include "core/text/value_to_text.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"
#include "relmat/dense/packed_cholesky_inverse.hpp"

namespace miv {

namespace {

constexpr wp kZeroStart = static_cast<wp>(0.01f);   // 0.009999999776482582
constexpr wp kLagOneStart = static_cast<wp>(0.1f);  // 0.10000000149011612
constexpr wp kShrink = static_cast<wp>(0.99f);      // 0.9900000095367432
constexpr i8 kMaxShrinks = 10;

inline std::size_t pk(i8 r, i8 c) { return static_cast<std::size_t>(r * (r - 1) / 2 + c - 1); }

void set_triple(DESCRIPTION_COLUMN col, std::size_t at, i8 form, i8 scale, i8 id) {
  col[at] = form;
  col[at + 1] = scale;
  col[at + 2] = id;
}

void inversion_warning(ERROR_HANDLER& eh, i8 k) {
  EHT_ADD_MESSAGE(eh, {.message = "failed to invert the CORR structure (leading minor order=" +
                                  INTEGER_I8B_TO_STRING(k) + ")",
                       .etype = ETYPE_WARNING});
}

// Lag derivatives of a correlation matrix whose inverse is the packed ci:
// for lag k, twice the sum of C^-1 along the k-th sub-diagonal, with the
// description 5000 + k.
void lag_derivatives(STRUCTURE_CONTEXT& ctx, std::span<const wp> ci, i8 ri_id) {
  const i8 n = ctx.n, f = ctx.first;
  for (i8 k = 1; k <= n - 1; ++k) {
    W7KVDE(ctx, f + k - 1, 5000 + k, ctx.scale, 0, 5000 + k, ctx.inverse_scale, ri_id);
    wp s = 0.0;
    for (i8 r = k + 1; r <= n; ++r) s += 2.0 * ci[pk(r, r - k)];
    ctx.a.dlogdet(f + k - 1) += s;
  }
}

// A general correlation matrix, one parameter per element of its strict
// lower triangle.  A matrix that cannot be inverted is shrunk towards the
// identity, at most ten times.
void general(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n, m = n * (n + 1) / 2, f = ctx.first;
  WORKING_MATRIX_PLACE r, ri;
  const WORKING_MATRIX_TUPLE tuples[] = {{m, "R", &r}, {m, "Ri", &ri}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "General Correlation");
  if (eh.terminate) return;
  const std::span<wp> rv = WORKING_MATRIX_VALUES(a.work, r.id, m);
  const std::span<wp> riv = WORKING_MATRIX_VALUES(a.work, ri.id, m);
  const DESCRIPTION_COLUMN mc = ctx.matrix_column();
  set_triple(mc, 0, FORM_PACKED, ctx.scale, r.id);

  riv[0] = 1.0;
  i8 p = f;  // the parameter of element (row, c), row by row
  for (i8 row = 2; row <= n; ++row) {
    for (i8 c = 1; c < row; ++c, ++p) {
      if (a.iteration < 2) {
        if (a.codes(p) == CONSTRAINT_Z) {
          a.codes(p) = CONSTRAINT_F;
          a.gammas(p) = 0.0;
        } else if (a.codes(p) < CONSTRAINT_F && a.gammas(p) == 0.0) {
          a.gammas(p) = kZeroStart;
        }
        a.types(p) = PTYPE_CORRELATION;
      }
      riv[pk(row, c)] = a.gammas(p);
    }
    riv[pk(row, row)] = 1.0;
  }
  std::copy(riv.begin(), riv.end(), rv.begin());
  set_triple(mc, 3, FORM_PACKED, ctx.inverse_scale, ri.id);

  for (i8 shrinks = 0;; ++shrinks) {
    i8 k = 0;
    SMILM(eh, riv, n, ctx.logdet(), false, k);
    if (eh.terminate) return;
    if (k == 0) break;
    inversion_warning(eh, k);
    std::string text = "Negative Definite CORG structure modified";
    if (!a.comm.SA_LIKE) text += " at iteration " + INTEGER_I8B_TO_STRING(a.iteration);
    EHT_ADD_MESSAGE(eh, {.message = text + ", model may not coverge to best solution", .etype = ETYPE_WARNING});
    if (shrinks == kMaxShrinks) {
      status = STRUCTURE_FAILED;
      return;
    }
    p = f;
    for (i8 row = 2; row <= n; ++row) {
      for (i8 c = 1; c < row; ++c, ++p) {
        wp& x = rv[pk(row, c)];
        x *= kShrink;
        if (x > 1.0) {
          status = STRUCTURE_FAILED;
          return;
        }
        a.gammas(p) = x;
        riv[pk(row, c)] = x;
      }
    }
    for (i8 row = 1; row <= n; ++row) rv[pk(row, row)] = riv[pk(row, row)] = 1.0;
  }

  if (n == 2) {
    lag_derivatives(ctx, riv, ri.id);
    return;
  }
  p = f;
  for (i8 row = 2; row <= n; ++row)
    for (i8 c = 1; c < row; ++c, ++p) {
      const i8 t = row * (row - 1) / 2 + c;
      a.dlogdet(p) = 2.0 * riv[pk(row, c)];
      W7KVDE(ctx, p, 1000 + t, ctx.scale, 0, 1000 + t, ctx.inverse_scale, ri.id);
    }
}

// One correlation per lag: a symmetric Toeplitz matrix.
void banded(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n, m = n * (n + 1) / 2, f = ctx.first;
  WORKING_MATRIX_PLACE r, ri;
  const WORKING_MATRIX_TUPLE tuples[] = {{n + 1, "R", &r}, {m, "Ri", &ri}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "Banded");
  if (eh.terminate) return;
  const std::span<wp> rv = WORKING_MATRIX_VALUES(a.work, r.id, n + 1);
  const std::span<wp> riv = WORKING_MATRIX_VALUES(a.work, ri.id, m);
  const DESCRIPTION_COLUMN mc = ctx.matrix_column();
  set_triple(mc, 0, FORM_TOEPLITZ, ctx.scale, r.id);
  rv[0] = 1.0;
  // A free lag-1 correlation is kept off zero; one fixed or constrained to
  // zero stays at zero like every other lag.
  if (a.gammas(f) == 0.0 && a.codes(f) != CONSTRAINT_Z && a.codes(f) != CONSTRAINT_F) a.gammas(f) = kLagOneStart;
  for (i8 k = 1; k <= n - 1; ++k) {
    const i8 p = f + k - 1;
    if (a.codes(p) == CONSTRAINT_Z) {
      a.codes(p) = CONSTRAINT_F;
      a.gammas(p) = 0.0;
    } else if (a.gammas(p) == 0.0) {
      a.codes(p) = CONSTRAINT_F;
    }
    a.types(p) = PTYPE_CORRELATION;
    rv[static_cast<std::size_t>(k)] = a.gammas(p);
  }
  for (i8 row = 1; row <= n; ++row)
    for (i8 c = 1; c <= row; ++c) riv[pk(row, c)] = rv[static_cast<std::size_t>(row - c)];
  set_triple(mc, 3, FORM_PACKED, ctx.inverse_scale, ri.id);
  i8 k = 0;
  SMILM(eh, riv, n, ctx.logdet(), false, k);
  if (eh.terminate) return;
  if (k > 0) {
    inversion_warning(eh, k);
    status = STRUCTURE_FAILED;
    return;
  }
  lag_derivatives(ctx, riv, ri.id);
}

// One common correlation: C = (1 - rho) I + rho J and C^-1 = a I + b J in
// closed form, each held as a Toeplitz generator.
void uniform(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n, f = ctx.first;
  a.types(f) = PTYPE_CORRELATION;
  WORKING_MATRIX_PLACE e, d, ci, c;
  const WORKING_MATRIX_TUPLE tuples[] = {{n, "", &e}, {n, "", &d}, {n, "", &ci}, {n, "", &c}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "Uniform");
  if (eh.terminate) return;
  const DESCRIPTION_COLUMN mc = ctx.matrix_column();
  set_triple(mc, 0, FORM_TOEPLITZ, ctx.scale, c.id);
  set_triple(mc, 3, FORM_TOEPLITZ, ctx.inverse_scale, ci.id);
  W7KVDE(ctx, f, FORM_TOEPLITZ, ctx.scale, d.id, FORM_TOEPLITZ, ctx.inverse_scale, e.id);

  // A correlation at +-1 is taken as +-0.999 for this evaluation alone.
  wp rho = ctx.leading;
  if (std::abs(1.0 - std::abs(rho)) < 0.0001) rho = std::copysign(0.999, rho);
  const wp nf = static_cast<wp>(n);
  const wp av = 1.0 / (1.0 - rho);
  const wp bv = -av * rho / ((nf - 1.0) * rho + 1.0);
  const wp cv = (nf - 1.0) * (nf * bv + 2.0 * av) * bv + av * av;
  const auto fill = [&](i8 id, wp diagonal, wp off) {
    const std::span<wp> g = WORKING_MATRIX_VALUES(a.work, id, n);
    g[0] = diagonal;
    for (std::size_t k = 1; k < g.size(); ++k) g[k] = off;
  };
  fill(c.id, 1.0, rho);
  fill(ci.id, av + bv, bv);
  fill(d.id, 0.0, 1.0);
  fill(e.id, cv - av * av, cv);
  a.dlogdet(f) = nf * (nf - 1.0) * bv;
  ctx.logdet() = std::log(std::abs(1.0 + (nf - 1.0) * rho)) + (nf - 1.0) * std::log(std::abs(1.0 - rho));
  status = STRUCTURE_EVALUATED_ALT;
}

}  // namespace

// The correlation part of a COR structure; its form follows from the number
// of correlations q against the dimension n, tested in the order general,
// banded, uniform (so n = 2 is general).
void W7KVCO(STRUCTURE_CONTEXT& ctx, i8& status) {
  status = STRUCTURE_EVALUATED;
  const i8 n = ctx.n, q = ctx.order;
  if (q == n * (n - 1) / 2) {
    general(ctx, status);
  } else if (q == n - 1) {
    banded(ctx, status);
  } else if (q == 1) {
    uniform(ctx, status);
  } else {
    status = STRUCTURE_FAILED;
  }
}

}  // namespace miv
