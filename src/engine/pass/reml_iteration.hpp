// One pass of the average-information REML iteration (W7KITR): the
// structures at the current parameters, the mixed-model equations, their
// order and absorption, the restricted log-likelihood and the step control,
// the working variables, the average-information matrix, the scores and the
// parameter update, with the safeguards of a pass around them.
//
//   W7KITR_ARGS a{...};          // the caller's records (see below)
//   W7KITR(eh, a);               // one pass; a.LOGL, a.SIGMA2, a.DF, ...
//
// The pass works on a module copy of the option vector AIOPT (80 elements):
// it is loaded from the caller's first NOPT elements at the start of every
// run through the steps and written back on every way out, so only one fit
// runs at a time in a process.
//
// Every heavy step is reached through W7KITR_STEPS: an empty member runs the
// library's own step (see pass_steps.cpp); tests script them.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "run/fit_options_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/timing/time_utilities.hpp"
#include "numeric/special_functions/random_numbers.hpp"
#include "numeric/sparse/supernode_partition.hpp"
#include "core/containers/linked_rows.hpp"
#include "engine/ordering/reorder_matrix.hpp"
#include "engine/pass/inverse_renumbering_type.hpp"
#include "engine/pass/rhs_sums_type.hpp"
#include "engine/pass/saved_sizes_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

struct W7KPRA_ROWS;  // engine/prediction_rows/prediction_rows_absorption.hpp

struct AIWORK_STATE;

inline constexpr i8 W7KITR_AIOPT_SIZE = 80;
inline constexpr wp W7KITR_MISSING = -1e-37;            // missing data value or parameter
inline constexpr wp W7KITR_NOT_FORMED = -1.23e23;       // prediction workspace not formed
inline constexpr std::string_view W7KITR_WEIGHTS_NAME = "square-root of the weights";

// Failure codes of a pass (set only while none is set, without a message).
// The data-value list grows as the values of a section need it and the pass
// goes on; only the lists that stay short end it.
inline constexpr i8 W7KITR_FAIL_SECTION_LISTS = 2240;  // lists short after a section's values
inline constexpr i8 W7KITR_FAIL_ALL_LISTS = 3000;      // lists short after all sections

// The process-wide module copy of AIOPT, element k at W7KITR_AIOPT()[k - 1]
// (the same words numbered from 1 through W7KITR_AIOPT_WORDS()).
std::array<i8, W7KITR_AIOPT_SIZE>& W7KITR_AIOPT();
NUMBERED_WORDS<i8, W7KITR_AIOPT_SIZE>& W7KITR_AIOPT_WORDS();
// The two module scalars loaded from AIOPT(13) and AIOPT(35) at the start of
// every run through the steps: the range (lo, hi] of equations that receive
// perturbed solutions.
i8 W7KITR_PERTURB_LO();
i8 W7KITR_PERTURB_HI();

// The working-variable lists (argument 82): G structures, the AI step and
// the data values.  Capacities grow through GROWLL and persist between calls.
struct W7KITR_LISTS {
  fvector<LINKED_ROW_NODE> g, ai, values;
  i8 g_used = 0, ai_used = 0, values_used = 0;
  i8 g_capacity = 0, ai_capacity = 0, values_capacity = 0;
  i8 ai_required = 0;  // the size of the AI list that W7KWVC last required
  // The sparse-row store of W7KKAD (one head per sparse position), kept with
  // its grown capacity between calls.
  fvector<LINKED_ROW_NODE> ddf;
  i8 ddf_capacity = 0;
  // The linked work list of the outlier statistics (W7KGIUA), kept with its
  // grown capacity between calls.
  fvector<LINKED_ROW_NODE> outliers;
  i8 outliers_capacity = 0;
  // The AI list's chain of reusable nodes (its head and count), set afresh
  // with ai_used = NEQ before the working variables of the sections.
  i8 ai_free_head = 0, ai_free_count = 0;
};

// The structures at the current parameters, as W7KVSF leaves them for the
// steps that form the equations (arguments 27 and the pass-through arrays).
struct W7KITR_STRUCTURES {
  const COMMUNICATION* comm = nullptr;  // message style of the structure routines
  AINV_MTXS work;                       // the structures' matrices and inverses
  fmatrix<i8> derivative_desc;          // 6 x NGAMMA (W7KVSF)
  fmatrix<i8> matrix_desc;              // rows 7 ... 12 x NSTRUC (W7KVSF)
  fmatrix<i8> table;                    // the same six words as rows 1 ... 6, for the equation steps
  fvector<wp> known_logdets;            // one per known matrix
  fvector<wp> logdet;                   // one per structure
  fvector<wp> dlogdet;                  // one per parameter
  fvector<i8> types;                    // parameter type codes
  i4 zeroed = 0;
  fvector<i8> xfa_counters;             // boundary counters of the XFA structures, one per parameter
  i8 bending = 0;
  // Specific variances at zero that the XFA structures of this pass let go
  // again to test their score: the pass cannot count as converged.
  i8 xfa_probes = 0;
  wp correlation_bound = 0.0;
  std::vector<i8> work_record;
};

// The records of the parameter update that the pass hands on to W7KUPD
// besides its own state: the parameters' links, coefficients and bounds,
// the update's step state (kept from pass to pass) and its two kept copies
// (arguments 74 and 75).  GAMMA_TYPES is read only when the pass has no
// structures record (otherwise the type codes that W7KVSF left there).
struct W7KITR_UPDATE {
  fvector<i8> GAMMA_TYPES;
  fvector<i8> CONSTRAINT_LINKS;
  fvector<wp> CONSTRAINT_COEFFICIENTS;  // entry g at (g - 1) * coefficient_stride + 1
  i8 coefficient_stride = 1;
  i8 R = 0, C = 0;                      // extents before the VCM cell
  fvector<wp> LOWER_BOUNDS;
  std::array<i8, 4> STEP_CONTROL{};
  wp DIAGONAL_MULTIPLIER = 1.0;
  wp SAVED_STEP_FACTOR = 1.0;
  wp ESTIMATED_COUNT = 0.0;             // out: parameters counted as estimated
  fvector<wp> STRUCTURE_QUADRATIC;      // out, NSTRUC
  fvector<wp> KEPT_AI;                  // 74 out
  fmatrix<wp> KEPT_STEP;                // 75 out
};

// What the absorption (W7KXXAIL) and the working variables of the AI step
// (W7KWVA) keep from one pass to the next and hand to the later steps of a
// pass: the saved pattern of the work matrix with its row starts (element 1
// = 0 while the pattern fits the order), the absorbed rows of the sparse
// equations with the head cell of each position's row, the reciprocal pivots
// (after W7KWVA the diagonal of the inverse in equation order), the sparse
// inverse and the random-number state of the perturbed solutions.
struct W7KITR_ABSORPTION {
  fvector<i8> saved;              // the work matrix's pattern (empty: kept in the factor's pool)
  i8 pattern_stamp = 0;           // checksum of the pattern kept in the factor's pool
  SUPERNODE_PARTITION supernodes;  // the supernodes of that pattern, for the later passes' absorption
  fvector<i8> row_start;          // NEQ + 1; element 1 the reuse flag
  fmatrix<i8> ordered;            // the equation order the saved pattern was made for
  SPARSE_MTX_LLIST factor;        // the absorbed rows (position order)
  fvector<i8> factor_start;       // NEQ: the head cell of each position's absorbed row
  fvector<wp> pivots;             // NEQ: reciprocal pivots by position
  fvector<wp> reduction;          // per term, its share of y'R^-1y - y'Py
  i8 singular = 0;                // singular equations of the last absorption
  fmatrix<i8> term_ranks{std::vector<i8>{0}, 1, 1};  // the block table ((1, 1) = -113 asks for it)
  RANDOM_NUMBER_STATE random;
  SPARSE_MTX_LLIST inverse;       // W7KWVA's rows of the inverse (released after each pass's W7KWVA)
  fvector<wp> combined;           // W7KWVA's combined block (AIOPT(3) > 0)
  ORDER_MEMO order_memo;          // the last order computed, with its input
  INVERSE_RENUMBERING renumbering;  // W7KWVA's renumbering of the inverse, kept with its input
  // The sparse rows eliminated (status word below 1) when the order was last
  // made: eliminated rows must come last, so a change asks for a new order.
  i8 eliminated_rows = 0;
};

// The equations as the residual sections leave them (steps 14 and 15 of a
// pass), kept between the Wald tests' passes: those passes move one
// variance parameter of a random term at a time, which the residual's share
// of the equations does not read, so the first of them forms it and the
// others copy it.  Kept for a single residual section of one trait without
// weights, spatial structures or dropped terms (what the share reads is then
// the residual structure's parameters and scale and the first parameter),
// and only while those parameters are the ones it was formed at.
struct W7KITR_SECTIONS_KEPT {
  bool valid = false;
  std::vector<wp> read;  // the parameters the share read, in the order W7KITR_SECTIONS_READ lists them
  std::vector<i8> ix;    // the sparse rows' cells 1 ... LX: column, link
  std::vector<wp> x;     // their values
  i8 LX = 0;
  std::vector<wp> XSMD;  // the dense block
  wp logl_before = 0.0, logl_after = 0.0;
  i8 empty_rows = 0;
};

// A Wald tests' pass formed up to its absorption and stopped there, for the
// absorption to be made later on the equations it left (see
// W7KITR_WALD_PASSES): its sparse rows and dense block as formed, the
// equation order with its term marks, and the options the absorption reads.
// formed false: the pass could not leave its absorption for later (it is
// one the kept pattern does not serve as it stands) and left nothing.
struct W7KITR_DEFERRED_ABSORPTION {
  bool formed = false;
  SPARSE_MTX_LLIST rows;
  fvector<wp> XSMD;
  fmatrix<i8> order;                // 2 x NEQ, as the absorption leaves it
  fmatrix<i8> order_in;             // as the pass gave it
  std::array<i8, 2> tolerance{};    // AIOPT(40), (41)
  i8 negative_pivots = 0;           // AIOPT(49)
  i8 infill = 1;                    // AIOPT(61)
  // What the absorption leaves besides the absorbed block, as the fit's
  // absorption record holds it: the head cell of each position's row, the
  // reciprocal pivots, each term's reduction and absorbed equations, the
  // singular equations.
  fvector<i8> factor_start, absorbed;
  fvector<wp> pivots, reduction;
  i8 singular = 0;
};

// The caller's records of one pass, numbered by their argument positions.
// Vectors and matrices count from 1.
struct W7KITR_ARGS {
  bool advice = false;                  // 2   second word of the advice record
  const FIT_OPTIONS* fo = nullptr;      // 3
  i8 NEQ = 0;                           // 4   equations, 1 the response
  i8 N = 0;                             // 5   data values (records x traits)
  fvector<wp> data;                     // 6   the data values
  fvector<i8> position;                 // 8   data value i at data(position(i))
  fvector<wp> design_values;            //     design rows: right-hand side then entries
  fvector<i8> design_eqns;              //     their equations (1 the response entry)
  fvector<i8> row_first;                //     position of the row of data value i
  fvector<wp> ARG10;                    // 10  2 NEQ + 1 values handed to the absorption
  fvector<wp> ARG11;                    // 11  NEQ + 1 values handed to the absorption
  // The model object's random-number streams: the perturbed solutions of a
  // submodel's equations draw their normal deviates from stream 1 (the
  // stream whose seeds the job's note reports).  Null: the absorption's own
  // state.
  RANDOM_NUMBER_STATE* random = nullptr;
  fvector<i8> term_status;              // 12  0 active, 11 dropped
  i8 active_status = 0;                 // 13
  i8 NSPAT = 1;                         // 14
  i8 NEQD = 1;                          // 15  set to 1 when below 2
  i8 NSECT = 1;                         // 16
  fmatrix<i8> NRSECT;                   // 17  3 x NSECT: values, residual parameter, STRUC row
  i8 NTRT = 1;                          // 18
  i8 NECODE = 0;                        // 19  presence patterns (W7KEMV in pass 1)
  fmatrix<i8> pattern_table;            //     5 x NECODE (W7KEMV)
  fvector<i8> record_patterns;          //     pattern number of each record (W7KEMV)
  AINV_MTXS* known = nullptr;           // 20  the fit's known matrices
  fmatrix<i8> equation_list;            // 21  2 x NEQ
  i8 NFACT = 0;                         // 22
  fvector<i8> RLEVEL;                   // 23  equations of each term
  fvector<wp> logdet_counts;            //     per term: multiplier of ln|gamma| (W7KWVG; RLEVEL when not given)
  fvector<i8> VCODE;                    // 24  variance code of each term
  i8 NSTRUC = 0;                        // 25
  fmatrix<i8> STRUC;                    // 26  one column per structure
  i8 NGAMMA = 0;                        // 28
  fvector<wp> GAMMAS;                   // 29
  fvector<wp> PREVIOUS;                 // 30  values before the last update
  fvector<i8> SCODE;                    // 31  structure code of each parameter
  fvector<i8> CONSTRAINT;               // 32  constraint code of each parameter
  std::vector<std::string> term_names;  // 33
  fvector<i8> name_index;               // 34  name of term k at term_names[name_index(k) - 1]
  wp step = 1.0;                        // 35  step factor
  wp LOGL = 0.0;                        // 36  log-determinant sum, returned as LogL
  fvector<wp> SOLUTIONS;                // 38  NEQ values
  fvector<wp> RESIDUALS;                // 39  one per data value
  wp SIGMA2 = 1.0;                      // 40
  i8 DF = 0;                            // 41
  fvector<wp> AI;                       // 42  n(n+3)/2: the packed AI matrix first
  i8 n = 0;                             // 43
  fvector<i8> df_counts;                // 44  subtracted for each fixed term
  i8 ARG45 = 0;                         // 45  handed to the absorption
  fvector<i8> term_work;                // 46  NFACT, cleared
  fvector<wp> XSMD;                     // 51  the dense block, packed by rows
  fvector<wp> prediction_work;          // 55  first element W7KITR_NOT_FORMED while not formed
  fvector<wp> prediction_values;        // 56  scaled by sigma2
  W7KPRA_ROWS* prediction_rows = nullptr;  //   the prediction rows W7KPRA absorbs (PV in 55, VPV in 56)
  i8 ITER = 1;                          // 57
  std::span<i8> AIOPT;                  // 58  the caller's options; NOPT = its length (60)
  std::span<wp> ITSTAT;                 // 59  at least 20
  i8 IFAIL = 0;                         // 61  failure code
  i8 UPDATE_RESULT = 0;                 // 62  set by the update
  wp LOGDET_PART = 0.0;                 // 63
  fvector<i8> structure_work;           // 64  NSTRUC, cleared
  fvector<wp> ARG65;                    // 65  residual values handed to W7KRIE (N x 3 by columns)
  fmatrix<wp>* outlier_table = nullptr; //     NEQ x (at least 3): the solution table of W7KGIUA
  fvector<i8> leading_equations;        // 71  handed to the ordering
  fvector<wp> prepared_dense;           // 66  a prepared dense block (may be empty)
  fvector<i8> parameter_list;           // 85  (made by the call) 2 x NGAMMA as a vector
  W7KITR_LISTS* lists = nullptr;        // 82
  W7KITR_STRUCTURES* structures = nullptr;  //  the structures (needed by W7KVSF, W7KXXS, W7KXXG)
  W7KITR_UPDATE* update = nullptr;      //     the update's records (needed by W7KUPD)
  W7KITR_ABSORPTION* absorption = nullptr;  //  kept by W7KXXAIL and W7KWVA between passes
  SAVED_SIZES* sizes = nullptr;         // 83
  TIMING_STORE* timers = nullptr;       // 84
  fmatrix<wp>* DOTD = nullptr;          // 86  optional
  fvector<wp>* XSMD_COPY = nullptr;     // 87  optional
  // The pass ends once the absorbed dense block is in XSMD_COPY (step 28):
  // the Wald tests' passes keep nothing else, so the working variables, the
  // AI matrix, the scores and the update are not formed.
  bool absorbed_block_only = false;
  // Non-null: the pass ends at its absorption, leaving what the absorption
  // would read here instead of absorbing (a Wald tests' pass whose
  // absorption is made with others on threads).
  W7KITR_DEFERRED_ABSORPTION* deferred = nullptr;
  // The residual sections' share of the equations kept between those passes
  // (released by a pass that goes on past the absorption, and by
  // W7KITR_WALD_PASSES_DONE).
  W7KITR_SECTIONS_KEPT sections_kept;
  bool einfo = false;                   //     the job's "EINFO" debug switch
  std::string fileroot;                 // 77  file root of the listings (the working-variable dump)
  std::string open_position = "ASIS";   // 78  open position of the listings
  // The inverse AI matrix the last pass's update left (released by the next
  // call on entry) and its order: the weights of the parameter pairs of the
  // derivative matrices (W7KKAD) in the pass that follows.
  fvector<wp> previous_ai;
  i8 previous_n = 0;
};

// The records of the iteration that one fit keeps for all its passes: the
// caller's arguments and the records they point at.  link() points the
// arguments at the others (call it once the record stands where it stays).
struct W7KITR_FIT_RECORDS {
  W7KITR_ARGS args;
  W7KITR_STRUCTURES structures;
  W7KITR_UPDATE update;
  W7KITR_LISTS lists;
  W7KITR_ABSORPTION absorption;
  void link() {
    args.structures = &structures;
    args.update = &update;
    args.lists = &lists;
    args.absorption = &absorption;
  }
};

// The state of one call, as the steps see it.
struct W7KITR_PASS {
  W7KITR_ARGS& a;
  std::array<i8, W7KITR_AIOPT_SIZE>& opt;  // the module copy
  i8 NOPT = 0;
  i8 threads = 1;             // the threads of the pass's parallel steps (AIOPT(57) bounded by the load)
  fmatrix<i8> plist;          // 2 x NGAMMA: (1, i) position of parameter i, (2, j) parameter at j
  i8 scale = 0;               // the scale parameter (its index)
  i8 scale_pos = 0;           // its position in the list (0 none)
  SPARSE_MTX_LLIST rows;      // the sparse rows of the equations
  fvector<i8> eq_status;      // NEQ: 0 active, else the term's status code
  fvector<wp> pattern_work;   // NECODE values (one when none)
  fvector<wp> ddf;            // workspace of the denominator degrees of freedom
  fvector<wp> scores;         // n
  i8 weights_id = -1;         // the square-root-of-weights entry (-1 none)
  wp weight_total = 0.0;      // T
  wp log_root_weights = 0.0;  // S
  i8 nonpositive = 0;         // c
  bool dropped = false;
  bool genetic = false;
  i8 lagrangian = 0;
  i4 dump_unit = -1;
  i8 empty_rows = 0;          // c': data values that W7KXXS found empty
  i8 section = 0;             // the section a section step works on
  i8 section_first = 0;       // its first data value less 1
  i8 value = 0;               // the data value of W7KWV1
  i8 block_first = 0, block_count = 0;  // the block of the linked-list path (values first+1 ...)
  fvector<wp> wv;             // n: the vector over the parameter positions of W7KWV1
  i8 structure = 0;           // the structure W7KXXFAR rotates
  i8 update_scale = 0;        // the scale parameter handed to the update (0 none)
  wp update_step = 1.0;       // the step factor handed to the update
  std::array<i8, 2> update_values{};  // the two values W7KUPD returns for AIOPT(23), (25)
  i8 wv_negative_32 = 0;      // -AIOPT(32) prepared for W7KWVA
  wp value_weight = 1.0;      // the R-inverse weight of data value p.value (W7KWV1)
  std::vector<wp> wv_work;    // W7KWV1's weighted vector, kept over the values of a pass
  // W7KWV1's right-hand sides summed by equation while rhs_summed (every
  // section on the direct path), written into the rows after the sections.
  WV_RHS_SUMS rhs_sums;
  bool rhs_summed = false;
  std::vector<i8> block_rows; // W7KWVX: the position before the design row of each value of the block
  fmatrix<wp> wv_residuals;   // W7KWVX's residual table (one column: its statistics are not kept)
  // Left by the absorption (W7KXXAIL) for W7KKAD: the factor of the sparse
  // part in position order and its column pointers, as W7KKAD_ARGS
  // describes them (the cells of position q at pointers(q-1)+1 ...
  // pointers(q), the pivot first; pointers cover NEQD ... NEQ).
  const SPARSE_MTX_LLIST* factor = nullptr;
  const fvector<i8>* factor_pointers = nullptr;
  // Left by W7KWVA for the scores (W7KSCG, W7KSCR): the inverse coefficient
  // matrix in equation order.  Its dense block is XSMD (equations 1 ... NEQD,
  // row 1 zero); sparse equation e > NEQD is the cells
  // inverse_pointers(e-1)+1 ... inverse_pointers(e) of inverse_sparse (IX(1, .)
  // the column, X the value), the diagonal first and the columns falling;
  // inverse_pointers covers NEQD ... NEQ (inverse_pointers(NEQD) the cell
  // before row NEQD + 1).
  // inverse_diagonal holds the diagonal of the inverse for every equation
  // (NEQ values, equation order), which the G scores sum over a term.  The
  // G scores rewrite the cells and diagonal of the equations of XFA traits
  // with zero specific variances, which the R scores then read.
  SPARSE_MTX_LLIST* inverse_sparse = nullptr;
  const fvector<i8>* inverse_pointers = nullptr;
  fvector<wp>* inverse_diagonal = nullptr;
};

using W7KITR_STEP = std::function<void(ERROR_HANDLER&, W7KITR_PASS&)>;

// The steps that a pass calls; an empty member runs the library's own step.
struct W7KITR_STEPS {
  W7KITR_STEP structures;       // W7KVSF
  W7KITR_STEP section;          // W7KXXS for p.section
  W7KITR_STEP random_terms;     // W7KXXG (may set p.genetic)
  W7KITR_STEP solve;            // W7KSLV
  W7KITR_STEP reorder;          // L_REORDER_MATRIX (needs the known matrices)
  W7KITR_STEP absorb;           // W7KXXAIL (p.lagrangian in and out)
  W7KITR_STEP ddf;              // W7KKAD
  W7KITR_STEP g_extra;          // W7KWVE
  W7KITR_STEP g_wv;             // W7KWVG
  W7KITR_STEP prediction;       // W7KPRA
  W7KITR_STEP value_wv;         // W7KWV1 for p.value with p.wv
  W7KITR_STEP block_wv;         // W7KWVR for the block
  W7KITR_STEP dump;             // AIDWVR for the block (sets p.dump_unit)
  W7KITR_STEP complete_wv;      // W7KWVX for the block
  W7KITR_STEP wvc;              // W7KWVC (sets lists->ai_required)
  W7KITR_STEP rie;              // W7KRIE
  W7KITR_STEP giua;             // W7KGIUA
  W7KITR_STEP wva;              // W7KWVA
  W7KITR_STEP g_scores;         // W7KSCG
  W7KITR_STEP r_scores;         // W7KSCR
  W7KITR_STEP update;           // W7KUPD
  W7KITR_STEP rotate;           // W7KXXFAR for p.structure
};

// One pass (see the top of this file).
void W7KITR(ERROR_HANDLER& eh, W7KITR_ARGS& a, const W7KITR_STEPS* steps = nullptr);

// The fitting driver's binding: one pass over the fit's state.
void W7KITR(ERROR_HANDLER& eh, AIWORK_STATE& st);

// The Wald tests' pass for numerical denominator degrees of freedom: one
// pass over the fit's state at its current parameters with the option
// vector given, without the derivative stack, that ends once the equations
// are absorbed (whatever AIOPT(5) says: the unperturbed pass needs no more
// than the perturbed ones); the first `size` values of the absorbed dense
// block (packed, order NEQD) go to `column`.  Everything the fit reports
// afterwards (parameters, codes, solutions, residuals, AI matrix, LogL,
// scale, statistics) is as before the pass.  The fit's own pass steps (a
// test's seam, st.seam->iteration_steps) stand in here as in the fit's
// passes.  Returns the pass's failure code; errors stay in the handler.
i8 W7KITR_WALD_PASS(ERROR_HANDLER& eh, AIWORK_STATE& st, std::span<i8> aiopt, wp* column, i8 size);

// One of the Wald tests' passes at a moved parameter: GAMMAS(parameter) is
// `value` during the pass, and the absorbed block goes to `column`.  at_fit:
// the pass at the fit, which moves nothing and runs with AIOPT(5) 0 (the
// last of the passes, after those of the moved parameters).
struct W7KITR_WALD_PERTURBATION {
  i8 parameter = 0;
  wp value = 0.0;
  wp* column = nullptr;
  bool at_fit = false;
};

// The Wald tests' passes of `passes`, in their order, as W7KITR_WALD_PASS
// would make them one after the other with the same options, while the
// threads (THREADS_FOR_LOAD of AIOPT(57)) and the memory allow more than one
// at a time: groups of as many as may run at once are formed one after the
// other and their absorptions made side by side, each on one thread and
// storage of its own, the first of each group in the fit's own pool (see
// engine/absorption/deferred_absorption.hpp).  Returns how many of the
// first passes have their columns filled; the caller makes the others one by
// one (from the first that could not be deferred or whose absorption was not
// the one its pass makes: nothing of it is left in the handler or in the
// parameters, and the pass at the fit that follows them fills the fit's
// pool again).  Passes with failure codes or messages are left to the
// caller, so that eh receives nothing here.  0 when the fit's own pass
// steps (a test's seam) stand in, when an allocation failure is injected,
// or when fewer than two may run at once.  The pass at the fit, when given,
// joins the last group only where that group has room for it (it would
// otherwise be absorbed alone on one thread); made here, it absorbs in the
// fit's own pool and leaves the fit's absorption record as the pass would
// (AIOPT(5) then stays 0, as it does after the pass).
i8 W7KITR_WALD_PASSES(ERROR_HANDLER& eh, AIWORK_STATE& st, std::span<i8> aiopt,
                      std::span<const W7KITR_WALD_PERTURBATION> passes, i8 size);

// Releases what the Wald tests' passes kept between them.
void W7KITR_WALD_PASSES_DONE(AIWORK_STATE& st);

// ---------------------------------------------------------------------------
// Safeguards and bookkeeping of a pass, each a step of W7KITR.

// The scale parameter: the residual parameter of the first section; with
// more than one section and at least one term, the first parameter i <=
// NFACT whose structure code is 0 and whose value is exactly 0 (it gets
// constraint code 5).
i8 W7KITR_SCALE_PARAMETER(W7KITR_ARGS& a);

// The parameter list of the pass: parameter i enters when its value is not
// the missing code and it is non-zero, beyond NFACT or the scale parameter.
// Returns n; plist is 2 x NGAMMA.
i8 W7KITR_PARAMETER_LIST(const W7KITR_ARGS& a, i8 scale, fmatrix<i8>& plist);

// Weights (AIOPT(8) the known-matrix entry): the square-root-of-weights
// entry, T, S, c and AIOPT(18).
void W7KITR_WEIGHTS(ERROR_HANDLER& eh, W7KITR_PASS& p);

// Workspace of the denominator degrees of freedom when AIOPT(42) > 0.
void W7KITR_DDF_WORKSPACE(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The residual-variance floor of models with more than two sections.
void W7KITR_RESIDUAL_FLOOR(ERROR_HANDLER& eh, W7KITR_ARGS& a);

// Dropping of negligible variances and the equation status vector.
void W7KITR_DROP_TERMS(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The prepared dense block copied into XSMD, then XSMD(1) += ITSTAT(8).
void W7KITR_DENSE_BLOCK(ERROR_HANDLER& eh, W7KITR_PASS& p);

// The degrees of freedom of the data values, before the terms take theirs.
i8 W7KITR_DATA_DF(const W7KITR_PASS& p);

// The residual degrees of freedom.
i8 W7KITR_RESIDUAL_DF(const W7KITR_PASS& p);

// The advice on initial values from r = y / d.
void W7KITR_ADVICE(ERROR_HANDLER& eh, wp y, i8 d);

// Removes row and column k from a packed symmetric matrix of order n (the
// later elements move up in order).
void W7KITR_REMOVE_PACKED(std::span<wp> packed, i8 n, i8 k);

}  // namespace miv
