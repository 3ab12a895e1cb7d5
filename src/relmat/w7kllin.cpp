/*
 * Adds the terms of one identity to a sparse lower triangle kept as linked rows: t at (i, i), then
 * products of t with the parent coefficients cs and cd. Parents that do not precede the identity
 * are reported and set to 0 first, and since s and d are references, the caller sees that reset.
 */
#include "relmat/w7kllin.hpp"

#include <string>

#include "core/containers/linked_rows.hpp"

namespace miv {

namespace {

void sequence_error(ERROR_HANDLER& eh, const char* parent, i8 i, i8 s, i8 d) {
  EHT_ADD_MESSAGE(eh, {.message = std::string("pedigree (DAM) sequence error (use !SORT qualifier), ") + parent +
                                  " set to unknown: " + std::to_string(i) + " " + std::to_string(s) + " " +
                                  std::to_string(d),
                       .etype = ETYPE_ERROR});
}

}  // namespace

void W7KLLIN(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& list, i8 i, i8& s, i8& d, const W7KLLIN_ARGS& a) {
  // A parent must come before its progeny; an identity given as its own
  // parent would put its terms on its own head cell.
  if (s >= i) {
    sequence_error(eh, "SIRE", i, s, d);
    s = 0;
  }
  if (d >= i) {
    sequence_error(eh, "DAM", i, s, d);
    d = 0;
  }
  // Assigned, not added: identity i must pass here before its progeny add to row i.
  list.IX(1, i) = i;
  list.IX(2, i) = 0;
  list.X(i) = a.t;

  const wp t = a.t, cs = a.cs, cd = a.cd;
  i8 ri = i, rs = s, rd = d;  // row cursors
  if (s <= 0 && d <= 0) return;
  if (s <= 0) {
    W7KLLI(eh, list, rd, d, t * cd * cd);
    W7KLLI(eh, list, ri, d, -cd * t);
  } else if (d <= 0) {
    W7KLLI(eh, list, rs, s, t * cs * cs);
    W7KLLI(eh, list, ri, s, -cs * t);
  } else if (s == d) {
    // Equal parents fold their products into one coefficient, so cs = cd = 0.5 summed gives c = 1.
    const wp c = a.sum_selfing ? cs + cd : 1.0;
    W7KLLI(eh, list, rs, s, t * c * c);
    W7KLLI(eh, list, ri, s, -c * t);
  } else if (s < d) {
    // Columns rise within each row; the last branch swaps the parents to keep that order.
    W7KLLI(eh, list, rs, s, t * cs * cs);
    W7KLLI(eh, list, rd, s, t * cs * cd);
    W7KLLI(eh, list, rd, d, t * cd * cd);
    W7KLLI(eh, list, ri, s, -cs * t);
    W7KLLI(eh, list, ri, d, -cd * t);
  } else {
    W7KLLI(eh, list, rd, d, t * cd * cd);
    W7KLLI(eh, list, rs, d, t * cs * cd);
    W7KLLI(eh, list, rs, s, t * cs * cs);
    W7KLLI(eh, list, ri, d, -cd * t);
    W7KLLI(eh, list, ri, s, -cs * t);
  }
}

}  // namespace miv
