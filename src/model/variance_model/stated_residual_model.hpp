// The residual model of a job that states one: its sections and R
// structures, the forms that depend on the scale settings and on working
// weights, the multivariate check, and the match of the data records.
// Holds FORMAT_TERM_NAME, HAVE_RCOV.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {

// A model term in the job's notation: trimmed and left-adjusted; outside the
// stand-alone notation every "." becomes the interaction symbol and every
// "Trait" the name of the trait variable.
std::string FORMAT_TERM_NAME(const COMMUNICATION& comm, std::string_view term);

// The arguments of HAVE_RCOV, in its order.  The caller's further
// distribution settings reach it only through the weights-kind flag.
struct HAVE_RCOV_ARGS {
  const COMMUNICATION& comm;        // 2
  i8 nsect;                         // 3  (may be lowered by the record match)
  fmatrix<i8>& nrsect;              // 4  out: 3 x NSECT
  i8 columns;                       // 5  STRUC column count
  fmatrix<i8>& struc;               // 6  out
  const fvector<i8>& rterms;        // 7  residual term list
  std::span<wp> start;              // 8  start values S
  i8& ngamma;                       // 9
  fvector<i8>& types;               // 10 out: reallocated to NGAMMA + 1
  i8 n;                             // 11 entries of the factor list
  i8 lbin;                          // 12
  const fvector<i8>& nlev;          // 13
  fmatrix<i8>& inter;               // 14
  fvector<i8>& flevel;              // 15
  fvector<i8>& codes;               // 16
  fvector<wp>& gammas;              // 17
  const fvector<wp>& faconst;       // 18
  const fixed_text_vector& factor;  // 19
  i8& ntrt;                         // 20 set to 1 by the multivariate check
  i8 ntraits;                       // 21 T
  i8 nrecords;                      // 22 N
  i8 ncells;                        // 23 D
  i8& nspat;                        // 24
  wp varscale;                      // 25
  i8& scale_state;                  // 26
  i8& asmv;                         // 27 "asmv"/"asuv" value
  i8& rowfac;                       // 28
  i8& colfac;                       // 29
  i8& secfac;                       // 30
  std::span<i8> cell_index;         // 31 response table cell index
  DATA_STORE& store;                // 32
  DST_TABLE level_map;              // 33
  fvector<i8>& record_order;        // 34 out
  i8 nfields;                       // 35
  DST_TABLE factor_table;           // 36
  i8 recode;                        // 37
  i8& idlimit;                      // 38
  AINV_MTXS& known;                 // 39 registry of known matrices
  i8& next_column;                  // 40 out: first STRUC column after the residual ones
  i8 weights;                       // 41 weights column, 0 for none
  i8 family;                        // 42
  i8 override_count;                // 43 multi-trait override count
  bool weights_kind;                // 44
  bool residual_scale;              // 45
  STRUCTURE_NAME_TABLE& kind_names; // 46 variance-code table
  const fvector<i2>& label_codes;   // 47 label code per factor field
  i8& negative_kinds;               // 48 m, negative kind codes in use
  wp given_start;                   // 49
  i8& stop;                         // 50 out: cleared
};

// Errors that terminate:
//   "<!ASUV | the asuv option> must be set since the multivariate residual is not units.us(Trait)"
//   "there are <D> data records but the residual model implies <R> data records"
void HAVE_RCOV(ERROR_HANDLER& eh, HAVE_RCOV_ARGS& a);

}  // namespace miv
