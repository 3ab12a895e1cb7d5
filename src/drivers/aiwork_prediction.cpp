/*
 * Forms the rows of the predict statements before the final pass of a fit and reports the
 * predicted values after it. The design step first searches the model for terms it cannot
 * evaluate, then runs W7KPRD and moves the resulting rows and counts into the shared AIWORK_STATE.
 * The association vector and abort codes go to the prediction inputs instead. The report step
 * relies on all of these and on the values the final pass put in PV, so it must run last. A design
 * that stops early leaves cleared counts, which the report takes as nothing to do.
 */
#include "drivers/aiwork_prediction.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "engine/w7kitr.hpp"
#include "job/term_kinds.hpp"
#include "results/new_w7kprr.hpp"
#include "results/prediction_listing.hpp"
#include "results/w7kprd.hpp"

namespace miv {

namespace {

// Kinds whose contribution at a prediction point reads function data.
bool needs_function_data(i8 kind) {
  switch (kind) {
    case TERM_KIND_SPL:
    case TERM_KIND_FAC:
    case TERM_KIND_POL:
    case TERM_KIND_LEG:
    case TERM_KIND_MDZ:
    case TERM_KIND_MDF:
    case TERM_KIND_FAM:
    case TERM_KIND_ZZZ:
    case TERM_KIND_QTL:
    case TERM_KIND_GROUP_OF_FIELDS:
    case TERM_KIND_LEVEL_TABLE:
    case TERM_KIND_BIS:
    case TERM_KIND_GRR:
      return true;
    // A kind not listed lets the design go ahead, so a new kind that reads function data has to be
    // added above.
    default:
      return false;
  }
}

}  // namespace

i8 PREDICTION_ENTRY_WITHOUT_DATA(const PREDICTION_TERM_MODEL& m) {
  if (m.NEWORD == nullptr || m.INTER == nullptr || m.NLEV == nullptr || m.FLEVEL == nullptr) return 0;
  // One mark per entry, indexed from 1, so a component shared by several terms is examined once
  // and a circular chain of components still ends.
  std::vector<char> seen(static_cast<std::size_t>(std::max<i8>(m.NFACT, 0) + 1), 0);
  std::vector<i8> todo;
  // The list is worked from its back, so the last model term is examined first; with several
  // unsupported terms, that order decides which one is returned.
  for (i8 t = 1; t <= std::min(m.NFACTP, m.NEWORD->size()); ++t) todo.push_back((*m.NEWORD)(t));
  while (!todo.empty()) {
    const i8 e = todo.back();
    todo.pop_back();
    // The validity and size tests must come before the look-up in seen, which e indexes directly;
    // an entry outside the tables is passed over.
    if (!m.valid(e) || e > m.INTER->columns() || e > m.FLEVEL->size() || seen[static_cast<std::size_t>(e)] != 0) continue;
    seen[static_cast<std::size_t>(e)] = 1;
    const i8 k = m.kind(e);
    // With no data fields of its own, an entry with a positive kind holds a component's entry
    // number there and the other one in its link. Kind 2 with link 3 queues entries 2 and 3, and 3
    // is examined first.
    if (m.fields(e) == 0 && k > 0) {
      // An interaction or conditioning node: its components.
      todo.push_back(k);
      todo.push_back(m.link(e));
      continue;
    }
    if (needs_function_data(k)) return e;
  }
  return 0;
}

void AIWORK_PREDICTION_DESIGN(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "AIWORK_PREDICTION_DESIGN");
  AIWORK_FIT& f = st.fit;
  // Cleared before any return, so that rows and counts of an earlier design cannot be taken for
  // this fit's.
  st.prediction = {};
  st.prediction_rows = {};
  AIWORK_PREDICTION_INPUTS* in = f.PREDICTION;
  if (in == nullptr || in->tables == nullptr || in->records == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "the predict statements of the fit are not described",
                         .ecode = ehc_not_implemented,
                         .terminate = true});
    return;
  }
  PREDICTION_TABLES& tb = *in->tables;

  // A term whose function data the design is not given would contribute
  // nothing at the prediction points: no statement is formed.
  if (const i8 e = PREDICTION_ENTRY_WITHOUT_DATA(in->model); e != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "predicted values are not formed: the model term " + in->model.name(e) +
                                    " needs function data that the prediction design of this build is not given",
                         .etype = ETYPE_ERROR});
    // The error does not terminate, so the mark in row 16 is what tells later steps that a
    // statement was abandoned.
    for (i8 s = 1; s <= std::min(tb.NPRED, tb.PRDCTL.columns()); ++s) tb.PRDCTL(16, s) = -4;
    return;
  }

  W7KPRD_ARGS a;
  a.model = &in->model;
  a.NEQ = f.NEQR;
  a.records = in->records;
  a.field0_levels = in->field0_levels;
  a.tables = &tb;
  // Data-based weights take at most one value per level (at most NEQ) of
  // each prediction factor in each statement, after the work entries.
  a.pvals_ceiling = std::max<i8>(tb.PVALS.size(), tb.LPVALS + 2 * tb.NPFAC +
                                                      std::max<i8>(tb.NPRED, 0) * std::max<i8>(tb.NPFAC, 0) *
                                                          (std::max<i8>(f.NEQR, 0) + 1));
  W7KPRD(eh, a);
  if (eh.terminate) return;

  W7KPRA_ROWS& r = st.prediction_rows;
  // The argument block is local and not read again, so its lists are moved out; take anything else
  // needed from them before this point.
  r.list = std::move(a.list);
  r.used = a.LINKLIST_USED;
  r.IPV = std::move(a.IPV);
  r.EQCODE.clear();
  r.EQCODE_MARK = 0;
  in->association = std::move(a.association);
  in->abort_codes = std::move(a.abort_codes);
  in->n_abort = a.n_abort;
  st.prediction.count = a.NPVALS;
  st.prediction.values = a.NPVALS;
  st.prediction.variances = a.VPV_SIZE;
}

namespace {

// Returns exactly n values whatever the table holds: three entries with n = 5 give those three and
// two zeros, a null table gives all zeros, and a negative n gives an empty list.
std::vector<i8> first_values(const fvector<i8>* v, i8 n) {
  std::vector<i8> out(static_cast<std::size_t>(std::max<i8>(n, 0)), 0);
  if (v == nullptr) return out;
  for (i8 k = 1; k <= n && k <= v->size(); ++k) out[static_cast<std::size_t>(k - 1)] = (*v)(k);
  return out;
}

}  // namespace

void AIWORK_PREDICTION_REPORT(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "AIWORK_PREDICTION_REPORT");
  AIWORK_FIT& f = st.fit;
  if (f.PV.size() < 1 || st.prediction.values < 1) return;
  AIWORK_PREDICTION_INPUTS* in = f.PREDICTION;
  // FACTOR and INTER are dereferenced below, while a null NLEV or FLEVEL would pass through
  // first_values as zeros, so all four are required here. NEWORD, TYFACT and SUBMDS may be null
  // and then read as zeros.
  if (in == nullptr || in->tables == nullptr || !in->texts || in->model.NLEV == nullptr ||
      in->model.FLEVEL == nullptr || in->model.INTER == nullptr || in->model.FACTOR == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "the predict statements of the fit are not described",
                         .ecode = ehc_not_implemented,
                         .terminate = true});
    return;
  }
  // The request mark still in place: the final pass did not absorb the rows.
  if (f.PV(1) == W7KITR_NOT_FORMED) {
    EHT_ADD_MESSAGE(eh, {.message = "the predicted values were not formed by the final pass of the fit",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return;
  }
  const PREDICTION_TERM_MODEL& m = in->model;
  const i8 entries = m.NFACT;
  const std::vector<std::string> names = m.FACTOR->vec();
  const std::vector<i8> levels = first_values(m.NLEV, entries);   // levels of each entry
  const std::vector<i8> fields = first_values(m.FLEVEL, entries); // data fields of each entry
  std::vector<i8> kind(static_cast<std::size_t>(std::max<i8>(entries, 0)), 0);
  // Entries beyond the columns of INTER keep kind 0.
  for (i8 e = 1; e <= entries && e <= m.INTER->columns(); ++e) kind[static_cast<std::size_t>(e - 1)] = m.kind(e);
  const std::vector<i8> term_entry = first_values(m.NEWORD, m.NFACTP);
  const std::vector<i8> tyfact = first_values(m.TYFACT, m.NFACTP);
  const std::vector<i8> term_submodel = first_values(m.SUBMDS, m.NFACTP);
  const std::vector<wp> heron = {f.SIGMA2};
  // Entries 2 and 3 of the association vector count the associated factors
  // whose labels are decoded.
  const fvector<i8>& av = in->association;
  // The size test comes first because the vector may be shorter than three entries; counts of 1
  // and 0 already switch decoding on.
  const bool decode = av.size() >= 3 && av(2) + av(3) >= 1;
  wp offset = 0.0, se = 0.0;
  // The level counts also serve as labelled, and a trait count below 1 is raised to 1. The
  // turning-point store is handed over by address, so it stays with the prediction inputs.
  NEW_W7KPRR_ARGS a{.OUTPUT_TO_FILE = st.cx.ct.OUTPUT_TO_FILE,
                    .store = st.cx.store,
                    .NPVALS = st.prediction.values,
                    .IPV = st.prediction_rows.IPV,
                    .PV = f.PV,
                    .VPV = f.VPV,
                    .heron = heron,
                    .pt = *in->tables,
                    .FACTOR = names,
                    .levels = levels,
                    .fields = fields,
                    .kind = kind,
                    .term_entry = term_entry,
                    .TYFACT = tyfact,
                    .term_submodel = term_submodel,
                    .submodel = m.section,
                    .summary = in->summary,
                    .texts = *in->texts,
                    .labelled = levels,
                    .NTRAIT = std::max<i8>(in->NTRAIT, 1),
                    .responses = in->responses,
                    .trait_name = in->trait_name,
                    .classify_defaults = {},
                    .power = in->power,
                    .offset = offset,
                    .se = se,
                    .turning = &in->turning,
                    .turning_count = &in->turning_count,
                    .decode_associations = decode,
                    .association = av.span(),
                    .term_positions = true,
                    .n_term_entries = m.NFACTP,
                    .TERM_STRATUM_TABLE = f.REPORT.TERM_STRATUM_TABLE,
                    .strata = f.REPORT.STRATUM_LAST,
                    .stratum_terms = f.REPORT.STRATUM_TERMS,
                    .unit = PVS_LISTING_UNIT};
  NEW_W7KPRR(eh, a);
}

}  // namespace miv
