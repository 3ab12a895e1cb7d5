// The steps built elsewhere, bound to the state of the pass.
// The step table of a pass; equation, ordering, R-wv steps: W7KXXS_PASS, W7KXXG_PASS, REORDER_PASS
#include "engine/pass/pass_steps.hpp"

#include <algorithm>
#include <string>

#include "engine/equations/equation_contributions.hpp"
#include "engine/equations/equation_list.hpp"
#include "engine/structure_derivatives/r_working_variables.hpp"
#include "engine/ordering/reorder_matrix.hpp"
#include "model/structure_evaluation/structure_driver.hpp"
#include "engine/pass/reml_iteration.hpp"

namespace miv {

void W7KITR_NOT_CONNECTED(ERROR_HANDLER& eh, const char* name, const char* what) {
  MIV_ROUTINE(eh, name);
  EHT_ADD_MESSAGE(eh, {.message = std::string(what) + " (" + name + ") is not connected to the iteration in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

namespace {

constexpr auto& not_connected = W7KITR_NOT_CONNECTED;

}  // namespace


void W7KVSF_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  if (x == nullptr || x->comm == nullptr || a.known == nullptr) {
    not_connected(eh, "W7KVSF", "the evaluation of the variance structures");
    return;
  }
  W7KVSF_ARGS v{.comm = *x->comm,
                .nstruc = a.NSTRUC,
                .struc = a.STRUC,
                .gammas = a.GAMMAS,
                .previous = a.PREVIOUS,
                .ngamma = a.NGAMMA,
                .work = x->work,
                .derivative_desc = x->derivative_desc,
                .matrix_desc = x->matrix_desc,
                .known = *a.known,
                .known_logdets = x->known_logdets,
                .codes = a.CONSTRAINT,
                .types = x->types,
                .logdet = x->logdet,
                .dlogdet = x->dlogdet,
                .zeroed_flag = x->zeroed,
                .bending = x->bending,
                .necode = a.NECODE,
                .ntrait = a.NTRT,
                .nsect = a.NSECT,
                .correlation_bound = x->correlation_bound,
                .iteration = a.ITER,
                .patterns = &a.pattern_table,
                .weights_total = p.weight_total};
  // The XFA schedule: W1, W2 in AIOPT(38), (39), W3 in AIOPT(55), and the
  // change of the log-likelihood of the last pass as the change measure.
  if (!x->xfa_counters.allocated() || x->xfa_counters.size() != a.NGAMMA)
    REALLOCATE_INTEGER_I8B_1D(eh, x->xfa_counters, {.new_size = std::max<i8>(a.NGAMMA, 1), .fill = 0});
  if (eh.terminate) return;
  v.xfa_boundary_counters = &x->xfa_counters;
  v.factor_names = &a.term_names;
  v.xfa_schedule = &p.opt[38 - 1];
  v.xfa_mode = &p.opt[55 - 1];
  if (a.ITSTAT.size() >= 18) v.xfa_change = &a.ITSTAT[18 - 1];
  x->bending = 0;
  x->xfa_probes = 0;
  v.xfa_probes = &x->xfa_probes;
  W7KVSF(eh, v);
  p.opt[10 - 1] = x->bending;
  if (eh.terminate) return;
  // The six words of each structure as the equation steps read them.
  const i8 ns = std::max<i8>(a.NSTRUC, 1);
  x->table = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(6 * ns), 0), 6, ns);
  if (x->matrix_desc.allocated()) {
    for (i8 k = 1; k <= a.NSTRUC; ++k) {
      for (i8 r = 1; r <= 6; ++r) x->table(r, k) = x->matrix_desc(6 + r, k);
    }
  }
}

void W7KXXS_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  if (x == nullptr || a.known == nullptr) {
    not_connected(eh, "W7KXXS", "the residual sections' share of the equations");
    return;
  }
  const i8 s = p.section;
  const i8 count = a.NRSECT(1, s);
  const i8 r = a.NRSECT(2, s);
  const bool multi = a.NECODE > 0;
  // Every data value has a data row of its own (a unit's traits next to
  // each other); the pattern numbers go by unit.
  const i8 first_unit = multi ? p.section_first / std::max<i8>(a.NTRT, 1) : 0;
  const i8 units = multi ? count / std::max<i8>(a.NTRT, 1) : 0;
  if (!x->derivative_desc.allocated()) x->derivative_desc = fmatrix<i8>(std::vector<i8>(6, 0), 6, 1);
  i8 empty = 0;
  W7KXXS(eh, {.design_values = a.design_values,
              .design_eqns = a.design_eqns,
              .structure_store = x->work,
              .XSMD = a.XSMD,
              .rows = p.rows,
              .NEQD = a.NEQD,
              .row_first = std::span<const i8>(a.row_first.data() + p.section_first, static_cast<std::size_t>(count)),
              .exclusion = p.eq_status.span(),
              .N = count,
              .s = a.NRSECT(3, s),
              .NEQ = a.NEQ,
              .m = std::max<i8>(a.NSPAT, 1),
              .STRUC = a.STRUC,
              .parameter_descriptors = x->derivative_desc,
              .structure_table = x->table,
              .GAMMAS = a.GAMMAS,
              .logdet = a.LOGL,
              .structure_logdets = x->logdet,
              .sigma2 = (r >= 1 && r <= a.NGAMMA) ? a.GAMMAS(r) : 1.0,
              .traits = a.NTRT,
              .P = multi ? a.NECODE : 0,
              .unit_patterns = multi && a.record_patterns.allocated()
                                   ? std::span<const i8>(a.record_patterns.data() + first_unit, static_cast<std::size_t>(units))
                                   : std::span<const i8>(),
              .weights_id = p.weights_id > 0 ? AMTXS_BASE_ID(p.weights_id) : 0,
              .empty_rows = empty,
              .known = *a.known,
              // The data rows have rows of their own in the workspace only
              // when it was made larger than the equations (a structured
              // residual); otherwise it holds the equations alone.
              .fill_ddf = p.opt[42 - 1] > 0 && p.ddf.allocated() && p.ddf.size() > a.NEQ * (a.NEQ + 1) / 2,
              .ddf = p.ddf.allocated() ? &p.ddf : nullptr,
              .q = p.section_first,
              .pattern_table = a.pattern_table,
              .work_record = x->work_record});
  p.empty_rows += empty;
}

void W7KXXG_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  if (x == nullptr || a.known == nullptr) {
    not_connected(eh, "W7KXXG", "the random terms' share of the equations");
    return;
  }
  if (!x->derivative_desc.allocated()) x->derivative_desc = fmatrix<i8>(std::vector<i8>(6, 0), 6, 1);
  // W7KXXF raises this flag for a term whose XFA component has a zero
  // specific variance: the pass then fills in the solutions of its
  // eliminated equations (W7KWVE) and gives the term the XFA handling of its
  // working variables (W7KWVG).
  i4 genetic = p.genetic ? -1 : 0;
  W7KXXG(eh, {.structure_store = x->work,
              .XSMD = a.XSMD,
              .rows = p.rows,
              .NEQD = a.NEQD,
              .NEQ = a.NEQ,
              .T = a.NFACT,
              .term_sizes = a.RLEVEL,
              .group_marks = a.term_status,
              .group = a.active_status,
              .GAMMAS = a.GAMMAS,
              .codes = a.VCODE,
              .STRUC = a.STRUC,
              .known = *a.known,
              .parameter_descriptors = x->derivative_desc,
              .structure_table = x->table,
              .xfa_flag = genetic,
              .work_record = x->work_record});
  p.genetic = genetic != 0;
}

void W7KWVR_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  if (x == nullptr || a.known == nullptr || a.lists == nullptr || !a.RESIDUALS.allocated()) {
    not_connected(eh, "W7KWVR", "the working variables of a block of data values");
    return;
  }
  if (!x->derivative_desc.allocated()) x->derivative_desc = fmatrix<i8>(std::vector<i8>(6, 0), 6, 1);
  W7KITR_LISTS& L = *a.lists;
  // The block's rows are block_first + 1 ... block_first + block_count of
  // the data-value list.
  const std::span<const wp> residuals(a.RESIDUALS.data() + p.block_first, static_cast<std::size_t>(p.block_count));
  const i8 first = a.NRSECT(3, p.section);
  W7KWVR(eh, {.rows = L.values,
              .b = p.block_first,
              .lx = L.values_used,
              .mx = L.values_capacity,
              .n = p.block_count,
              .first = first,
              .residuals = residuals,
              .GAMMAS = a.GAMMAS,
              .parameter_descriptors = x->derivative_desc,
              .structure_descriptors = x->table,
              .PARAMETER_MAP = p.plist,
              .G = std::max<i8>(a.NSPAT, 1),
              .STRUC = a.STRUC,
              .wvu_values = residuals,
              .structures = x->work,
              .NTRT = a.NTRT,
              .NECODE = a.NECODE,
              .trait_structures = W7KITR_BLOCK_PATTERNS(p),
              .known = *a.known,
              .trait_table = a.NECODE > 0 ? &a.pattern_table : nullptr});
}

std::span<const i8> W7KITR_BLOCK_PATTERNS(const W7KITR_PASS& p) {
  const W7KITR_ARGS& a = p.a;
  if (a.NECODE < 1 || !a.record_patterns.allocated()) return {};
  const i8 t = std::max<i8>(a.NTRT, 1);
  const i8 first = std::min(p.block_first / t, a.record_patterns.size());
  const i8 count = std::min(std::max<i8>(p.block_count, 0) / t, a.record_patterns.size() - first);
  return {a.record_patterns.data() + first, static_cast<std::size_t>(count)};
}

void REORDER_PASS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  const AINV_MTXS empty;
  // The equations of an XFA trait whose specific variance has reached 0
  // during the fit are eliminated from this pass on; the order, which must
  // put them after every other equation, and the absorption's pattern are
  // then made afresh, as for a dropped term.
  if (a.absorption != nullptr) {
    i8 eliminated = 0;
    for (i8 r = 1; r <= std::min(a.NEQ - a.NEQD, p.rows.LX); ++r) eliminated += p.rows.IX(1, r) < 1 ? 1 : 0;
    if (a.ITER > 1 && eliminated != a.absorption->eliminated_rows) p.dropped = true;
    // An eliminated equation loses its term mark in the absorption's set-up;
    // one whose specific variance has left zero again is live and gets its
    // term's mark back, or the absorption would take it as dropped and leave
    // out the fill the rows below it need.
    if (eliminated < a.absorption->eliminated_rows) {
      fmatrix<i8> marks(std::vector<i8>(static_cast<std::size_t>(2 * a.NEQ), 0), 2, a.NEQ);
      BUILD_GROUP_INDEX_PAIRS(a.NFACT, a.RLEVEL, marks, a.VCODE);
      for (i8 r = 1; r <= std::min(a.NEQ - a.NEQD, p.rows.LX); ++r) {
        const i8 e = a.NEQD + r;
        if (p.rows.IX(1, r) >= 1 && a.equation_list(1, e) == 0) a.equation_list(1, e) = marks(1, e);
      }
    }
    a.absorption->eliminated_rows = eliminated;
  }
  L_REORDER_MATRIX(eh, {.rows = p.rows,
                        .NEQ = a.NEQ,
                        .iteration = a.ITER,
                        .NEQD = a.NEQD,
                        .ISORT = p.opt[2 - 1],
                        .lagrangian_count = p.lagrangian,
                        .dropped = p.dropped,
                        .STRUC = a.STRUC,
                        .EQN_LIST = a.equation_list,
                        .NFACT = a.NFACT,
                        .TYFACT = a.VCODE,
                        .RLEVEL = a.RLEVEL,
                        .AIOPT = W7KITR_AIOPT_WORDS(),
                        .LEADING_EQNS = a.leading_equations.span(),
                        .registry = a.known != nullptr ? *a.known : empty,
                        .memo = a.absorption != nullptr ? &a.absorption->order_memo : nullptr});
}

}  // namespace miv
