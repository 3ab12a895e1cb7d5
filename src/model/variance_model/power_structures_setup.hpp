// The distance-based (power) structures of a model: the coordinates of the
// points of each structure registered in the known-matrix store with a
// storage kind from 6001 on.
//
// The power entry after set-up: LAINV = (metric model, coordinates per point,
// group field, group runs, then one (group code, run start) pair per stored
// point when there is a group field); AINV = the coordinates point after point
// (1 or 2 reals each) or the default positions 1.0 ... n.
// Holds SETUP_POWER_STRUCTURES, AIDPOW.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {

// The arguments of SETUP_POWER_STRUCTURES.
struct SETUP_POWER_STRUCTURES_ARGS {
  i8 component = 0;                // the component id of the power entry
  AINV_MTXS* known = nullptr;
  i8 nsect = 0;
  fmatrix<i8>* struc = nullptr;
  fmatrix<i8>* nrsect = nullptr;
  fmatrix<i8>* inter = nullptr;
  i8 ncells = 0;                   // data cells, also the default end of the record range
  i8 lbin = 0;                     // values in one data record
  i8 nfact = 0;
  // Row 1, column INTER(2, k): the store position of the known matrix of
  // the matrix-backed factor k.  Not given: no factor is matrix-backed here.
  const fmatrix<i8>* positions = nullptr;
  i8 response_field = 0;           // record field of the response
  i8 missing_mode = 0;             // 0: records with a missing response are passed over
  // The record of each data cell in the order of the residual structures
  // (cell i is read from record (*cell_records)(i)); not given or not
  // allocated: cell i is record i.
  const fvector<i8>* cell_records = nullptr;
  DATA_STORE* store = nullptr;     // the records; read only when the coordinates come from the data
  DST_TABLE factor_table;          // what DST_READ_ROW takes
  DST_TABLE level_map;
  i8 nentries = 0;
  i8 recode = 0;
};

// Sets up the power entry of one component id.  Messages (all terminating):
//   Error "failed while setting up the power model" (a storage kind naming no
//     structure column, a field pair that cannot give the model's
//     coordinates, a matrix-backed factor without a store position)
//   Error "issue sorting X[,Y] values for Spatial structure, expected to find
//     <R> repeats of <n> coordinates" (from AIDPOW)
//   Internal "not expecting AINV to be allocated for ID = <p>"
void SETUP_POWER_STRUCTURES(ERROR_HANDLER& eh, SETUP_POWER_STRUCTURES_ARGS& a);

// Reduces the first `count` points of `coords` (d reals each) to the n
// distinct positions of structure column c of `struc`, in order of first
// appearance, in place.  The points must be the n positions repeated R =
// count / n times, either cyclically or in blocks of R; otherwise the Error
// above, with integer 1 (a further distinct point), 2 (a new point out of
// its block place) or 4 (counts not all R).  `sort` must be false.
void AIDPOW(ERROR_HANDLER& eh, std::span<wp> coords, i8 d, const fmatrix<i8>& struc, i8 c, i8 count, bool sort);

}  // namespace miv
