// Holds W7KLLIN_TERMS, W7KLLIN (declared in relmat/ainverse/ainverse_contributions.hpp).

#include "relmat/ainverse/ainverse_contributions.hpp"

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
  list.IX(1, i) = i;
  list.IX(2, i) = 0;
  list.X(i) = a.t;
  // One cursor per row, so that a row's second term continues from its first.
  i8 ri = i, rs = s, rd = d;
  W7KLLIN_TERMS(i, s, d, a, [&](i8 row, i8 column, wp value) {
    if (row == i && column == i) return;  // the head cell, assigned above
    i8& cursor = row == i ? ri : row == s ? rs : rd;
    W7KLLI(eh, list, cursor, column, value);
  });
}

}  // namespace miv
