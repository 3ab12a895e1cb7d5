// Holds PREDICT_MEMBER_VALUES, PROCESS_PREDICT_AVERAGE, PROCESS_PREDICT_PRESENT,
//   PROCESS_PREDICT_PRWTS (declared in job/predict/predict_lists.hpp).

#include "job/predict/predict_lists.hpp"

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/predict/predict_factors.hpp"
#include "job/predict/predict_terms.hpp"
#include "json/json_errors.hpp"
#include "json/json_list_getters.hpp"

namespace miv {

namespace {

// Appends the values at LPVALS and advances it; false on a failure.
bool append(ERROR_HANDLER& eh, PREDICTION_TABLES& p, const std::vector<wp>& values) {
  // LPVALS moves only after the values are stored, so a failed append leaves the write position
  // where it was. Callers that record the start of the list in PRDFAC have to read LPVALS before
  // the call.
  PST_STORE_VALUES(eh, p, p.LPVALS, values);
  if (eh.terminate) return false;
  p.LPVALS += static_cast<i8>(values.size());
  return true;
}

// The k-th term node (from 0) of the member's term list.
struct TERM_NODES {
  JSON_CORE& json;
  JPTR current = nullptr;
  // An empty or absent list leaves current null, and child_at is not asked for a first node that
  // does not exist.
  TERM_NODES(JSON_CORE& j, JPTR member) : json(j) {
    const JPTR list = PREDICT_TERM_LIST(json, member);
    current = list != nullptr && json.count(list) > 0 ? json.child_at(list, 1) : nullptr;
  }
  // Hands out the current node and moves on; after the last node it keeps returning null. Call it
  // once per id, or later ids get the values of another term.
  JPTR next() {
    const JPTR node = current;
    if (current != nullptr) current = json.next(current);
    return node;
  }
};

}  // namespace

// Values written with the term go before those written for the whole member. The flag found
// decides, not the length of the list, and a failure in the first reading prevents the second.
void PREDICT_MEMBER_VALUES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, JPTR term, std::vector<wp>& values) {
  bool found = false;
  PREDICT_TERM_VALUES(eh, json, term, values, found);
  if (found || eh.terminate) return;
  PREDICT_TERM_VALUES(eh, json, member, values, found);
}

// Resolves each term to a prediction factor and records where its weights lie: row 4 of the
// statement column gets their start in PVALS, row 5 their number. A term without weights gets the
// number 0 but still a start.
void PROCESS_PREDICT_AVERAGE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s,
                             const PREDICT_MODEL& model) {
  MIV_ROUTINE(eh, "PROCESS_PREDICT_AVERAGE");
  std::vector<i8> ids;
  GET_TERM_IDS_FROM_FORMULA_JPTR(eh, model.ct, json, member, ids, model.NFACT, model.FACTOR,
                                 "in predict average statement");
  if (eh.terminate) return;
  const i8 off = s * p.NPFAC;
  TERM_NODES terms(json, member);
  // t is a copy, so a ref can be replaced by its target below without changing ids.
  for (i8 t : ids) {
    const JPTR term = terms.next();
    if (t < 1 || t > model.NFACT) {
      PREDICT_SYNTAX_ERROR(eh, "invalid argument to the predict average statement");
      return;
    }
    if (model.kind(t) == -40) {
      t = model.INTER(3, t);
      if (t < 1 || t > model.NFACT) {  // a ref to no entry
        PREDICT_SYNTAX_ERROR(eh, "invalid argument to the predict average statement");
        return;
      }
    }
    // Where several columns share the data key the last one is taken, unlike in the classify and
    // associate lists.
    const i8 j = PREDICT_FACTOR_WITH_KEY(p, model.INTER(3, t) + 1, true);
    const std::string name = trim(model.name(t));
    if (j == 0) {
      PREDICT_SYNTAX_ERROR(eh, name + " in the predict average statement, is not a classifying factor in the model");
      return;
    }
    // Row 4 is shared with the present lists, which store negative numbers there, so any value but
    // 0 means that the factor is already in use.
    if (p.PRDFAC(4, off + j) != 0) {
      PREDICT_SYNTAX_ERROR(eh, name + " is already in a predict average, present or via lists");
      return;
    }
    std::vector<wp> weights;
    PREDICT_MEMBER_VALUES(eh, json, member, term, weights);
    if (eh.terminate) return;
    p.PRDFAC(4, off + j) = p.LPVALS;
    p.PRDFAC(5, off + j) = static_cast<i8>(weights.size());
    if (!append(eh, p, weights)) return;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

// Gives each factor a negative list number in row 4 and makes sure that it has levels, taken in
// this order: values written here, levels the statement already has, an earlier statement's list,
// and 1 to n. Levels from classify are only respected if classify has been read before.
void PROCESS_PREDICT_PRESENT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s,
                             const PREDICT_MODEL& model, PREDICT_STATEMENT_STATE& st) {
  MIV_ROUTINE(eh, "PROCESS_PREDICT_PRESENT");
  std::vector<i8> ids;
  GET_TERM_IDS_FROM_FORMULA_JPTR(eh, model.ct, json, member, ids, model.NFACT, model.FACTOR,
                                 "in predict present statement");
  if (eh.terminate) return;
  if (st.present_count >= 112) {
    EHT_ADD_MESSAGE(eh, {.message = "failed parsing the predict present statement", .etype = ETYPE_INTERNAL});
    return;
  }
  // A further list is numbered from 101 on: a first list of 3 gives -1 to -3, and the next one
  // -101, -102. PROCESS_PREDICT_PRWTS relies on this gap to pick out the first list.
  if (st.present_count > 0) st.present_count = 100;
  const fmatrix<i8>& I = model.INTER;
  const i8 off = s * p.NPFAC;
  const auto entry_name = [&](i8 e) { return trim(model.name(e >= 1 && e <= model.NFACT ? e : 1)); };
  TERM_NODES terms(json, member);
  for (const i8 t : ids) {
    const JPTR term = terms.next();
    const std::string name = trim(model.name(t));
    // A model term on the factor's data field that reads one field (or the
    // level-count factor itself).
    bool in_model = false;
    for (i8 k = 1; k <= model.NFACTP && !in_model; ++k) {
      const i8 e = model.NEWORD(k);
      if (e < 1 || e > model.NFACT) continue;
      in_model = (e == t || I(3, e) == I(3, t)) && (model.kind(t) == -8 || model.FLEVEL(e) == 1);
    }
    i8 j = 0;
    // The sum must be positive, so a column used only by a multi-field term, with its negative
    // count, is passed over.
    for (i8 k = 1; k <= p.NPFAC && j == 0 && in_model; ++k) {
      if (p.PRDFAC(2, k) == I(3, t) + 1 && p.PRDFAC(3, k) + p.PRDFAC(4, k) + p.PRDFAC(5, k) > 0) j = k;
    }
    if (j == 0) {
      PREDICT_SYNTAX_ERROR(eh, name + " in predict present statement, is not a term in the model");
      return;
    }
    if (p.PRDFAC(4, off + j) != 0) {
      PREDICT_SYNTAX_ERROR(eh, name + " is already in a predict average or present list");
      return;
    }
    ++st.present_count;
    p.PRDFAC(4, off + j) = -st.present_count;
    p.PRDFAC(5, off + j) = 0;
    // The source of the factor is its fixed use, else its random use, else its covariate use; only
    // the last draws the note about zero.
    i8 T = p.PRDFAC(4, j);
    if (T == 0) T = p.PRDFAC(5, j);
    if (T == 0) {
      T = p.PRDFAC(3, j);
      EHT_ADD_MESSAGE(eh, {.message = entry_name(T) + " is a covariate. zero is treated as not present",
                           .etype = ETYPE_NOTE,
                           .ecode = ehc_invalid_syntax});
    }
    std::vector<wp> values;
    PREDICT_MEMBER_VALUES(eh, json, member, term, values);
    if (eh.terminate) return;
    if (!values.empty()) {
      // Levels that are already there stay in force and the new ones are dropped with a note; the
      // factor remains in the present list, since row 4 has been set above.
      if (p.PRDFAC(2, off + j) > 0) {
        EHT_ADD_MESSAGE(eh, {.message = "prediction levels for " + entry_name(T) + " have already been specified.",
                             .etype = ETYPE_NOTE,
                             .ecode = ehc_invalid_syntax});
        continue;
      }
      p.PRDFAC(2, off + j) = p.LPVALS;
      p.PRDFAC(3, off + j) = static_cast<i8>(values.size());
      if (!append(eh, p, values)) return;
      continue;
    }
    if (p.PRDFAC(2, off + j) > 0) continue;
    // The levels of the source entry; a multi-field source (negative) or
    // any value that names no entry counts the levels of the base entry.
    const i8 source = T >= 1 && T <= model.NFACT ? T : p.PRDFAC(1, j);
    const i8 n = source >= 1 && source <= model.NFACT ? model.NLEV(source) : 0;
    if (n < 1) {
      PREDICT_SYNTAX_ERROR(eh, name + " in predict present statement, is not a term in the model");
      return;
    }
    bool shared = false;
    // An earlier statement's list with the same number of values is pointed to instead of being
    // stored again, so LPVALS does not move.
    for (i8 earlier = 1; earlier < s && !shared; ++earlier) {
      const i8 col = earlier * p.NPFAC + j;
      if (p.PRDFAC(3, col) != n) continue;
      p.PRDFAC(2, off + j) = p.PRDFAC(2, col);
      p.PRDFAC(3, off + j) = n;
      shared = true;
    }
    if (shared) continue;
    std::vector<wp> levels(static_cast<std::size_t>(n));
    for (i8 k = 0; k < n; ++k) levels[static_cast<std::size_t>(k)] = static_cast<wp>(k + 1);
    p.PRDFAC(2, off + j) = p.LPVALS;
    p.PRDFAC(3, off + j) = n;
    if (!append(eh, p, levels)) return;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

// Stores the weights for the combinations of the first present list as a count followed by one
// weight per combination. It multiplies level counts from row 3, so the present and classify
// members of the statement have to be read before it.
void PROCESS_PREDICT_PRWTS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s) {
  MIV_ROUTINE(eh, "PROCESS_PREDICT_PRWTS");
  std::vector<wp> weights;
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, member, weights);
  if (eh.terminate) return;
  const i8 k = static_cast<i8>(weights.size()), off = s * p.NPFAC;
  i8 m = 1;
  for (i8 j = 1; j <= p.NPFAC; ++j) {
    const i8 role = p.PRDFAC(4, off + j);
    // Only the numbers -1 to -99 belong to the first present list; two such factors with 3 and 4
    // levels ask for 12 weights.
    if (role >= -99 && role <= -1) m *= p.PRDFAC(3, off + j);
  }
  // An empty product stays 1, so this also catches a statement without a present list.
  if (m <= 1) {
    PREDICT_SYNTAX_ERROR(eh, "there is a problem with the predict present statement");
    return;
  }
  const i8 q = p.LPVALS;
  // One place for the count and m for the weights: with q = 50 and m = 12 the count lies at 50,
  // the weights at 51 to 62, and LPVALS ends at 63.
  PST_GROW_PVALS(eh, p, q + m);
  if (eh.terminate) return;
  p.PVALS(q) = static_cast<wp>(m);
  // Weights beyond m are left out, so the block never exceeds the places grown for it.
  for (i8 i = 1; i <= std::min(k, m); ++i) p.PVALS(q + i) = weights[static_cast<std::size_t>(i - 1)];
  if (k != m) {
    EHT_ADD_MESSAGE(eh, {.message = "expected " + INTEGER_I8B_TO_STRING(m) +
                                    " values supplied with the predict prwts statement, but only " +
                                    INTEGER_I8B_TO_STRING(k) + " were supplied",
                         .etype = ETYPE_WARNING,
                         .ecode = ehc_invalid_syntax});
  }
  // Missing weights are filled with minus the number supplied: 10 weights for 12 combinations
  // leave -10 in the last two places.
  for (i8 i = k + 1; i <= m; ++i) p.PVALS(q + i) = static_cast<wp>(-k);
  // PRDCTL(8, s) names the first weight, so the count is found one place before it.
  p.PRDCTL(8, s) = q + 1;
  p.LPVALS = q + m + 1;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
