// Holds PREDICTION_FUNCTION_DATA, PREDICTION_ENTRY_WITHOUT_DATA, AIWORK_PREDICTION_DESIGN,
//   AIWORK_PREDICTION_REPORT (declared in drivers/fit_prediction.hpp).

#include "drivers/fit_prediction.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc/fvector_element.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "job/vocabulary/term_kinds.hpp"
#include "results/prediction/prediction_report.hpp"
#include "results/prediction/prediction_listing.hpp"
#include "results/prediction/prediction_design.hpp"

namespace miv {

namespace {

// Known matrix at store position id, null when there is none.
const AINV_MTX* known_at(const AINV_MTXS& known, i8 id) {
  return id >= 1 && id <= known.size() ? &known.entry(id) : nullptr;
}

// Values first ... first + n - 1 of the real array into v; false (v empty)
// when any is missing.
bool copy_reals(const AINV_MTX& k, i8 first, i8 n, std::vector<wp>& v) {
  v.clear();
  if (n < 1 || !k.AINV.allocated() || first < k.AINV.lbound() || first + n - 1 > k.AINV.ubound()) return false;
  v.assign(&k.AINV(first), &k.AINV(first) + n);
  return true;
}

// The basis-link row of entry e, null when INTER(2) names none.
const BASIS_LINK* link_of(const PREDICTION_TERM_MODEL& m, const BASIS_LINK_TABLE& links, i8 e) {
  const i8 s = m.link(e);
  return s >= 1 && s <= static_cast<i8>(links.size()) ? &links[static_cast<std::size_t>(s - 1)] : nullptr;
}

// The design points and dense basis rows of an spl, pol or leg entry with
// np points and N columns.  spl keeps the row of point j as one run from
// base + (j - 1) N + 1; pol and leg keep column i of point j at j + base i.
void basis_rows(ERROR_HANDLER& eh, const AINV_MTX& k, const BASIS_LINK& l, i8 kind, i8 np, i8 N,
                PREDICTION_ENTRY_DATA& d) {
  if (N < 1 || !copy_reals(k, 1, np, d.points)) return;
  REALLOCATE_REAL_WP_2D(eh, d.rows, {.new_rows = np, .new_columns = N, .fill = 0.0});
  if (eh.terminate) return;
  for (i8 j = 1; j <= np; ++j)
    for (i8 i = 1; i <= N; ++i) {
      const i8 at = kind == TERM_KIND_SPL ? l.base + (j - 1) * N + i : j + l.base * i;
      wp v = 0.0;
      // A missing basis value enters no design row.
      if (FVECTOR_ELEMENT(k.AINV, at, v) && v != MISSING_VALUE) d.rows(j, i) = v;
    }
}

// The sparse rows of an mdz entry over its q keys (as the design rows read
// them: offset o = AINV(base + 1), row w's entries LAINV(o + w) ...
// LAINV(o + w + 1) - 1, entry k's value AINV(k + 1) and column
// LAINV(o + k + 1)), re-ordered by increasing key.
bool sparse_rows(ERROR_HANDLER& eh, const AINV_MTX& k, const BASIS_LINK& l, i8 q, PREDICTION_ENTRY_DATA& d) {
  std::vector<wp> keys;
  if (!copy_reals(k, 1, q, keys)) return true;
  wp ov = 0.0;
  if (!FVECTOR_ELEMENT(k.AINV, l.base + 1, ov) || !(std::fabs(ov) < 9.0e18)) return true;
  const i8 o = static_cast<i8>(ov);
  std::vector<i8> order;
  if (!allocate_work_elements(eh, order, q)) return false;
  std::iota(order.begin(), order.end(), i8{1});
  std::stable_sort(order.begin(), order.end(), [&](i8 a, i8 b) {
    return keys[static_cast<std::size_t>(a - 1)] < keys[static_cast<std::size_t>(b - 1)];
  });
  // Counting pass first: the entries of every row.
  i8 total = 0;
  for (i8 w = 1; w <= q; ++w) {
    i8 k0 = 0, k1 = 0;
    if (!FVECTOR_ELEMENT(k.LAINV, o + w, k0) || !FVECTOR_ELEMENT(k.LAINV, o + w + 1, k1)) return true;
    total += std::max<i8>(k1 - k0, 0);
  }
  if (!allocate_work_elements(eh, d.points, q) || !allocate_work_elements(eh, d.row_start, q + 1) ||
      !allocate_work_elements(eh, d.column, total) || !allocate_work_elements(eh, d.value, total))
    return false;
  i8 next = 1;
  for (i8 r = 1; r <= q; ++r) {
    const i8 w = order[static_cast<std::size_t>(r - 1)];
    d.points[static_cast<std::size_t>(r - 1)] = keys[static_cast<std::size_t>(w - 1)];
    d.row_start[static_cast<std::size_t>(r - 1)] = next;
    i8 k0 = 0, k1 = 0;
    FVECTOR_ELEMENT(k.LAINV, o + w, k0);
    FVECTOR_ELEMENT(k.LAINV, o + w + 1, k1);
    for (i8 e = k0; e < k1; ++e) {
      wp v = 0.0;
      i8 col = 0;
      if (!FVECTOR_ELEMENT(k.AINV, e + 1, v) || !FVECTOR_ELEMENT(k.LAINV, o + e + 1, col)) break;
      d.value[static_cast<std::size_t>(next - 1)] = v;
      d.column[static_cast<std::size_t>(next - 1)] = col;
      ++next;
    }
  }
  d.row_start[static_cast<std::size_t>(q)] = next;
  return true;
}

// The function data of entry e.
void entry_data(ERROR_HANDLER& eh, const PREDICTION_TERM_MODEL& m, const BASIS_LINK_TABLE& links,
                const AINV_MTXS& known, const fmatrix<wp>* qtl, i8 e, PREDICTION_ENTRY_DATA& d) {
  const i8 kind = m.kind(e), P2 = m.P2(e);
  switch (kind) {
    case TERM_KIND_QTL:
      // The weights of the two flanking markers, as the records' rows take them.
      if (qtl != nullptr && qtl->allocated() && qtl->rows() >= 4 && e >= qtl->clbound() && e <= qtl->cubound()) {
        d.s1 = (*qtl)(qtl->rlbound() + 1, e);
        d.s2 = (*qtl)(qtl->rlbound() + 3, e);
        d.coefficients = true;
      }
      return;
    case TERM_KIND_SPL:
    case TERM_KIND_POL:
    case TERM_KIND_LEG:
    case TERM_KIND_FAC:
    case TERM_KIND_MDZ: {
      const BASIS_LINK* l = link_of(m, links, e);
      const AINV_MTX* k = l != nullptr ? known_at(known, l->id) : nullptr;
      if (k == nullptr || P2 < 1) return;
      if (kind == TERM_KIND_MDZ) {
        sparse_rows(eh, *k, *l, P2, d);
      } else if (kind != TERM_KIND_FAC) {
        basis_rows(eh, *k, *l, kind, P2, m.levels(e), d);
      } else if (m.P1(e) > 1000) {
        // Two coordinates per point: that of field P1 mod 1000 + 1, then
        // that of field P1 div 1000.
        std::vector<wp> xy;
        if (!copy_reals(*k, 1, 2 * P2, xy)) return;
        d.points.resize(static_cast<std::size_t>(P2));
        d.points_y.resize(static_cast<std::size_t>(P2));
        for (std::size_t i = 0; i < static_cast<std::size_t>(P2); ++i) {
          d.points_y[i] = xy[2 * i];
          d.points[i] = xy[2 * i + 1];
        }
      } else {
        copy_reals(*k, 1, P2, d.points);
      }
      return;
    }
    case TERM_KIND_MDF:
    case TERM_KIND_FAM: {
      const BASIS_LINK* l = link_of(m, links, e);
      const AINV_MTX* k = l != nullptr ? known_at(known, l->id) : nullptr;
      if (k == nullptr || l->end < 1) return;
      if (kind == TERM_KIND_MDF) {
        copy_reals(*k, l->end + 1, l->end, d.stored);
        return;
      }
      if (!allocate_work_elements(eh, d.second, l->end)) return;
      for (i8 j = 1; j <= l->end; ++j) {
        i8 q = 0;
        if (!FVECTOR_ELEMENT(k->LAINV, j, q)) {
          d.second.clear();
          return;
        }
        d.second[static_cast<std::size_t>(j - 1)] = static_cast<wp>(q);
      }
      return;
    }
    case TERM_KIND_ZZZ:
    case TERM_KIND_LEVEL_TABLE:
    case TERM_KIND_GROUP_OF_FIELDS: {
      const AINV_MTX* k = known_at(known, m.link(e));
      if (k == nullptr || !copy_reals(*k, 1, P2, d.stored)) return;
      if (kind == TERM_KIND_GROUP_OF_FIELDS) d.points = d.stored;
      return;
    }
    default:
      return;
  }
}

// True when entry e's contribution at a prediction point has the data its
// kind reads.
bool has_function_data(const PREDICTION_TERM_MODEL& m, i8 e) {
  const PREDICTION_ENTRY_DATA* d = m.data(e);
  const auto filled = [](const auto& v) { return !v.empty(); };
  switch (m.kind(e)) {
    case TERM_KIND_SPL:
    case TERM_KIND_POL:
    case TERM_KIND_LEG:
      return d != nullptr && filled(d->points) && d->rows.allocated();
    case TERM_KIND_FAC:
      return d != nullptr && filled(d->points) && (m.P1(e) <= 1000 || filled(d->points_y));
    case TERM_KIND_MDZ:
      return d != nullptr && filled(d->points) && filled(d->row_start);
    case TERM_KIND_MDF:
    case TERM_KIND_ZZZ:
    case TERM_KIND_LEVEL_TABLE:
      return d != nullptr && filled(d->stored);
    case TERM_KIND_FAM:
      return d != nullptr && filled(d->second);
    case TERM_KIND_GROUP_OF_FIELDS:
      return d != nullptr && filled(d->stored);
    case TERM_KIND_BIS:
      return m.bisquare != nullptr;
    case TERM_KIND_QTL:
      return d != nullptr && d->coefficients;
    case TERM_KIND_GRR:
      return m.markers != nullptr && m.markers->markers >= 1 && m.markers->ids >= 1;
    default:
      return true;
  }
}

}  // namespace

void PREDICTION_FUNCTION_DATA(ERROR_HANDLER& eh, const PREDICTION_TERM_MODEL& m, const BASIS_LINK_TABLE& links,
                              const AINV_MTXS& known, std::vector<PREDICTION_ENTRY_DATA>& out,
                              const fmatrix<wp>* qtl_weights) {
  MIV_ROUTINE(eh, "PREDICTION_FUNCTION_DATA");
  out.clear();
  if (m.INTER == nullptr || m.NLEV == nullptr || m.FLEVEL == nullptr) return;
  const i8 n = std::min({m.NFACT, m.INTER->columns(), m.NLEV->size(), m.FLEVEL->size()});
  if (!try_gated_growth(static_cast<std::size_t>(std::max<i8>(n, 0)) * sizeof(PREDICTION_ENTRY_DATA),
                        [&] { out.resize(static_cast<std::size_t>(std::max<i8>(n, 0))); })) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  for (i8 e = 1; e <= n; ++e) {
    entry_data(eh, m, links, known, qtl_weights, e, out[static_cast<std::size_t>(e - 1)]);
    if (eh.terminate) return;
  }
}

i8 PREDICTION_ENTRY_WITHOUT_DATA(const PREDICTION_TERM_MODEL& m) {
  if (m.NEWORD == nullptr || m.INTER == nullptr || m.NLEV == nullptr || m.FLEVEL == nullptr) return 0;
  std::vector<char> seen(static_cast<std::size_t>(std::max<i8>(m.NFACT, 0) + 1), 0);
  std::vector<i8> todo;
  for (i8 t = 1; t <= std::min(m.NFACTP, m.NEWORD->size()); ++t) todo.push_back((*m.NEWORD)(t));
  while (!todo.empty()) {
    const i8 e = todo.back();
    todo.pop_back();
    if (!m.valid(e) || e > m.INTER->columns() || e > m.FLEVEL->size() || seen[static_cast<std::size_t>(e)] != 0) continue;
    seen[static_cast<std::size_t>(e)] = 1;
    const i8 k = m.kind(e);
    if (m.fields(e) == 0 && k > 0) {
      // An interaction or conditioning node: its components.
      todo.push_back(k);
      todo.push_back(m.link(e));
      continue;
    }
    if (k == TERM_KIND_AND) {
      todo.push_back(m.link(e));
      continue;
    }
    if (k == TERM_KIND_STRUCTURE) {
      todo.push_back(m.P1(e));
      continue;
    }
    if (!has_function_data(m, e)) return e;
  }
  return 0;
}

void AIWORK_PREDICTION_DESIGN(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "AIWORK_PREDICTION_DESIGN");
  AIWORK_FIT& f = st.fit;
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

  // The function data of the entries, as the design rows of the records
  // read them.
  if (in->known != nullptr) {
    PREDICTION_FUNCTION_DATA(eh, in->model, in->links, *in->known, in->functions, in->qtl_weights);
    if (eh.terminate) return;
  } else {
    in->functions.clear();
  }
  in->model.functions = in->functions;

  // A term whose function data the design is not given would contribute
  // nothing at the prediction points: no statement is formed.
  if (const i8 e = PREDICTION_ENTRY_WITHOUT_DATA(in->model); e != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "predicted values are not formed: the model term " + in->model.name(e) +
                                    " needs function data that the prediction design is not given",
                         .etype = ETYPE_ERROR});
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
  for (i8 e = 1; e <= entries && e <= m.INTER->columns(); ++e) kind[static_cast<std::size_t>(e - 1)] = m.kind(e);
  const std::vector<i8> term_entry = first_values(m.NEWORD, m.NFACTP);
  const std::vector<i8> tyfact = first_values(m.TYFACT, m.NFACTP);
  const std::vector<i8> term_submodel = first_values(m.SUBMDS, m.NFACTP);
  const std::vector<wp> heron = {f.SIGMA2};
  // Entries 2 and 3 of the association vector count the associated factors
  // whose labels are decoded.
  const fvector<i8>& av = in->association;
  const bool decode = av.size() >= 3 && av(2) + av(3) >= 1;
  wp offset = in->offset, se = 0.0;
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
