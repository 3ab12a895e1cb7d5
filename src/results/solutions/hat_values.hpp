// Hat values of the data records: the quadratic form x'Cx of each record's
// design row with the inverse coefficient matrix C, times a scale.
// Hat values x'Cx of the records' design rows: AIRHAT
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The design rows and the inverse coefficient matrix.  Positions and
// equations count from 1: entry p of a span is element [p - 1].
struct AIRHAT_ARGS {
  i8 n = 0;                        // records
  std::span<const wp> X;           // design values: the response at a record's start, then its items
  std::span<const i8> Q;           // their equations: 1 or less at a start, items ascending from 2
  std::span<const i8> starts;      // start position of each record
  i8 neqd = 0;                     // dense equations
  std::span<const wp> w;           // by equation: 0 leaves that equation's items out
  fmatrix<wp>* resid = nullptr;    // RESID: (i, 1) becomes -1e-37 for a missing response
  std::span<wp> h;                 // out: the hat value of each record
  wp s = 1.0;                      // scale
  std::span<const wp> dense;       // C of the dense equations, packed lower triangle by rows
  std::span<const i8> columns;     // sparse cells of the other equations: column numbers
  std::span<const wp> cells;       // and values
  std::span<const i8> LC;          // by equation: position of the last cell of its row
  std::vector<i8>* stepped = nullptr;  // optional out: sparse cells passed over by each record
};

// h(i) = s x_i' C x_i over the record's items whose w is not 0; a record with
// the missing response -1e-37 gets -1e-37 in h and RESID(i, 1).  The cells of
// a sparse row are read from LC(e) downwards, their columns ascending, one
// walk per item carried from one earlier item to the next.  An item of a
// sparse equation with LC(e) < 1 records "unexpected value for LC" (internal)
// and stops; the hat values already formed stand.
void AIRHAT(ERROR_HANDLER& eh, const AIRHAT_ARGS& a);

// The fitting driver's call, at the scale st.hat_scale, over the design rows
// of the fit's st.fit.NROWS analysis records and the inverse coefficient
// matrix that the fit keeps (st.fit.REPORT); the hat values go to
// REPORT.HAT_VALUES.  A fit that keeps no inverse, or no design row start
// for every analysis record, records "the hat values (AIRHAT) are not connected to the fit
// in this build: the fit keeps no ..." (code ehc_not_implemented).
void AIRHAT(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
