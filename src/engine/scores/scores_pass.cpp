// The derivative matrices for denominator degrees of freedom, the scores of
// the G and R parameters and the dump of the working variables, bound to the
// state of one pass of the iteration.
// Scores, ddf matrices and wv dump bound to the pass: W7KSCG_PASS, W7KSCR_PASS, W7KKAD_PASS, AIDWVR_PASS
#include <cmath>

#include "engine/scores/g_scores.hpp"
#include "engine/scores/r_scores.hpp"
#include "engine/structure_derivatives/r_working_variables.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/structure_derivatives/ddf_derivative_matrices.hpp"

namespace miv {

namespace {

// The state of one iteration pass is checked and repacked here into the argument lists of the
// score, derivative and dump routines. Each pass function first tests the pointers and arrays it
// depends on and, if something is absent, reports the step through not_connected and returns
// without calling its routine. The two score functions also need the inverse left in the pass, so
// they can run only after it has been formed. These two and the derivative step share the
// descriptor tables in the structure state, which are created on first need and then reused.
constexpr auto& not_connected = W7KITR_NOT_CONNECTED;

// The descriptor tables of the structures as the score and derivative steps
// read them: six words per structure and per parameter (zero when the
// structure step left none).
void ensure_descriptors(W7KITR_STRUCTURES& x, const W7KITR_ARGS& a) {
  // Tables that already exist are left alone, so records written by the structure step survive. At
  // least one column is allocated, which keeps the table allocated even when there are no
  // parameters or structures.
  if (!x.derivative_desc.allocated()) {
    x.derivative_desc = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(6 * std::max<i8>(a.NGAMMA, 1)), 0), 6,
                                    std::max<i8>(a.NGAMMA, 1));
  }
  if (!x.table.allocated()) {
    x.table = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(6 * std::max<i8>(a.NSTRUC, 1)), 0), 6,
                          std::max<i8>(a.NSTRUC, 1));
  }
}

// True when the inverse that W7KWVA leaves for the scores is in the pass.
bool inverse_present(const W7KITR_PASS& p) {
  // All four parts are needed together: the sparse cells, their row pointers, the diagonal, and
  // the dense triangle in XSMD. The score functions dereference the pointers right after this
  // test.
  return p.inverse_sparse != nullptr && p.inverse_pointers != nullptr && p.inverse_diagonal != nullptr &&
         p.a.XSMD.allocated();
}

}  // namespace

void W7KKAD_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  // The pointers are tested before anything is dereferenced, and an unallocated ddf counts as a
  // step that cannot run.
  if (x == nullptr || a.known == nullptr || a.lists == nullptr || a.DOTD == nullptr || p.factor == nullptr ||
      p.factor_pointers == nullptr || !p.ddf.allocated()) {
    not_connected(eh, "W7KKAD", "the derivative matrices of the denominator degrees of freedom");
    return;
  }
  ensure_descriptors(*x, a);
  // The order of the packed copy that the workspace step sized.
  const i8 r = static_cast<i8>(std::lround((std::sqrt(8.0 * static_cast<wp>(p.ddf.size()) + 1.0) - 1.0) / 2.0));
  W7KITR_LISTS& L = *a.lists;
  // The pair weights come from the previous AI matrix only if it has the present order n and holds
  // at least n (n + 1) / 2 values; otherwise the present AI is used. A changed number of
  // parameters would make the old packed matrix the wrong shape.
  W7KKAD(eh, {.a = p.ddf,
              .factor = *p.factor,
              .pointers = *p.factor_pointers,
              .DOTD = *a.DOTD,
              .r = r,
              .NEQ = a.NEQ,
              .NEQD = a.NEQD,
              .NDOTD = a.NEQD * (a.NEQD + 1) / 2,
              .NFACT = a.NFACT,
              .term_sizes = a.RLEVEL,
              .equations = a.equation_list,
              .status = a.term_status,
              .active_status = a.active_status,
              .variance_codes = a.VCODE,
              .GAMMAS = a.GAMMAS,
              .constraint_codes = a.CONSTRAINT,
              .parameter_records = x->derivative_desc,
              .NSPAT = a.NSPAT,
              .NRSECT = a.NRSECT,
              .NSECT = a.NSECT,
              .STRUC = a.STRUC,
              .structure_records = x->table,
              .pair_weights = a.previous_n == a.n && a.previous_ai.size() >= a.n * (a.n + 1) / 2 ? a.previous_ai : a.AI,
              .n = a.n,
              .AIOPT43 = p.opt[43 - 1],
              .AIOPT44 = p.opt[44 - 1],
              .parameter_list = p.plist,
              .scale_position = p.scale_pos,
              .sigma2 = a.SIGMA2,
              .structures = x->work,
              .known = *a.known,
              .nodes = L.ddf,
              .capacity = L.ddf_capacity});
}

void W7KSCG_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  if (x == nullptr || a.known == nullptr || !inverse_present(p)) {
    not_connected(eh, "W7KSCG", "the scores of the G parameters");
    return;
  }
  // The bundle below refers to these tables, so they have to exist before it is built.
  ensure_descriptors(*x, a);
  const SCORE_STRUCTURES st{a.STRUC, x->table, x->derivative_desc, x->work, *a.known};
  // Equations up to NEQD are read from the packed triangle XSMD and later ones from the sparse
  // rows, so NEQD must agree with the split used when the inverse was stored.
  const INVERSE_BLOCKS inv{a.XSMD, a.NEQD, *p.inverse_sparse, *p.inverse_pointers};
  W7KSCG(eh, {.PARAMETER_MAP = p.plist,
              .SCORES = p.scores,
              .NFACT = a.NFACT,
              .RLEVEL = a.RLEVEL,
              .TERM_GROUP = a.term_status,
              .CURRENT_GROUP = a.active_status,
              .GAMMAS = a.GAMMAS,
              .TYFACT = a.VCODE,
              .EQN_SCORE_TERMS = *p.inverse_diagonal,
              .NEQ = a.NEQ,
              .structures = st,
              .inverse = inv,
              .LOGDET_DERIVATIVES = x->dlogdet,
              .NGAMMA = a.NGAMMA,
              .NPAR = a.n,
              .inverse_cells = p.inverse_sparse,
              .equation_list = &a.equation_list});
}

void W7KSCR_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  // The loop below reads N entries of row_first, so a shorter array is refused here.
  if (x == nullptr || a.known == nullptr || !inverse_present(p) || a.row_first.size() < a.N) {
    not_connected(eh, "W7KSCR", "the scores of the R parameters");
    return;
  }
  ensure_descriptors(*x, a);
  // The design row of data value i starts after position row_first(i) - 1.
  fvector<i8> record_row;
  // With N = 0 one element is still requested, so the array is never empty.
  REALLOCATE_INTEGER_I8B_1D(eh, record_row, {.new_size = std::max<i8>(a.N, 1), .fill = 0});
  if (eh.terminate) return;
  // row_first may start at any lower bound while record_row counts from 1. An entry of 5 becomes
  // 4, so the first design cell of that data value is at 4 + 1.
  for (i8 i = 1; i <= a.N; ++i) record_row(i) = a.row_first(a.row_first.lbound() + i - 1) - 1;
  const DESIGN_ROWS design{a.design_values, a.design_eqns, record_row};
  const SCORE_STRUCTURES st{a.STRUC, x->table, x->derivative_desc, x->work, *a.known};
  const INVERSE_BLOCKS inv{a.XSMD, a.NEQD, *p.inverse_sparse, *p.inverse_pointers};
  // A weights id is converted to its base id only when positive, with 0 passed on otherwise. The
  // pattern table is handed over only when NECODE is above 0, so the routine gets a null pointer
  // in its place for NECODE = 0.
  W7KSCR(eh, {.design = design,
              .inverse = inv,
              .NSECT = a.NSECT,
              .NRSECT = a.NRSECT,
              .PARAMETER_MAP = p.plist,
              .structures = st,
              .equation_status = a.equation_list,
              .NEQ = a.NEQ,
              .NSPAT = a.NSPAT,
              .LOGDET_DERIVATIVES = x->dlogdet,
              .SCORES = p.scores,
              .GAMMAS = a.GAMMAS,
              .CONSTRAINT_CODES = a.CONSTRAINT,
              .NTRT = a.NTRT,
              .NECODE = a.NECODE,
              .UNIT_PATTERN = a.record_patterns,
              .WEIGHTS_ID = p.weights_id > 0 ? AMTXS_BASE_ID(p.weights_id) : 0,
              .DF_OFFSET = 0.0,
              .RECORD_ADJUSTMENT = 0,
              .DF_FACTOR = 0.0,
              .NGAMMA = a.NGAMMA,
              .NPAR = a.n,
              .PATTERN_TABLE = a.NECODE > 0 ? &a.pattern_table : nullptr});
}

void AIDWVR_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  // Neither the inverse nor the descriptor tables are needed for the dump, only a file root and
  // the lists that hold the values.
  if (a.fileroot.empty() || a.lists == nullptr) {
    not_connected(eh, "AIDWVR", "the dump of the working variables");
    return;
  }
  // block_first is the position just before the block, so block_first = 3 with block_count = 2
  // dumps 4 to 5.
  AIDWVR(eh, p.section, p.block_first + 1, p.block_first + p.block_count, a.fileroot, a.open_position,
         a.lists->values, p.dump_unit);
}

}  // namespace miv
