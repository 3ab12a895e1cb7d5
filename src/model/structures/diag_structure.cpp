// Holds W7KVDI.

#include <cmath>
#include <string>

#include "core/text/value_to_text.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

// One variance per level: "R" and "Ri" as diagonals; a variance held at its
// boundary that collapses is set to 0.
void W7KVDI(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  status = STRUCTURE_EVALUATED;
  const i8 n = ctx.n;
  // Level k takes parameter first + k - 1, so the counts must match before anything is stored.
  if (ctx.struc(STRUC_NPARAM) != n) {
    status = STRUCTURE_FAILED;
    return;
  }
  WORKING_MATRIX_PLACE ri, r;
  const WORKING_MATRIX_TUPLE tuples[] = {{n, "Ri", &ri}, {n, "R", &r}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "Unstructured Diagonal");
  if (eh.terminate) return;
  const std::span<wp> rv = WORKING_MATRIX_VALUES(a.work, r.id, n);
  const std::span<wp> riv = WORKING_MATRIX_VALUES(a.work, ri.id, n);
  const i8 s = ctx.scale;
  for (i8 k = 1; k <= n; ++k) {
    const i8 j = ctx.first + k - 1;
    const auto kk = static_cast<std::size_t>(k - 1);
    W7KVDE(ctx, j, 100 + k, s, 0, 100 + k, s, ri.id);
    wp& g = a.gammas(j);
    // In this mode Ri receives the variance itself, not its reciprocal, and the log-determinant
    // and its derivative are left untouched.
    if (ctx.doubled) {
      if (a.codes(j) == CONSTRAINT_Z) {
        a.codes(j) = CONSTRAINT_F;
        g = 0.0;
      }
      riv[kk] = g;
      continue;
    }
    // A zero start is fixed at once. Later, a boundary variance is zeroed only when it falls below
    // a tenth of its previous value: from 0.5, 0.04 is zeroed but 0.06 stays.
    if (a.iteration == 1) {
      if (g == 0.0) a.codes(j) = CONSTRAINT_F;
    } else if (a.codes(j) == CONSTRAINT_B && !a.keep_boundary && g > 0.0 && a.previous.allocated() &&
               10.0 * g < a.previous(j)) {
      // g refers to the parameter itself, so the zero persists in the parameter vector and also
      // selects the zero branch below.
      g = 0.0;
      a.zeroed_flag = -1;
      std::string text = "Element of DIAG structure set to 0.0";
      if (!a.comm.SA_LIKE) text += " at iteration " + INTEGER_I8B_TO_STRING(a.iteration);
      EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_NOTICE});
    }
    if (g != 0.0) {
      // The log-determinant is a running sum over levels, and 1 / g is the derivative of each
      // term.
      ctx.logdet() += std::log(std::abs(g));
      a.dlogdet(j) = 1.0 / g;
      rv[kk] = g;
      riv[kk] = 1.0 / g;
    } else {
      // A zero variance has no reciprocal, so Ri gets a marker value and the level adds nothing to
      // the log-determinant.
      a.dlogdet(j) = 0.0;
      rv[kk] = 0.0;
      riv[kk] = GAMMA_UNSET;
    }
  }
  // Both diagonals are described with the same scale s.
  const auto mc = ctx.matrix_column();
  mc[0] = FORM_DIAGONAL;
  mc[1] = s;
  mc[2] = r.id;
  mc[3] = FORM_DIAGONAL;
  mc[4] = s;
  mc[5] = ri.id;
}

}  // namespace miv
