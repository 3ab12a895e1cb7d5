// The steps that one pass of the iteration calls, each on the state of the
// pass; each lives in the room of its stage (the comment at each declaration
// names its file).  A step handed a
// pass without the records it works on (a pass set up by hand, as tests do)
// records that it is not connected (code ehc_not_implemented, terminating).
// The step table of a pass; equation, ordering, R-wv steps: W7KXXS_PASS, W7KXXG_PASS, REORDER_PASS
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct W7KITR_PASS;
struct W7KITR_DEFERRED_ABSORPTION;
struct W7KWVA_ARGS;
struct ABSORBED_EQUATIONS;

// Records "<what> (<name>) is not connected to the iteration in this build"
// (code ehc_not_implemented, terminating) under the step's name.
void W7KITR_NOT_CONNECTED(ERROR_HANDLER& eh, const char* name, const char* what);

// The absorption of the mixed-model equations (numeric_absorption.hpp) on the state of
// the pass: the dense block, the sparse rows, the equation list and the
// absorption's record (a.absorption), the log-determinant into argument 63,
// the absorbed equations of each term into argument 44 and the solutions
// into argument 38; the factor is left for the later steps (p.factor).  The
// saved pattern is reused while the equation order stays the one it was made
// for and no term is dropped.  Without the record it records "the absorption
// of the mixed-model equations (W7KXXAIL) is not connected to the iteration
// in this build".
void W7KXXAIL(ERROR_HANDLER& eh, W7KITR_PASS& p);

// Step 24 of a pass that leaves its absorption for later (a.deferred; see
// deferred_absorption.hpp): when the absorption can be made later on
// storage of its own, the pass's sparse rows go to d with a copy of its
// dense block, of the equation order and of the options the absorption
// reads (d.formed true); otherwise d is left empty (d.formed false).
void W7KXXAIL_DEFER(W7KITR_PASS& p, W7KITR_DEFERRED_ABSORPTION& d);

// The working variables of the average-information step (working_variable_absorption.hpp)
// on the state of the pass: the AI list's rows absorbed into the packed AI
// matrix through the factor that W7KXXAIL left, then the inverse of the
// equations in equation order, which the scores read (p.inverse_diagonal,
// p.inverse_sparse and p.inverse_pointers).  Without the
// absorption's record it records "the working variables of the
// average-information step (W7KWVA) is not connected to the iteration in
// this build".
void W7KWVA(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The arguments that step hands W7KWVA (the pass needs its absorption's and
// lists' records): among them AIOPT(3) as the combined-block switch,
// max(1, AIOPT(57)) threads, -AIOPT(32) as the solution mode, AIOPT(61), the
// absorption's infill mode, as the switch that keeps the inversion off its
// supernodes (1), and the pass's working-variable dump unit.
W7KWVA_ARGS W7KWVA_PASS_ARGS(W7KITR_PASS& p);

// The update of the variance parameters (parameter_update.hpp) on the state of the
// pass: GAMMAS, the parameter list, the scaled AI matrix and the scores;
// the step factor handed to the update (written back into argument 35),
// AIOPT(10) as the EM update count, AIOPT(33), (36) and (62) as the EM
// control, the relaxation count and the keep-copies switch, the scale
// parameter handed to the update as the held parameter and ITSTAT(18) as
// the change of the log-likelihood.  The update's largest change and
// restrained count become p.update_values (AIOPT(23), (25)); its singular
// count is argument 62.  Without the update's records (a.update) it records
// "the update of the variance parameters (W7KUPD) is not connected to the
// iteration in this build".
void W7KUPD(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The working variables of the G structures (g_working_variables.hpp) on the state of
// the pass: the first list (cleared by the pass), the parameter list, the
// term tables, GAMMAS, the solutions, the structures record (derivative and
// structure descriptors, their matrices and per-structure log-determinants),
// the log-determinant sum (argument 36) and the genetic-term flag as the XFA
// switch; a term's multiplier of ln|gamma| from logdet_counts, else its
// number of equations.  Without the structures record or the known matrices
// it records "the working variables of the G structures (W7KWVG) is not
// connected to the iteration in this build".
void W7KWVG(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The solutions of the XFA equations (g_working_variables.hpp) from the absorbed rows
// that the absorption left in p.factor and p.factor_pointers; while it has left
// none it records "the solutions of the XFA equations (W7KWVE) is not
// connected to the iteration in this build".
void W7KWVE(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The G rows of the product-structure terms added to the right-hand-side
// rows (the second list), then the size of that list that the next pass
// checks (lists->ai_required).  The routine: engine/working_variables/working_variable_cross_products.hpp.
void W7KWVC(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The cross products of data value p.value on the direct path: p.wv with
// the G part of its design row, weighted by p.value_weight, into the AI
// matrix and the right-hand-side rows.  The routine:
// engine/working_variables/working_variable_cross_products.hpp.  While
// p.rhs_summed the right-hand sides go into p.rhs_sums instead.
void W7KWV1(ERROR_HANDLER& eh, W7KITR_PASS& p);

// p.rhs_sums made ready for the equations and working variables of the pass
// (W7KWV1_START_SUMS), and written into the empty right-hand-side rows (the
// second list) once the sections are done (W7KWV1_SUMS_TO_ROWS).
void W7KWV1_START_SUMS(ERROR_HANDLER& eh, W7KITR_PASS& p);
void W7KWV1_SUMS_TO_ROWS(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The cross products of the block of data values on the linked-list path
// (rows p.block_first + 1 ... of the third list) with R-inverse weights.
// Without the structures record or the known matrices it records "the
// completion of the working variables of a section (W7KWVX) is not
// connected to the iteration in this build".  The routine:
// engine/working_variables/working_variable_cross_products.hpp.
void W7KWVX(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The iterative solution of the equations (Gauss-Seidel or preconditioned
// conjugate gradients): engine/absorption/iterative_solver.cpp.
void W7KSLV(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The absorption of the prediction rows (prediction_rows_absorption.hpp) on the state of the
// pass: the equations the absorption left, a.prediction_rows, PV in
// argument 55 and VPV in argument 56 of length AIOPT(24), AIOPT(20) values.
// Without the rows or the absorption it records "the absorption of the
// prediction rows (W7KPRA) is not connected to the iteration in this build".
void W7KPRA(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The rotation of factor-analytic loadings.
// Structure p.structure (see numeric/packed/xfa_loading_rotation.hpp for the rotation itself).
void W7KXXFAR(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The equations the absorption of the pass left (the pass needs its
// absorption's record and factor), as the residual and outlier steps read
// them.
ABSORBED_EQUATIONS W7KITR_ABSORBED(const W7KITR_PASS& p);

// The R-inverse residuals and projection diagonals of the data values
// (engine/outliers/r_inverse_residuals.hpp) into columns 2 and 3 of argument 65 (N x 3
// by columns), from the equations the absorption of the pass left.  Without
// that table, the structures record or the absorption it records "the
// residual step of the R structures (W7KRIE) is not connected to the
// iteration in this build".
void W7KRIE(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The outlier statistics of the random effects
// (engine/outliers/random_effect_outliers.hpp) into columns 2 and 3 of
// a.outlier_table, its column 1 set to the solutions of the pass; AIOPT(51)
// is the outlier level (set to 1 when the list runs short) and the linked
// work list is a.lists->outliers.  Without the table, the structures record
// or the absorption it records "the outlier statistics (W7KGIUA) is not
// connected to the iteration in this build".
void W7KGIUA(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The derivative, score and dump steps bound to the state of the pass
// (scores_pass.cpp).  Without the inputs that earlier steps leave in the
// pass each records "<step> (<NAME>) is not connected to the iteration in
// this build" (code ehc_not_implemented, terminating).
//  W7KKAD_PASS: the dense copy p.ddf, the absorption's factor (p.factor,
//    p.factor_pointers), the structures record, the known matrices and DOTD;
//    the previous pass's packed AI matrix (its inverse, left by W7KUPD)
//    weighs the pairs of parameters; AIOPT(43), (44) are the module copy's.
//  W7KSCG_PASS: the inverse that W7KWVA left (p.inverse_*, XSMD) and the
//    structures record; p.scores is rebuilt with n entries.
//  W7KSCR_PASS: the same and the design rows (row_first); no record
//    adjustment and no degrees-of-freedom offset (the section's own records
//    count).
//  AIDWVR_PASS: the file root (argument 77); the block's rows
//    p.block_first + 1 ... p.block_first + p.block_count.
void W7KKAD_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p);  // W7KKAD
void W7KSCG_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p);  // W7KSCG
void W7KSCR_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p);  // W7KSCR
void AIDWVR_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p);  // AIDWVR

// The structures at the current parameters (W7KVSF), the residual sections'
// share of the equations for p.section (W7KXXS) and the random terms' share
// (W7KXXG), on the structures record of the pass; without one (or without
// the known matrices) each records that it is not connected.
void W7KVSF_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p);
void W7KXXS_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p);
void W7KXXG_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The working variables of the residual structure for the block of data
// values (rows p.block_first + 1 ... p.block_first + p.block_count of the
// data-value list) through W7KWVR.
void W7KWVR_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The presence-pattern numbers of the records of the block (multivariate
// sections; empty otherwise).
std::span<const i8> W7KITR_BLOCK_PATTERNS(const W7KITR_PASS& p);

// The ordering branch (L_REORDER_MATRIX) on the state of the pass.
void REORDER_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p);

}  // namespace miv
