/*
 * Reduces one column of the structure table to a weight code and a reciprocal scale, consulting
 * the matrix store only when the model code is negative.
 */
#include "engine/r_structure_rows.hpp"

namespace miv {

void GET_WT_INFO_UNI(ERROR_HANDLER& eh, i8 G, const fmatrix<i8>& STRUC, const AINV_MTXS& store, i8 r, wp s,
                     const fvector<wp>& GAMMAS, i8& code, wp& f1, wp& f2, std::optional<bool> squared) {
  MIV_ROUTINE(eh, "GET_WT_INFO_UNI");
  code = -3;
  if (G != 1) return;
  const i8 c = STRUC(3, r);
  const i8 w = STRUC(4, r);
  if (c == 0) {
    code = -1;
    f1 = 1.0 / s;
    if (w != 0) {
      const wp x = GAMMAS(w);
      f1 /= squared.value_or(false) ? x * x : x;
    }
    return;
  }
  if (c > 0) return;
  i8 target = 0;
  AMTXS_RESOLVE_ID(store, -c, target);
  // An id that does not resolve leaves target 0, which is never looked up as an entry; code then
  // stays -3.
  const i8 kind = target != 0 ? store.entry(target).storage : storage_unknown;
  if (kind == 6) {
    EHT_ADD_MESSAGE(eh, {.message = "unknown value of 6 for sparse matrix type", .etype = ETYPE_INTERNAL});
    return;
  }
  if (kind == storage_diagonal) code = -c;
  f2 = 1.0 / s;
  if (w > 0) f2 /= GAMMAS(w);
}

}  // namespace miv
