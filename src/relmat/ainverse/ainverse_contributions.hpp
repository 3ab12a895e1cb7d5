// One identity's contributions to the inverse relationship matrix, added to
// the lower triangle of a linked-list sparse matrix: the identity's own
// weight t on its head cell and the terms of t·q·qᵀ, q = e_i − c_s·e_s −
// c_d·e_d, on the rows of the identity and its parents.
// Holds W7KLLIN_TERMS, W7KLLIN.
#pragma once

#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct W7KLLIN_ARGS {
  wp cs = 0.5;               // the sire's coefficient
  wp cd = 0.5;               // the dam's coefficient
  wp t = 1.0;                // the identity's weight
  bool sum_selfing = false;  // sire = dam: one parent with coefficient cs + cd
};

// The terms of identity i with parents s and d (already in order), in the
// order W7KLLIN enters them: emit(row, column, value) for each, the head
// cell (i, i, t) first.
template <class EMIT>
void W7KLLIN_TERMS(i8 i, i8 s, i8 d, const W7KLLIN_ARGS& a, EMIT&& emit) {
  const wp t = a.t, cs = a.cs, cd = a.cd;
  emit(i, i, t);
  if (s <= 0 && d <= 0) return;
  if (s <= 0) {
    emit(d, d, t * cd * cd);
    emit(i, d, -cd * t);
  } else if (d <= 0) {
    emit(s, s, t * cs * cs);
    emit(i, s, -cs * t);
  } else if (s == d) {
    const wp c = a.sum_selfing ? cs + cd : 1.0;
    emit(s, s, t * c * c);
    emit(i, s, -c * t);
  } else if (s < d) {
    emit(s, s, t * cs * cs);
    emit(d, s, t * cs * cd);
    emit(d, d, t * cd * cd);
    emit(i, s, -cs * t);
    emit(i, d, -cd * t);
  } else {
    emit(d, d, t * cd * cd);
    emit(s, d, t * cs * cd);
    emit(s, s, t * cs * cs);
    emit(i, d, -cd * t);
    emit(i, s, -cs * t);
  }
}

// Adds identity i (sire s, dam d; 0 or below unknown) to `list`, whose first
// i - 1 head cells hold the rows of the identities before it and whose head
// cell i is set here.  A parent numbered at or above i is out of order: the
// sequence message (type 4, the handler not terminated) is recorded and the
// parent is handed back as 0 and treated as unknown.
void W7KLLIN(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& list, i8 i, i8& s, i8& d, const W7KLLIN_ARGS& a);

}  // namespace miv
