/*
 * Sets up what the LDL-type structures share. The working matrices are registered first, and their
 * ids then go into the derivative descriptions, which refer to the matrices by id rather than by
 * span.
 */
#include "model/ldl_structures.hpp"

#include "model/time_series_structures.hpp"
#include "model/variance_structures.hpp"

namespace miv {

LDL_WORKING_MATRICES REGISTER_LDL_WORKING_MATRICES(STRUCTURE_CONTEXT& ctx, i8 m, const std::string& title) {
  WORKING_MATRIX_PLACE dri1, ri, dr1, r;
  const WORKING_MATRIX_TUPLE tuples[] = {{m, "dRi1", &dri1}, {m, "Ri", &ri}, {m, "dR1", &dr1}, {m, "R", &r}};
  ADD_WORKING_MATRIX_BLOCK(ctx.eh, ctx.a.work, tuples, title);
  LDL_WORKING_MATRICES w;
  // On failure the caller gets zero ids and empty spans.
  if (ctx.eh.terminate) return w;
  w.dri1_id = dri1.id;
  w.ri_id = ri.id;
  w.dr1_id = dr1.id;
  w.r_id = r.id;
  w.dri1 = WORKING_MATRIX_VALUES(ctx.a.work, dri1.id, m);
  w.ri = WORKING_MATRIX_VALUES(ctx.a.work, ri.id, m);
  w.dr1 = WORKING_MATRIX_VALUES(ctx.a.work, dr1.id, m);
  w.r = WORKING_MATRIX_VALUES(ctx.a.work, r.id, m);
  return w;
}

void LDL_DERIVATIVE_DESCRIPTIONS(STRUCTURE_CONTEXT& ctx, i8 base, const LDL_WORKING_MATRICES& w) {
  // t counts the lower triangle row by row: element (3, 2) is t = 5, so its parameter is ctx.first
  // + 4.
  for (i8 r = 1, t = 1; r <= ctx.n; ++r)
    for (i8 c = 1; c <= r; ++c, ++t) {
      const i8 p = ctx.first + t - 1;
      if (ctx.a.codes(p) == CONSTRAINT_F) {
        W7KVDE(ctx, p, base + 1, ctx.scale, 0, base + 1, ctx.inverse_scale, 0);
      } else {
        // The sign marks the diagonal: (2, 2) gives -2, (2, 1) gives 2.
        const i8 row = c == r ? -r : r;
        W7KVDE(ctx, p, base + t, row, w.dr1_id, base + t, row, -w.dri1_id);
      }
    }
}

}  // namespace miv
