// Holds LDL_START_NOT_POSITIVE_DEFINITE, LDL_DERIVATIVE_DESCRIPTIONS.

#include "model/structure_evaluation/ldl_structures.hpp"

#include "core/alloc/reallocate.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

// Sets up one evaluation of a structure parameterised by a packed triangle, and supplies its
// start-value error and its derivative descriptions. The constructor only copies the order and
// positions from the context; enter must then return true before the spans in w or the scratch
// copy v are used. A false return covers both failures and the order-1 case, so the caller has to
// read status together with the error handler. The matrix ids that enter stores are the ones
// LDL_DERIVATIVE_DESCRIPTIONS later writes out.
LDL_EVALUATION::LDL_EVALUATION(STRUCTURE_CONTEXT& c)
    : ctx(c), n(c.n), m(c.n * (c.n + 1) / 2), f(c.first), o(c.struc(STRUC_OPTION)) {}

bool LDL_EVALUATION::enter(i8& status, i8 kind_value, const std::string& title) {
  ERROR_HANDLER& eh = ctx.eh;
  status = STRUCTURE_EVALUATED;
  // A failed allocation leaves status at STRUCTURE_EVALUATED; only the return value and the
  // recorded error show it.
  if (!try_allocate_elements(rows, n) || !try_allocate_elements(pivots, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return false;
  }
  if (n == 1) {
    ctx.struc(STRUC_KIND) = KIND_ID;
    status = STRUCTURE_REPREPARE;
    return false;
  }
  ctx.kind = kind_value;
  // Order 3, for instance, needs 3 * 4 / 2 = 6 parameters. The packed loops over t rely on this,
  // as they would otherwise reach parameters of another structure.
  if (ctx.struc(STRUC_NPARAM) != m) {
    status = STRUCTURE_FAILED;
    return false;
  }
  WORKING_MATRIX_PLACE dri1, ri, dr1, r;
  const WORKING_MATRIX_TUPLE tuples[] = {{m, "dRi1", &dri1}, {m, "Ri", &ri}, {m, "dR1", &dr1}, {m, "R", &r}};
  ADD_WORKING_MATRIX_BLOCK(eh, ctx.a.work, tuples, title);
  if (eh.terminate) return false;
  w.dri1_id = dri1.id;
  w.ri_id = ri.id;
  w.dr1_id = dr1.id;
  w.r_id = r.id;
  w.dri1 = WORKING_MATRIX_VALUES(ctx.a.work, dri1.id, m);
  w.ri = WORKING_MATRIX_VALUES(ctx.a.work, ri.id, m);
  w.dr1 = WORKING_MATRIX_VALUES(ctx.a.work, dr1.id, m);
  w.r = WORKING_MATRIX_VALUES(ctx.a.work, r.id, m);
  if (!try_allocate_elements(v, m)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m});
    return false;
  }
  return true;
}

void LDL_START_NOT_POSITIVE_DEFINITE(STRUCTURE_CONTEXT& ctx) {
  const std::vector<std::string>* names = ctx.a.factor_names;
  auto name = [&](i8 f) {
    std::string s = names != nullptr && f >= 1 && f <= static_cast<i8>(names->size())
                        ? (*names)[static_cast<std::size_t>(f - 1)]
                        : std::string();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  const std::string part = name(ctx.struc(STRUC_COMPONENT)), whole = name(ctx.struc(STRUC_TERM));
  // Without a component name the text falls back on the structure number, such as "structure 3". A
  // term name equal to the component name is not repeated.
  std::string which = part.empty() ? "structure " + std::to_string(ctx.i) : part;
  if (!whole.empty() && whole != part) which += " in " + whole;
  EHT_ADD_MESSAGE(ctx.eh, {.message = "the initial values of " + which +
                                      " do not form a positive definite covariance matrix",
                           .etype = ETYPE_ERROR});
  EHT_ADD_MESSAGE(ctx.eh, {.message = "change its initial values to a positive definite matrix of order " +
                                      std::to_string(ctx.n) + " (variances on the diagonal), or omit them",
                           .etype = ETYPE_CONTINUATION});
}

void LDL_DERIVATIVE_DESCRIPTIONS(STRUCTURE_CONTEXT& ctx, i8 base, const LDL_WORKING_MATRICES& w) {
  for (i8 r = 1, t = 1; r <= ctx.n; ++r)
    for (i8 c = 1; c <= r; ++c, ++t) {
      const i8 p = ctx.first + t - 1;
      if (ctx.a.codes(p) == CONSTRAINT_F) {
        W7KVDE(ctx, p, base + 1, ctx.scale, 0, base + 1, ctx.inverse_scale, 0);
      } else {
        // Row 3 covers t = 4, 5, 6 and gives the row values 3, 3, -3.
        const i8 row = c == r ? -r : r;
        W7KVDE(ctx, p, base + t, row, w.dr1_id, base + t, row, -w.dri1_id);
      }
    }
}

}  // namespace miv
