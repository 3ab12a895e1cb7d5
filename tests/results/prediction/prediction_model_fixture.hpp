// A small model and the prediction tables of its statements for the prediction design,
// built by hand: factor-table entries (levels, fields, kind and parameters),
// model terms, prediction factors and statements, and the design's work.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"
#include "results/prediction/prediction_terms.hpp"
#include "store/design_mtx_type.hpp"

namespace miv::test_prediction {

struct ENTRY_SPEC {
  std::string name;
  i8 kind = 0;  // positive for an ordinary factor or covariate (or a node's first component)
  i8 link = 0;
  i8 P1 = 0;    // field - 1 for an entry that reads one field
  i8 P2 = 0;
  i8 levels = 1;
  i8 fields = 1;
  wp constant = 0.0;
};

struct TERM_SPEC {
  i8 entry = 0;
  i8 tyfact = 0;
  i8 section = 0;
};

// The model, its prediction factors (entry, field, template row 4) and
// statements; NEQ equations, fields 0 ... nfield.
struct PredictionModel {
  std::vector<ENTRY_SPEC> entries;
  std::vector<TERM_SPEC> terms;
  i8 nfield = 6;
  i8 NEQ = 40;
  i8 npred = 1;
  struct FACTOR_SPEC {
    i8 entry = 0, field = 0, row4 = 0;
  };
  std::vector<FACTOR_SPEC> factors;
  std::vector<wp> means;  // per field 0 ... nfield
  std::vector<PREDICTION_ENTRY_DATA> data;

  fixed_text_vector FACTOR{20};
  fvector<i8> NLEV, FLEVEL, NEWORD, SUBMDS, TYFACT;
  fmatrix<i8> INTER;
  fvector<wp> FACONST;
  PREDICTION_TABLES tb;
  PREDICTION_TERM_MODEL m;
  PREDICTION_DESIGN_WORK w;
  PREDICTION_POINT_WORK p;
  ERROR_HANDLER eh;

  i8 NPFAC() const { return static_cast<i8>(factors.size()); }
  i8 col(i8 s, i8 f) const { return NPFAC() * s + f; }

  // Builds the tables; PVALS holds `pvals` (1-based) followed by room.
  void build(const std::vector<wp>& pvals = {}) {
    const i8 nf = static_cast<i8>(entries.size());
    std::vector<std::string> names;
    std::vector<i8> lv, fl, ord, sec, ty;
    std::vector<wp> fc;
    INTER = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(4 * nf)), 4, nf);
    for (i8 e = 1; e <= nf; ++e) {
      const ENTRY_SPEC& s = entries[static_cast<std::size_t>(e - 1)];
      names.push_back(s.name);
      lv.push_back(s.levels);
      fl.push_back(s.fields);
      fc.push_back(s.constant);
      INTER(1, e) = s.kind;
      INTER(2, e) = s.link;
      INTER(3, e) = s.P1;
      INTER(4, e) = s.P2;
    }
    FACTOR.adopt(std::move(names), 20);
    NLEV = fvector<i8>(lv);
    FLEVEL = fvector<i8>(fl);
    FACONST = fvector<wp>(fc);
    for (const TERM_SPEC& t : terms) {
      ord.push_back(t.entry);
      sec.push_back(t.section);
      ty.push_back(t.tyfact);
    }
    NEWORD = fvector<i8>(ord);
    SUBMDS = fvector<i8>(sec);
    TYFACT = fvector<i8>(ty);
    if (means.empty()) means.assign(static_cast<std::size_t>(nfield + 1), 0.0);
    data.resize(static_cast<std::size_t>(nf));

    const i8 nfac = NPFAC();
    tb.NPRED = npred;
    tb.NPFAC = nfac;
    tb.PRDCTL = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(18 * npred)), 18, npred);
    for (i8 s = 1; s <= npred; ++s) {
      tb.PRDCTL(13, s) = 1;
      tb.PRDCTL(6, s) = 1;  // vpv: not compact
    }
    tb.PRDFAC = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(8 * nfac * (npred + 1))), 8, nfac * (npred + 1));
    for (i8 f = 1; f <= nfac; ++f) {
      tb.PRDFAC(1, f) = factors[static_cast<std::size_t>(f - 1)].entry;
      tb.PRDFAC(2, f) = factors[static_cast<std::size_t>(f - 1)].field;
      tb.PRDFAC(4, f) = factors[static_cast<std::size_t>(f - 1)].row4;
      for (i8 s = 1; s <= npred; ++s) tb.PRDFAC(8, col(s, f)) = f;  // classify order: the factors' order
    }
    std::vector<wp> pv = pvals;
    tb.LPVALS = static_cast<i8>(pv.size()) + 1;
    pv.resize(pv.size() + 200, 0.0);
    tb.PVALS = fvector<wp>(pv);
    tb.IVALS = fvector<i8>(std::vector<i8>(100));
    tb.LIVALS = 0;

    m.FACTOR = &FACTOR;
    m.NLEV = &NLEV;
    m.FLEVEL = &FLEVEL;
    m.INTER = &INTER;
    m.FACONST = &FACONST;
    m.NFACT = nf;
    m.NEWORD = &NEWORD;
    m.SUBMDS = &SUBMDS;
    m.TYFACT = &TYFACT;
    m.NFACTP = static_cast<i8>(terms.size());
    m.NFIELD = nfield;
    m.means = means;
    m.functions = data;
    m.mu_name = "mu";

    PDW_ALLOCATE(eh, w, NEQ);
    PPW_ALLOCATE(eh, p, m, tb, NEQ);
    p.pvals_ceiling = tb.PVALS.size();
  }

  PREDICTION_SETUP_ARGS args() { return {&tb, &m}; }

  // Role of factor f in statement s.
  void classify(i8 s, i8 f, i8 start, i8 count) {
    tb.PRDFAC(1, col(s, f)) = 1;
    tb.PRDFAC(2, col(s, f)) = start;
    tb.PRDFAC(3, col(s, f)) = count;
  }
  void weights(i8 s, i8 f, i8 start, i8 count) {
    tb.PRDFAC(4, col(s, f)) = start;
    tb.PRDFAC(5, col(s, f)) = count;
  }

  // Runs the statement's set-up, then evaluates the point whose given fields
  // are `given` (field, value); the others are missing.
  void setup(i8 s) { L_AVERAGING_SETUP(eh, w, p, args(), s); }
  std::vector<std::pair<i8, wp>> point(const std::vector<std::pair<i8, wp>>& given) {
    std::fill(p.record.begin(), p.record.end(), MISSING_VALUE);
    for (const auto& [f, v] : given) p.record[static_cast<std::size_t>(f)] = v;
    L_EVALUATE_TERMS(eh, w, p, args());
    std::vector<std::pair<i8, wp>> out;
    for (i8 i = 0; i < w.row_length; ++i)
      out.emplace_back(w.row_equation[static_cast<std::size_t>(i)], w.row_value[static_cast<std::size_t>(i)]);
    return out;
  }
};

// Rows compared entry by entry within a relative tolerance.
inline ::testing::AssertionResult same_row(const std::vector<std::pair<i8, wp>>& got,
                                           const std::vector<std::pair<i8, wp>>& want, wp tol = 1e-12) {
  if (got.size() != want.size()) {
    std::string g;
    for (const auto& [e, v] : got) g += " (" + std::to_string(e) + ", " + std::to_string(v) + ")";
    return ::testing::AssertionFailure() << "length " << got.size() << " vs " << want.size() << ":" << g;
  }
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].first != want[i].first || std::fabs(got[i].second - want[i].second) > tol * (1.0 + std::fabs(want[i].second)))
      return ::testing::AssertionFailure() << "entry " << i << ": (" << got[i].first << ", " << got[i].second
                                           << ") vs (" << want[i].first << ", " << want[i].second << ")";
  return ::testing::AssertionSuccess();
}

// The messages the handler holds, in order.
inline std::vector<std::string> texts_of(const ERROR_HANDLER& eh) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= eh.n_messages; ++i) out.push_back(eh.message(i).message);
  return out;
}

// Records as design rows: each a list of (equation, value) after the leading
// entry (1, y).
inline DESIGN_MTX design_rows(const std::vector<std::pair<wp, std::vector<std::pair<i8, wp>>>>& rows) {
  DESIGN_MTX dm;
  std::vector<i8> nrow, key;
  std::vector<wp> val;
  for (const auto& [y, entries] : rows) {
    nrow.push_back(static_cast<i8>(key.size()));
    key.push_back(1);
    val.push_back(y);
    for (const auto& [e, v] : entries) {
      key.push_back(e);
      val.push_back(v);
    }
  }
  dm.entry_count = static_cast<i8>(key.size());
  key.push_back(0);
  val.push_back(0.0);
  dm.NROW = fvector<i8>(nrow);
  dm.KEYD = fvector<i8>(key);
  dm.LYXZ = fvector<wp>(val);
  dm.is_setup = dm.is_complete = true;
  return dm;
}

}  // namespace miv::test_prediction
