// The variance-parameter tables of a model as the constraint statements and
// the parameter files of earlier runs read and change them, gathered in one
// record.  Pointers belong to the model state; tables count from 1.
#pragma once

#include <span>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "job/statements/statement_model.hpp"
#include "model/parameters/template_file.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

struct VARIANCE_PARAMETER_STATE {
  const COMMUNICATION* comm = nullptr;
  i8 NGAMMA = 0;
  fmatrix<i8>* STRUC = nullptr;
  i8 NSTRUC = 0;
  i8 NSECT = 0;
  fmatrix<i8>* NRSECT = nullptr;
  i8 NFACTP = 0;
  const fvector<i8>* NEWORD = nullptr;
  i8 NFACT = 0;
  const fvector<i8>* NLEV = nullptr;
  fmatrix<i8>* INTER = nullptr;
  const fvector<i8>* FLEVEL = nullptr;
  const fixed_text_vector* FACTOR = nullptr;
  const fvector<wp>* FACONST = nullptr;
  fvector<i8>* TYFACT = nullptr;   // the link of each term to its structures (STRLNK)
  fvector<i8>* RP_GN = nullptr;    // GSAME
  fvector<wp>* RP_SCALE = nullptr; // GVCM: scale factors 1 ... NGAMMA, then the VCM block
  i8 RP_MODE = 1;                  // the code word of positive RP_GN links (1: one scale each)
  fvector<wp>* GAMMAS = nullptr;
  fvector<i8>* GCODE = nullptr;
  fvector<i8>* GKIND = nullptr;
  i8 NTRT = 1;
  AINV_MTXS* known = nullptr;
  NUMBERED_WORDS<i8, 80>* AIOPT = nullptr;
  i8 FIRST_RANDOM_TERM = 0;
  const STRING_ARRAY* labels = nullptr;   // the label of every parameter
  const TSVIO_ARGS* templates = nullptr;  // the description of the parameter template files
  STATEMENT_MODEL* statements = nullptr;  // the term reader's model, for constraints naming terms
  // What a restart from an earlier run's ".rsv" file also reads and sets.
  i8 NEQ = 0;                                // mixed-model equations
  std::span<const i8> TERM_EQUATION_COUNTS;  // per term
  i8 NSPAT = 0;                              // structures of each residual section
  wp* step_size = nullptr;                   // the job option, replaced by its root on an unchanged model
  i8* aipenalty = nullptr;                   // the option AIOPT(39) is taken from
  i8 MAXIT = -999;                           // -999 while unset
};

}  // namespace miv
