// Holds PROCESS_PREDICT_CLASSIFY, CLASSIFY_USE_DEFAULT_VALUES.

#include "job/predict/predict_classify.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/predict/predict_factors.hpp"
#include "job/predict/predict_terms.hpp"
#include "json/json_errors.hpp"

namespace miv {

namespace {

// Resolves the classify set of a predict statement to prediction factors and gives each of them a
// list of levels in PVALS. PROCESS_PREDICT_CLASSIFY drives the work: it takes the values written
// with a term or asks CLASSIFY_USE_DEFAULT_VALUES for them, checks their range and records them in
// the statement's columns of PRDFAC. LPVALS is the shared write position: values are stored there
// first, and the driver moves it on afterwards. Lists taken over from an earlier statement are the
// exception, as they occupy no new places.
void syntax_warning(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_WARNING, .ecode = ehc_invalid_syntax});
}

// Row r of the data summary at column c, 0 outside the table.
wp summary_value(const PREDICT_MODEL& model, i8 r, i8 c) {
  // A missing table or column reads as 0, so callers need not test whether the summary was made.
  const fmatrix<wp>* t = model.summary;
  if (t == nullptr || !t->allocated() || r > t->rows() || c < 1 || c > t->columns()) return 0.0;
  return (*t)(r, c);
}

// Stored point k, 0 outside the list.
wp stored_point(const PREDICT_MODEL& model, i8 k) {
  // k counts from 1 while the vector counts from 0.
  return k >= 1 && k <= static_cast<i8>(model.stored_points.size())
             ? model.stored_points[static_cast<std::size_t>(k - 1)]
             : 0.0;
}

// The levels 1 to n as reals: n = 3 gives 1, 2, 3, and an n below 1 gives an empty list.
std::vector<wp> one_to(i8 n) {
  std::vector<wp> v(static_cast<std::size_t>(std::max<i8>(n, 0)));
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<wp>(k + 1);
  return v;
}

// Row 2 of the summary columns d + 1 ... d + n.
std::vector<wp> column_means(const PREDICT_MODEL& model, i8 d, i8 n) {
  std::vector<wp> v;
  for (i8 k = 1; k <= n; ++k) v.push_back(summary_value(model, 2, d + k));
  return v;
}

// The marker map of rule 6.2: n zeros, n row divisors, then the weights
// exp(-2 |x_i - x_k|) / M_i by rows.
void marker_map(ERROR_HANDLER& eh, i8 j, i8 m, i8& levels, PREDICTION_TABLES& p, i8 s,
                const PREDICT_MODEL& model, PREDICT_STATEMENT_STATE& st) {
  const i8 n = model.NLEV(m), t = model.INTER(2, m), q = p.LPVALS, off = s * p.NPFAC;
  PST_GROW_PVALS(eh, p, q + 2 * n + n * n);
  if (eh.terminate) return;
  // LPVALS stops at the first weight, not after the map; the caller then adds the n * n levels and
  // so passes the whole block. With q = 1 and n = 2 the zeros lie at 1 and 2, the divisors at 3
  // and 4, the weights at 5 to 8, and LPVALS goes from 5 to 9.
  p.LPVALS = q + 2 * n;
  p.PRDFAC(2, off + j) = q + 2 * n;
  std::vector<wp> w(static_cast<std::size_t>(n));
  for (i8 i = 1; i <= n; ++i) {
    p.PVALS(q + i - 1) = 0.0;
    wp sum = 0.0;
    for (i8 k = 1; k <= n; ++k) {
      w[static_cast<std::size_t>(k - 1)] =
          std::exp(-2.0 * std::abs(stored_point(model, t + i) - stored_point(model, t + k)));
      sum += w[static_cast<std::size_t>(k - 1)];
    }
    // With scaling each row of weights sums to 1: two points 0.5 apart give 1 and 0.368, the
    // divisor 1.368 and the weights 0.731 and 0.269. Without it the weights stay as they are and
    // the divisor is 1.
    const wp M = st.scalemmap ? sum : 1.0;
    p.PVALS(q + n + i - 1) = M;
    for (i8 k = 1; k <= n; ++k) p.PVALS(q + 2 * n + (i - 1) * n + k - 1) = w[static_cast<std::size_t>(k - 1)] / M;
  }
  st.first_map_position = stored_point(model, t + 1);
  p.PRDCTL(11, s) = -(t + 1);
  levels = n * n;
}

}  // namespace

void CLASSIFY_USE_DEFAULT_VALUES(ERROR_HANDLER& eh, i8 j, i8 m, i8& levels, PREDICTION_TABLES& p, i8 s,
                                 const PREDICT_MODEL& model, PREDICT_STATEMENT_STATE& st, bool& shared) {
  MIV_ROUTINE(eh, "CLASSIFY_USE_DEFAULT_VALUES");
  // Both results are set before any return, so a failure leaves no levels and no shared list
  // behind.
  levels = 0;
  shared = false;
  const fmatrix<i8>& I = model.INTER;
  const i8 S = p.PRDFAC(6, j), n = model.NLEV(m), off = s * p.NPFAC;
  std::vector<wp> v;
  if (S >= 1) {
    if (PREDICT_SPLINE_LIKE(model.kind(S))) {
      const fmatrix<i8>* records = model.spline_records;
      const i8 at = I(2, S);
      // The record number comes from row 1 of spline_records; 0 stands for no record and leads to
      // the error below.
      const i8 record =
          records != nullptr && records->allocated() && at >= 1 && at <= records->columns() ? (*records)(1, at) : 0;
      if (record < 1 || record > static_cast<i8>(model.spline_points.size())) {
        PREDICT_SYNTAX_ERROR(eh, "default levels for predict " + trim(model.name(S)) + " not available");
        return;
      }
      const std::vector<wp>& points = model.spline_points[static_cast<std::size_t>(record - 1)];
      // INTER(4) is held to the points that exist: a count of 10 with 7 points takes 7, and a
      // negative count takes none.
      const auto k = static_cast<std::size_t>(std::clamp<i8>(I(4, S), 0, static_cast<i8>(points.size())));
      v.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      for (i8 r = 1; r <= 3; ++r) v.push_back(summary_value(model, r, I(3, S) + 1));
    }
  } else if (model.kind(m) == -8) {
    v = one_to(n);
  } else if (n == 1 && I(4, m) < 1) {
    v.push_back(summary_value(model, 2, I(3, m) + 1));
  } else if (n == 1) {
    // INTER(2) is the index of the first point here: INTER(2) = 5 and INTER(4) = 3 read the points
    // 5, 6 and 7.
    for (i8 k = 0; k < I(4, m); ++k) v.push_back(stored_point(model, I(2, m) + k));
  } else if (I(4, m) == -1) {
    v = one_to(n + 1);
  } else if (p.PRDFAC(5, j) < 0) {
    // A negative row 5 marks a random term of several fields; only map positions, INTER(2) of 1 or
    // more, lead to the marker map, which stores its own values and sets the level count.
    if (I(2, m) >= 1) {
      marker_map(eh, j, m, levels, p, s, model, st);
      return;
    }
    v = column_means(model, I(3, m), n);
  } else if (model.FLEVEL(m) == n) {
    v = column_means(model, I(3, m), n);
  } else {
    // The first earlier statement whose column for this factor holds n values is used. Row 2 then
    // points to the same places in PVALS, so those values must not be changed for one statement
    // alone.
    for (i8 earlier = 1; earlier < s; ++earlier) {
      const i8 col = earlier * p.NPFAC + j;
      if (p.PRDFAC(3, col) != n) continue;
      p.PRDFAC(2, off + j) = p.PRDFAC(2, col);
      p.PRDFAC(3, off + j) = n;
      // The caller skips its own bookkeeping for a shared list, so the classify count, row 8 and
      // move_last are all kept up here.
      ++st.classify_count;
      p.PRDFAC(8, off + st.classify_count) = j;
      if (p.PRDFAC(2, j) == 0) st.move_last = st.classify_count;
      shared = true;
      levels = n;
      return;
    }
    v = one_to(n);
  }
  // LPVALS is not advanced here; the caller still needs the start for the range check and then
  // adds the level count.
  PST_STORE_VALUES(eh, p, p.LPVALS, v);
  if (eh.terminate) return;
  levels = static_cast<i8>(v.size());
}

namespace {

// The range checks of classify term w with levels entry m (values at
// PVALS(from) on, n of them).
void check_range(ERROR_HANDLER& eh, const PREDICTION_TABLES& p, i8 s, const PREDICT_MODEL& model, i8 w, i8 m,
                 i8 from, i8 n) {
  if (n < 1) return;
  // The term is a function of the factor that carries the levels, so the values are compared with
  // 1 to the level count of the term itself, and one warning covers the whole list.
  if (w != m) {
    wp lo = p.PVALS(from), hi = lo;
    for (i8 k = 1; k < n; ++k) {
      lo = std::min(lo, p.PVALS(from + k));
      hi = std::max(hi, p.PVALS(from + k));
    }
    if (hi > static_cast<wp>(model.NLEV(w)) || lo < 1.0)
      syntax_warning(eh, "predict levels for " + trim(model.name(w)) + " seem out of range");
    return;
  }
  if (s > 11) return;
  const i8 column = model.INTER(3, m) + 1;
  wp lo = summary_value(model, 5, column), hi = summary_value(model, 6, column);
  // A factor accepts its full set of levels even where the data show fewer: 4 levels seen from 2
  // to 3 widen the range to 1 to 4.
  if (model.NLEV(w) > 1) {
    lo = std::min(1.0, lo);
    hi = std::max(hi, static_cast<wp>(model.NLEV(w)));
  }
  std::vector<wp> outside;
  i8 count = 0;
  for (i8 k = 0; k < n; ++k) {
    const wp x = p.PVALS(from + k);
    if (x < lo || x > hi) {
      ++count;
      // Three values are enough to keep, since a larger count is reported by number only.
      if (outside.size() < 3) outside.push_back(x);
    }
  }
  if (count == 0) return;
  const std::string range = "outside the range of the data [" + REAL_WP_TO_STRING(lo, std::nullopt, true) + ", " +
                            REAL_WP_TO_STRING(hi, std::nullopt, true) + "]";
  const std::string name = trim(model.name(m));
  if (count > 3) {
    syntax_warning(eh, INTEGER_I8B_TO_STRING(count) + " of the " + INTEGER_I8B_TO_STRING(n) +
                           " prediction levels for " + name + " are " + range);
    return;
  }
  for (const wp x : outside)
    syntax_warning(
        eh, "predict level value of " + REAL_WP_TO_STRING(x, std::nullopt, true) + " for " + name + " is " + range);
}

}  // namespace

void PROCESS_PREDICT_CLASSIFY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR statement, PREDICTION_TABLES& p, i8 s,
                              const PREDICT_MODEL& model, PREDICT_STATEMENT_STATE& st) {
  MIV_ROUTINE(eh, "PROCESS_PREDICT_CLASSIFY");
  bool found = false;
  const JPTR classify = json.child_named(statement, "classify", found);
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "classify", .object_name = "predict", .kind = JSON_REPORT_MISSING_KEY});
    return;
  }
  JSON_OWNED flat;
  FLATTEN_INTERACTION(eh, json, classify, flat, "classify");
  if (eh.terminate) return;
  std::vector<i8> ids;
  GET_TERM_IDS_FROM_FORMULA_JPTR(eh, model.ct, json, flat.get(), ids, model.NFACT, model.FACTOR,
                                 "in predict classify statement");
  if (eh.terminate) return;

  const fmatrix<i8>& I = model.INTER;
  const i8 b = s * p.NPFAC;
  JPTR term = ids.empty() ? nullptr : json.child_at(flat.get(), 1);
  // The ids and the nodes of the flattened list advance together, so that each id is paired with
  // the node holding its values; every path that goes on must keep them in step.
  for (std::size_t v = 0; v < ids.size(); ++v, term = json.next(term)) {
    const i8 w = ids[v];
    const i8 kind = model.kind(w);
    // The entry whose levels are used can differ from the term named: a ref leads to its target,
    // kinds -27 and -25 to the entry after INTER(3).
    const i8 m = kind == -40 ? I(3, w) : kind == -27 || kind == -25 ? I(3, w) + 1 : w;
    // The range of m is tested before INTER is read with it, so a ref to entry 0 ends in the error
    // below.
    const i8 j = m >= 1 && m <= model.NFACT ? PREDICT_FACTOR_WITH_KEY(p, I(3, m) + 1) : 0;
    if (j == 0) {
      PREDICT_SYNTAX_ERROR(eh, trim(model.name(m >= 1 && m <= model.NFACT ? m : w)) + " does not appear in the model");
      return;
    }
    p.PRDFAC(1, b + j) = m;
    // This start is provisional: a shared list or a marker map replaces it, which is why the range
    // check reads row 2 again.
    p.PRDFAC(2, b + j) = p.LPVALS;
    std::vector<wp> values;
    bool given = false;
    PREDICT_TERM_VALUES(eh, json, term, values, given);
    if (eh.terminate) return;
    i8 n = static_cast<i8>(values.size());
    if (n == 0) {
      // A factor classified twice is refused before its default levels are
      // sought: levels taken over from an earlier statement would record it
      // again without the check below.
      if (p.PRDFAC(3, b + j) >= 1) {
        PREDICT_SYNTAX_ERROR(eh, trim(model.name(m)) + " is repeated in the predict classify statement");
        return;
      }
      bool shared = false;
      CLASSIFY_USE_DEFAULT_VALUES(eh, j, m, n, p, s, model, st, shared);
      if (eh.terminate) return;
      if (shared) continue;
    } else {
      PST_STORE_VALUES(eh, p, p.LPVALS, values);
      if (eh.terminate) return;
    }
    if (model.kind(m) != -8) check_range(eh, p, s, model, w, m, p.PRDFAC(2, b + j), n);
    // Advancing comes after the check and covers given and default values alike; for a marker map
    // n is the number of weights.
    p.LPVALS += n;
    ++st.classify_count;
    // Row 3 is still that of an earlier mention here, so the test has to come before the new count
    // is written.
    if (p.PRDFAC(3, b + j) >= 1) {
      PREDICT_SYNTAX_ERROR(eh, trim(model.name(m)) + " is repeated in the predict classify statement");
      return;
    }
    p.PRDFAC(3, b + j) = n;
    p.PRDFAC(8, b + st.classify_count) = j;
    // A data key of 0 in block 0 means that the factor reads no data field.
    if (p.PRDFAC(2, j) == 0) st.move_last = st.classify_count;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
