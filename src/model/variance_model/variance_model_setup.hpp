// The variance model of a job, set up once its design matrix is formed: the
// residual weight matrix of a weighted or non-normal model, start values from
// the data, the residual sections and R structures, a G structure for every
// random term (its own parameter, a structure from its model function, or a
// default), overlaid terms resolved, power and user structures registered in
// the known-matrix store, parameter kinds and links, held parameters, the
// job's initial values, and the listing notes on the size of the equations
// and on the shrinking of the first updates.
// Holds BIG_CHUNK_OF_AIDATA, L_GROW_PARAMETERS.
#pragma once

#include <functional>
#include <span>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "run/initial_values_type.hpp"
#include "json/json_core.hpp"
#include "model/parameters/force_gamma_initial_values.hpp"
#include "model/variance_model/stated_residual_model.hpp"
#include "model/variance_model/factor_structure.hpp"
#include "model/variance_model/default_residual_model.hpp"
#include "model/variance_model/residual_sections.hpp"
#include "model/variance_model/term_structures.hpp"
#include "model/variance_model/power_structures_setup.hpp"
#include "model/variance_model/multivariate_start_values.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

// Statuses of the set-up.
inline constexpr i8 BIG_CHUNK_OK = 0;
inline constexpr i8 BIG_CHUNK_CHECK_STRUCTURE_FIRST = 1;   // "check structure for X", integer 1
inline constexpr i8 BIG_CHUNK_CHECK_STRUCTURE_SECOND = 2;  // "check structure for X", integer 2
inline constexpr i8 BIG_CHUNK_EMPTY_KNOWN_MATRIX = 3;      // a known matrix of order 0 on the second component
inline constexpr i8 BIG_CHUNK_USER_STRUCTURE_OUTSIDE = 4;  // "unable to setup spatial structures"
inline constexpr i8 BIG_CHUNK_RESIDUAL_PROBLEM = 5;        // the residual set-up left a status

// Links of a term to its structures beyond those of variance_structures.hpp.
inline constexpr i8 LINK_NO_STRUCTURE = -999;  // the term's parameter was below -1000

// Single-precision decision constants, widened.
inline constexpr wp STEP_NOTE_BELOW = static_cast<wp>(0.95f);  // 0.949999988079071
inline constexpr wp STEP_NOTE_ABOVE = static_cast<wp>(1.05f);  // 1.0499999523162842

// The routines of the structure set-up that the steps call.  Every empty
// member calls the routine of the same name; tests put recording routines in
// their place.
struct BIG_CHUNK_ROUTINES {
  std::function<void(ERROR_HANDLER&, const COMMUNICATION&, const RESPONSE_TABLE&, std::span<wp>, i8, i8, wp, wp, i8)>
      starte;
  std::function<void(ERROR_HANDLER&, HAVE_RCOV_ARGS&)> have_rcov;
  std::function<void(ERROR_HANDLER&, const NOT_AUTOAR_ARGS&)> not_autoar;
  std::function<void(ERROR_HANDLER&, const NEWSTR_ARGS&)> newstr;
  std::function<void(ERROR_HANDLER&, const SETSTR_ARGS&)> setstr;
  std::function<void(ERROR_HANDLER&, SETUP_POWER_STRUCTURES_ARGS&)> setup_power_structures;
  std::function<void(ERROR_HANDLER&, const FORCE_GAMMA_ARGS&)> force_gamma_initial_values;
};

// What the residual set-up reads beyond the tables of the set-up itself: the
// record store and its tables for a residual formula (HAVE_RCOV), the label
// tables and data settings of the default residual (NOT_AUTOAR).
struct BIG_CHUNK_RESIDUAL_INPUTS {
  i8 scale_state = 0;           // variance-scale state (0, 1, 2); may change
  bool residual_scale = false;  // residual-scale switch
  wp given_start = 0.0;         // a start value given with the residual
  wp offset = 0.0;              // subtracted from the data values
  i8 fixed_traits = 0;          // traits whose matrix is a fixed identity (equal to the traits: all)
  i8 override_count = 0;        // multi-trait override count
  i8 rowfac = 0, colfac = 0, secfac = 0;  // out: the fields that sort the records
  std::span<i8> cell_index;     // the response table's cell index
  DST_TABLE level_map;
  DST_TABLE factor_table;
  i8 nfields = 0;
  i8 recode = 0;
  i8 idlimit = 0;
  fvector<i8> record_order;     // out
  // out: the design row of each data value in the order of the residual
  // structures; unallocated when the rows are in that order already.
  fvector<i8> value_rows;
};

// Everything BIG_CHUNK_OF_AIDATA reads and fills.  Pointers belong to the
// caller; per-factor and per-term tables are numbered from 1.
struct BIG_CHUNK_OF_AIDATA_ARGS {
  const COMMUNICATION* comm = nullptr;
  // The core data: AIOPT, the known-matrix store with its id list, the names
  // of the structure codes with the count of known matrices, the label tables
  // and per-field label codes of the data description.
  CORE_DATA* cd = nullptr;
  // What the initial values are applied from.
  JSON_CORE* json = nullptr;
  JPTR job = nullptr;
  const INITIAL_VALUES* initial_values = nullptr;
  STRING_ARRAY* labels = nullptr;  // out: the label of every parameter

  // The factor list.
  i8 NFACT = 0;
  const fixed_text_vector* FACTOR = nullptr;
  fvector<i8>* FLEVEL = nullptr;
  fvector<i8>* NLEV = nullptr;
  fmatrix<i8>* INTER = nullptr;
  const fvector<wp>* FACONST = nullptr;

  // The term lists; NFACTP, NEWORD, LEVELL, STRLNK, SUBMDS and the link
  // groups shrink when overlaid terms are removed.
  i8 NFACTP = 0;
  fvector<i8>* NEWORD = nullptr;
  fvector<i8>* LEVELL = nullptr;
  fvector<i8>* SUBMDS = nullptr;
  fvector<i8>* link_groups = nullptr;
  i8 FIRST_RANDOM_TERM = 0;
  i8 RANDOM_TERM_COUNT = 1;  // one more than the random terms
  i8 NEQR = 1;               // one more than the equations; lowered by removals
  i8 NEQD = 1;               // one more than the dense equations
  i8 submodel = 0;           // terms of another positive sub-model code are left out of the size note
  const RESIDUAL_SECTIONS* residual = nullptr;  // the residual block and RESIDUAL_GIVEN
  i8 residual_factor = 0;    // the factor whose levels name the residual sections, 0 for none

  // The data and the options.
  RESPONSE_TABLE response;   // the cells of the analysis (trait fastest)
  i8 design_rows = 0;        // rows of the design matrix
  i8 data_rows = 0;          // rows of the design matrix that hold data records
  i8 used_records = 0;       // records used
  i8 lbin = 0;               // values in one data record
  fvector<wp>* row_weights = nullptr;  // the weight of every design row; put into residual order
  fvector<i8>* row_index = nullptr;          // out: the design-row index map
  i8 NTRT = 1;
  i8 ASMV = 0;               // the "asmv"/"asuv" value
  i8 missing_values = 0;     // the missing-value option
  i8 response_field = 0;     // record field of the (first) response
  i8 family = 1, family2 = 1;  // GLM family codes (1 gaussian, 9 ordinal)
  i8 link = 1, link2 = 1;      // GLM link codes (1 identity)
  i8 weight1 = 0, weight2 = 0; // the two weight fields, 0 for none
  i8 quadrature_factor = 0;
  i8 thresholds = 0;         // threshold count of an ordinal model
  wp varscale = GAMMA_UNSET; // the varscale option, -1e-37 when not given
  wp step_size = 1.0;        // the step_size option as the further set-up left it
  wp* deviance = nullptr;    // the GLM deviance, set to 0 for a gaussian family
  i8* ncovar = nullptr;      // cleared
  i8 pedigree_size = 0;      // largest pedigree identity, 0 without a pedigree
  // The position table of matrix-backed factors: row 1, column INTER(2, k),
  // the store position of factor k's known matrix.  Not given: none.
  const fmatrix<i8>* positions = nullptr;
  const fvector<i8>* held = nullptr;  // held-parameter list, 0-ended; not allocated: none
  BIG_CHUNK_RESIDUAL_INPUTS residual_inputs;

  // The variance model (out).
  fmatrix<i8>* STRUC = nullptr;
  i8 NSTRUC = 0;
  i8 NSECT = 0;               // in: the residual sections, 0 without a residual formula
  fmatrix<i8>* NRSECT = nullptr;
  i8 NSPAT = 0;               // in as the residual sections left it
  i8 NVTRT = 1;
  fvector<wp>* GAMMAS = nullptr;  // in: one initial value per term
  i8 NGAMMA = 0;
  fvector<i8>* GCODE = nullptr;   // in: one code per term
  fvector<i8>* GKIND = nullptr;
  fvector<i8>* GKEY = nullptr;
  fvector<i8>* GSAME = nullptr;
  fvector<i8>* STRLNK = nullptr;
  i8 NEQX = 0;                // equations left out of the size note
  i8 status = BIG_CHUNK_OK;
  bool structures_ready = false;

  BIG_CHUNK_ROUTINES routines;
};

// Sets the variance model up (see the top of this file).  Every array is
// grown in place; NRSECT, STRUC, GKIND, STRLNK and GSAME are allocated on
// every way out.  Messages:
//   Error "Sorry. Multiple threshold model not allowed in this R structure"
//   Warning "you may need to explicitly fit missing values" (integer 1 or 2)
//   Warning "model may not converge correctly when ASMV <n> is used with
//     weights that vary across traits, use a univariate form instead"
//   Internal "was expected LL2 to be zero, LL2 = <n>"
//   Error "check structure for <factor>" (integer 1 or 2)
//   Notice "Give explicit variance structure for <factor>" with the
//     continuation "if it includes a pedigree component."
//   Notice "Check IDV structure is correct for <factor>"
//   Note "Assuming US x I variance structure for <factor>"
//   Note "structure <A> overlays <B>"; Errors "failed overlaying <factor>"
//     (a run) and "Failed overlaying <factor>" (a single term)
//   Internal "NESTR IS NOT WORKING AFTER REFACTOR"
//   Error "unable to setup spatial structures"
//   Note "forming <n> equations: <d> dense"
//   Note "initial updates will be shrunk by factor <f8.3>[ SC]"
void BIG_CHUNK_OF_AIDATA(ERROR_HANDLER& eh, BIG_CHUNK_OF_AIDATA_ARGS& a);

// Makes room for n parameters: GAMMAS and GSAME to at least n + 1 entries,
// GCODE, GKEY and GKIND to at least n, keeping contents (new entries 0).
void L_GROW_PARAMETERS(ERROR_HANDLER& eh, i8 n, fvector<wp>& GAMMAS, fvector<i8>& GCODE, fvector<i8>& GKEY,
                       fvector<i8>& GKIND, fvector<i8>& GSAME);

}  // namespace miv
