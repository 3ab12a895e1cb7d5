// The structure evaluation driver W7KVSF: evaluates every variance structure
// at the current parameters, once per iteration of the fit, through the
// structure routine of its kind.
//
// Results of a call (they live until the next call):
//   * the working-matrix store (its own AINV_MTXS, emptied at entry);
//   * the matrix-description table, rows 7 ... 12 x NSTRUC, and the
//     derivative-description table, rows 1 ... 6 x NGAMMA: two triples
//     (form code, scale reference, working-matrix id) per column, for the
//     matrix and its inverse (for a parameter: dV and V^-1 dV V^-1);
//   * the log-determinant of each structure and its derivative with respect
//     to each parameter.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/structure_evaluation/working_matrices.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// Status words of the structure routines.
inline constexpr i8 STRUCTURE_EVALUATED = 0;
inline constexpr i8 STRUCTURE_REPREPARE = 100;      // rows of STRUC rewritten: prepare and dispatch again
inline constexpr i8 STRUCTURE_EVALUATED_ALT = 130;  // evaluated (delegating steps)
inline constexpr i8 STRUCTURE_TERMINATED = 140;     // the error handler is terminated
inline constexpr i8 STRUCTURE_FAILED = 160;         // cannot be evaluated
inline constexpr i8 STRUCTURE_NO_SCALE = 333;       // evaluated, no scale terms wanted

inline constexpr wp SCALE_FLOOR = 1e-18;

// The arguments of W7KVSF.  The numbers are the argument positions that the
// structure routines refer to.
struct W7KVSF_ARGS {
  const COMMUNICATION& comm;       // 2  message style
  i8 nstruc;                       // 3
  fmatrix<i8>& struc;              // 4  16 x NSTRUC
  fvector<wp>& gammas;             // 5
  const fvector<wp>& previous;     // 6  parameter values before the last update
  i8 ngamma;                       // 7
  AINV_MTXS& work;                 // 8  working-matrix store
  fmatrix<i8>& derivative_desc;    // 9  rows 1 ... 6 x NGAMMA (out)
  fmatrix<i8>& matrix_desc;        // 10 rows 7 ... 12 x NSTRUC (out)
  AINV_MTXS& known;                // 11 registry of known matrices
  fvector<wp>& known_logdets;      // 12 one per known matrix
  fvector<i8>& codes;              // 13 constraint codes
  fvector<i8>& types;              // 14 parameter-type codes
  fvector<wp>& logdet;             // 16 one per structure (out)
  fvector<wp>& dlogdet;            // 17 one per parameter (out)
  i4& zeroed_flag;                 // 31 set by the diagonal structure (out)
  i8& bending;                     // 34 repairs of unstructured matrices (out)
  fvector<i8>* xfa_boundary_counters = nullptr;  // 15 one per parameter, read by the XFA structure
  i8 necode = 0;                   // 18 missing-value pattern records
  i8 weights_numerator = 0;        // 19 numerator of the kind -1 derivative; with argument 23 it
                                   //    selects adjustment weighting of missing-value patterns
  wp adjust = 0.0;                 // 20 the ADJUST constant
  const fvector<wp>* adjust_weights = nullptr;  // 21 adjustment weights, one per pattern record
  i8 adjusted_count = 0;           // 22 structures the ADJUST constant applies to
  i8 variance_scale = 0;           // 23 1 gives gamma-type variances (with NSECT < 2)
  fvector<wp>* per_parameter = nullptr;  // 24 read by the metric structure
  i8 ntrait = 0;                   // 25 number of traits (pattern mode of the unstructured structure)
  i8 nsect = 1;                    // 26 residual sections
  i8* xfa_schedule = nullptr;      // 27 the XFA schedule pair (W1, W2), two values
  i8* xfa_mode = nullptr;          // 28 W3: at 2 or more, zero specific variances at a bound revive
  wp correlation_bound = 0.0;      // 29 bound of the AR1 correlation
  wp* xfa_change = nullptr;        // 30 the fit's change measure (1.0 written back resets it)
  i8* xfa_probes = nullptr;        // specific variances at zero the XFA structures let go again
                                   //    to test their score (out, counted up)
  i8 iteration = 1;                // 32
  i8 release_iteration = 0;        // 33
  fmatrix<i8>* patterns = nullptr; // 35 missing-value pattern table, 5 x NECODE
  bool keep_boundary = false;      // 36
  wp weights_total = 0.0;          // 37 numerator of the kind -1 derivative when arg 19 <= 0
  // The rotation of XFA loadings (column by column, m rows, k columns);
  // nullptr is W7KXXFAR.  Tests give a recording double.
  void (*xfa_rotation)(ERROR_HANDLER& eh, std::span<wp> loadings, i8 m, i8 k) = nullptr;
  // The names of the factor list (STRUC rows 14 and 16 index it), for
  // messages that name a structure; nullptr or short: none are named.
  const std::vector<std::string>* factor_names = nullptr;
};

struct STRUCTURE_ROUTINE_TABLE;

// The evaluation context: the call's arguments and the structure in hand.
struct STRUCTURE_CONTEXT {
  ERROR_HANDLER& eh;
  W7KVSF_ARGS& a;
  i8 i = 0;                  // structure (column of STRUC)
  i8 n = 0;                  // dimension (halved in the doubled form)
  bool doubled = false;      // STRUC row 15 = 2
  bool correlation_form = false;  // STRUC row 6 = 1
  i8 p = 0;                  // parameters
  i8 kind = 0;
  i8 first = 0;              // first parameter in GAMMAS
  i8 order = 0;              // STRUC row 5 as set by the driver
  i8 level_reference = 0;    // -STRUC row 9
  wp leading = 1.0;          // GAMMAS(first), 1 without parameters
  i8 scale = 0;              // S: 0, id of OSCALE, or -id for one common variance
  i8 inverse_scale = 0;      // S': the same for OSCINV
  i8 variance_type = 1;      // parameter type of variances in this call

  i8& struc(i8 row) { return a.struc(row, i); }
  // The matrix-description column of the structure (rows 7 ... 12).
  DESCRIPTION_COLUMN matrix_column() { return DESCRIPTION_COLUMN(a.matrix_desc.column(i), 6); }
  // The derivative-description column of parameter k (a GAMMAS position).
  DESCRIPTION_COLUMN derivative_column(i8 k) { return DESCRIPTION_COLUMN(a.derivative_desc.column(k), 6); }
  wp& logdet() { return a.logdet(i); }
};

using STRUCTURE_ROUTINE = void (*)(STRUCTURE_CONTEXT& ctx, i8& status);

// The structure routines the driver dispatches to; tests may give a table of
// their own.
struct STRUCTURE_ROUTINE_TABLE {
  STRUCTURE_ROUTINE identity, ar1, ar2, ar3, ma1, arma, correlation, diagonal, unstructured, cholesky,
      antedependence, sar1, sar2, metric, own, factor_analytic, xfa;
};

// The routines of this build.
const STRUCTURE_ROUTINE_TABLE& DEFAULT_STRUCTURE_ROUTINES();

// Evaluates every structure.  Failures end in an error that terminates;
// structures not yet evaluated then keep zero columns and log-determinants.
void W7KVSF(ERROR_HANDLER& eh, W7KVSF_ARGS& a, const STRUCTURE_ROUTINE_TABLE* routines = nullptr);

// The error of a structure that cannot be evaluated, worded by its kind.
void STRUCTURE_FAILURE_ERROR(ERROR_HANDLER& eh, i8 kind);

// The delegating steps of kinds 6, 7, 10, 13 and 15.
void W7KVSF_METRIC_STEP(STRUCTURE_CONTEXT& ctx, i8& status);
void W7KVSF_OWN_STEP(STRUCTURE_CONTEXT& ctx, i8& status);
void W7KVSF_FACTOR_STEP(STRUCTURE_CONTEXT& ctx, i8& status);
void W7KVSF_XFA_STEP(STRUCTURE_CONTEXT& ctx, i8& status);

// Step 2 of W7KVSF: brings the known-matrix log-determinants up to date.
void KNOWN_MATRIX_LOGDETS(STRUCTURE_CONTEXT& ctx);

}  // namespace miv
