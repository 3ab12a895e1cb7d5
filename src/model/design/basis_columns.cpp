// Holds AIXSPL, ADD_LEVEL_CODED_VALUE (declared in model/design/basis_columns.hpp).

#include "model/design/basis_columns.hpp"

#include <cmath>

#include "core/alloc/fvector_element.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {

void AIXSPL(ERROR_HANDLER& eh, DESIGN_MTX& dm, i8 kind, i8 m, i8 s, const BASIS_LINK_TABLE& links,
            const AINV_MTXS& amtxs, i8 p, i8 f, i8 offset, i8& missing) {
  MIV_ROUTINE(eh, "AIXSPL");
  missing = 0;
  if (s < 1 || s > static_cast<i8>(links.size())) return;
  const BASIS_LINK& link = links[static_cast<std::size_t>(s - 1)];
  if (link.id < 1 || link.id > amtxs.size()) return;
  const AINV_MTX& e = amtxs.entry(link.id);
  const i8 b = link.base;
  i8 w = 0;
  if (!FVECTOR_ELEMENT(e.LAINV, p, w)) return;
  // The order of these two tests matters: a point marked -1 takes the fallback f, and a fallback
  // of 0 must then add nothing too.
  if (w == -1) w = f;
  if (w == 0) return;

  switch (kind) {
    case TERM_KIND_MDZ: {
      wp ov = 0.0;
      // The offset is held as a real. The negated comparison rejects NaN as well as huge values,
      // whose conversion to an integer would be undefined.
      if (!FVECTOR_ELEMENT(e.AINV, b + 1, ov) || !(std::fabs(ov) < 9.0e18)) return;
      const i8 o = static_cast<i8>(ov);
      i8 k0 = 0, k1 = 0;
      if (!FVECTOR_ELEMENT(e.LAINV, o + w, k0) || !FVECTOR_ELEMENT(e.LAINV, o + w + 1, k1)) return;
      // The next point's start less one is this point's last entry, so two equal starts mean an
      // empty row.
      k1 -= 1;
      if (k1 < k0) return;
      DMT_RESERVE(dm, eh, k1 - k0 + 1);
      if (eh.terminate) return;
      for (i8 k = k0; k <= k1; ++k) {
        wp v = 0.0;
        i8 col = 0;
        if (!FVECTOR_ELEMENT(e.AINV, k + 1, v) || !FVECTOR_ELEMENT(e.LAINV, o + k + 1, col)) return;
        DMT_ADD_VALUE(dm, eh, v, col, offset);
        if (eh.terminate) return;
        if (v == MISSING_VALUE) missing += 1;
      }
      return;
    }
    case TERM_KIND_MBF:
    case TERM_KIND_LEG:
    case TERM_KIND_POL: {
      if (m < 1) return;
      DMT_RESERVE(dm, eh, m);
      if (eh.terminate) return;
      for (i8 i = 1; i <= m; ++i) {
        wp v = 0.0;
        // Values lie column by column, b apart: with b = 10 and w = 3, column 2 is read from entry
        // 23.
        if (!FVECTOR_ELEMENT(e.AINV, w + b * i, v)) return;
        if (v == MISSING_VALUE) {
          missing += 1;
        } else if (v != 0.0) {
          DMT_ADD_VALUE(dm, eh, v, i, offset);
          if (eh.terminate) return;
        }
      }
      return;
    }
    case TERM_KIND_FAC:
      DMT_ADD_VALUE(dm, eh, 1.0, w, offset);
      return;
    case TERM_KIND_SPL: {
      if (m < 1) return;
      // Here the m values of a point lie together: b = 20, m = 4 and w = 3 give entries 29 to 32.
      const i8 first = b + (w - 1) * m + 1, last = b + w * m;
      // Both ends are checked because the run is handed on as a bare pointer and a length.
      if (!e.AINV.allocated() || first < e.AINV.lbound() || last > e.AINV.ubound()) return;
      const wp* values = &e.AINV(first);
      DMT_ADD_ARRAY(dm, eh, values, m, 1, offset);
      return;
    }
    default:
      return;
  }
}

void ADD_LEVEL_CODED_VALUE(ERROR_HANDLER& eh, DESIGN_MTX& dm, wp v, i8 d, i8 m, i8 offset) {
  MIV_ROUTINE(eh, "ADD_LEVEL_CODED_VALUE");
  if (v == 0.0 || d <= 0) return;
  // The level past the last column is minus the sum of the others: for m = 3, d = 4 and v = 1 the
  // columns get -1, -1, -1.
  if (d > m) {
    DMT_ADD_CONSTANT_RUN(dm, eh, -v, 1, m, offset);
  } else {
    DMT_ADD_VALUE(dm, eh, v, d, offset);
  }
}

}  // namespace miv
