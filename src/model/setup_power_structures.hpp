// The distance-based (power) structures of a model: the coordinates of the
// points of each structure registered in the known-matrix store with a
// storage kind from 6001 on.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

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
};

// Not available in this build: records a terminating error saying so.
void SETUP_POWER_STRUCTURES(ERROR_HANDLER& eh, SETUP_POWER_STRUCTURES_ARGS& a);

}  // namespace miv
