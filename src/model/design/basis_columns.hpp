// Columns of basis terms in the design matrix.  The spl, pol, leg, fac, mbf
// and mdz terms take their entries from a known matrix that holds, for every
// design point, the values of the term's columns; AIXSPL appends the values
// of the current record's design point to the design row.
// ADD_LEVEL_CODED_VALUE appends a value in the level coding that several
// other kinds of term use.
#pragma once

#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/design_mtx_type.hpp"

namespace miv {

// One row of the basis-link table: the basis term's known matrix and where
// its column values lie in the matrix's value array.  For a term set up from
// its design points, base = d x np (the point coordinates come first) and
// end = base + np x nc.
struct BASIS_LINK {
  i8 id = 0;    // identifier of the known matrix (a position of the store)
  i8 base = 0;  // base offset b of the column values
  i8 end = 0;   // end offset
};
// Row s of the table is element s - 1.
using BASIS_LINK_TABLE = std::vector<BASIS_LINK>;

// Appends the columns of the design point of position p of a basis term of
// the given kind with m columns, linked through row s of the table, at
// column offset + 1 onwards.  The point is the integer entry p of the known
// matrix; -1 takes the fallback f and 0 adds nothing.  By kind:
//   mdz  the compressed row of the point (starts and columns in the integer
//        array from offset o = trunc(real(b + 1)), values real(k + 1));
//   mbf, leg, pol  value real(w + b i) at column i = 1 ... m, zeros skipped;
//   fac  1.0 at column w;
//   spl  the m values real(b + (w - 1) m + 1 ...) as one dense run.
// Missing values (-1e-37) among the values of mdz, mbf, leg and pol terms
// are counted in `missing` (and not entered for mbf, leg and pol).  A link outside the table, a
// store position that does not exist, and a point or value position outside
// the arrays add nothing.
void AIXSPL(ERROR_HANDLER& eh, DESIGN_MTX& dm, i8 kind, i8 m, i8 s, const BASIS_LINK_TABLE& links,
            const AINV_MTXS& amtxs, i8 p, i8 f, i8 offset, i8& missing);

// Appends v in the level coding of d among m columns: nothing for v = 0 or
// d <= 0; v at column d for d <= m; -v at columns 1 ... m for d > m.
void ADD_LEVEL_CODED_VALUE(ERROR_HANDLER& eh, DESIGN_MTX& dm, wp v, i8 d, i8 m, i8 offset);

}  // namespace miv
