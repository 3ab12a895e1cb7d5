// Averaging set-up and model terms at a prediction point: L_AVERAGING_SETUP, L_EVALUATE_TERMS

#include "results/prediction/prediction_terms.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/term_kinds.hpp"
#include "model/design/design_lookups.hpp"
#include "results/prediction/associated_factors.hpp"

namespace miv {

namespace {

constexpr wp TWO_PI_SP = 6.2831854820251465;  // 2 pi in single precision

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// An exact comparison with the marker value. A field holding it counts as averaged over, whereas
// any other number counts as given.
bool missing(wp x) { return x == MISSING_VALUE; }

// The nearest whole number (halves away from zero); 0 for values no integer holds.
i8 nearest(wp x) { return std::fabs(x) < 9.0e18 ? static_cast<i8>(std::llround(x)) : 0; }
// Cuts towards zero, where nearest rounds: 2.7 becomes 2 here and 3 there. The bound comes first
// because converting a double beyond the range of the integer is undefined; a NaN fails the test
// too and gives 0.
i8 whole(wp x) { return std::fabs(x) < 9.0e18 ? static_cast<i8>(x) : 0; }

// The averaging weights of a prediction factor: PVALS(start ... start + count - 1).
struct WEIGHTS {
  // A count of 0 is the state "no weights given", in which the rules fall back on equal shares,
  // means or no contribution.
  i8 start = 0, count = 0;
  bool given() const { return count > 0; }
};

// Bundles the references that the helpers of one call share, with accessors for the packed tables.
// The statement number is read from p.s at each use, so p.s must be set before any column is
// computed.
struct CONTEXT {
  ERROR_HANDLER& eh;
  PREDICTION_DESIGN_WORK& w;
  PREDICTION_POINT_WORK& p;
  PREDICTION_TABLES& tb;
  const PREDICTION_TERM_MODEL& m;

  i8 NPFAC() const { return tb.NPFAC; }
  i8 s() const { return p.s; }
  // The first NPFAC columns of PRDFAC describe the factors themselves, and each statement has its
  // own block of NPFAC columns after them. With NPFAC = 3, factor 1 of statement 2 is in column 7.
  i8 col(i8 f) const { return tb.NPFAC * p.s + f; }
  // A position outside the stored values reads as 0 rather than reaching past the array.
  wp pv(i8 i) const { return i >= 1 && i <= tb.PVALS.ubound() ? tb.PVALS(i) : 0.0; }
  // The weight total W(f) and the mark of prediction factor f.
  wp& total(i8 f) { return tb.PVALS(tb.LPVALS + f - 1); }
  // The marks follow directly after the totals. With LPVALS = 10 and NPFAC = 3 the totals occupy
  // 10 to 12 and the marks 13 to 15.
  wp& mark(i8 f) { return tb.PVALS(tb.LPVALS + tb.NPFAC + f - 1); }
  // A field number outside the record reads as missing, so such an entry takes the averaging
  // branch of its rule.
  wp field(i8 d) const {
    return d >= 0 && d < static_cast<i8>(p.record.size()) ? p.record[static_cast<std::size_t>(d)] : MISSING_VALUE;
  }
  i8 factor_of_field(i8 d) const {
    return d >= 0 && d < static_cast<i8>(p.field_factor.size()) ? p.field_factor[static_cast<std::size_t>(d)] : 0;
  }
  WEIGHTS weights_of_factor(i8 f) const {
    if (f < 1 || f > tb.NPFAC) return {};
    const i8 c = col(f);
    // Row 4 is a start position only when it is positive and row 5 holds a positive count. A
    // negative row 4 marks a factor averaged over present combinations, which therefore reports no
    // weights here.
    const i8 r = tb.PRDFAC(4, c), n = tb.PRDFAC(5, c);
    if (r > 0 && n > 0) return {r, n};
    return {};
  }
  // The weights of the factor reading field d (field 0: the field-0 weights).
  WEIGHTS weights_of_field(i8 d) const {
    // Field 0 has no data column of its own. Its weights come from the factor that the set-up
    // noted in field0_weights, not from the field-to-factor map.
    if (d == 0) return p.field0_weights > 0 ? weights_of_factor(p.field0_weights) : WEIGHTS{};
    return weights_of_factor(factor_of_field(d));
  }
  wp weight(const WEIGHTS& g, i8 j) const { return j >= 1 && j <= g.count ? pv(g.start + j - 1) : 0.0; }

  // Records the reasons and marks the statement as dropped in row 16. The walk over the terms
  // tests that row for a negative value, so an abort takes effect without a separate flag.
  void abort_statement(std::initializer_list<i8> codes) {
    for (const i8 c : codes) PDW_ADD_ABORT_CODE(w, c);
    tb.PRDCTL(16, p.s) = -1;
  }
  void warning(const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_WARNING, .ecode = ehc_invalid_syntax});
  }
  void continuation(const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_CONTINUATION});
  }
};

// The field that entry e reads (the first of two for a two-field fac).
i8 entry_field(const PREDICTION_TERM_MODEL& m, i8 e) {
  // A fac over two fields packs both into P1. For P1 = 3004 the first field is 3004 / 1000 = 3 and
  // the second 3004 % 1000 + 1 = 5: the first number is used as it stands, the second counts from
  // 0.
  const i8 k = m.kind(e), P1 = m.P1(e);
  if (k == TERM_KIND_FAC && P1 > 1000) return P1 / 1000;
  // P1 counts fields from 0 whereas the record keeps its fields from 1 on, with 0 reserved, hence
  // the added 1.
  if (m.fields(e) >= 1) return P1 + 1;
  switch (k) {
    case TERM_KIND_MDZ:
    case TERM_KIND_BIS:
    case TERM_KIND_LEG:
    case TERM_KIND_POL:
    case TERM_KIND_SPL:
    case TERM_KIND_FAC:
      return P1 + 1;
    default:
      return 0;
  }
}

// The stored point nearest to x by midpoints (1-based; 0 without points).
i8 nearest_point(std::span<const wp> pts, wp x) {
  const i8 n = static_cast<i8>(pts.size());
  if (n == 0) return 0;
  // Bisection over the midpoints, which needs the points in ascending order. For points 1, 2, 4
  // the midpoints are 1.5 and 3, so x = 3 still belongs to point 2: a tie goes to the lower point.
  // Values beyond either end take the end point.
  i8 lo = 1, hi = n;  // the first i with x <= mid(i, i + 1), n when none
  while (lo < hi) {
    const i8 mid = (lo + hi) / 2;
    const wp half = 0.5 * (pts[static_cast<std::size_t>(mid - 1)] + pts[static_cast<std::size_t>(mid)]);
    if (x <= half)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Sorts an entry's (level, value) pairs and merges equal levels.
void normalise_entry(std::vector<std::pair<i8, wp>>& v) {
  // The test is strict, so two equal neighbouring levels also count as unsorted and get merged.
  // Most rules add their levels in ascending order and leave at once.
  bool sorted = true;
  for (std::size_t i = 1; i < v.size() && sorted; ++i) sorted = v[i - 1].first < v[i].first;
  if (sorted) return;
  // The sort is stable so that values of one level are summed in the order in which they were
  // added, which keeps the rounding reproducible. The pairs (3, 0.5), (1, 1), (3, 0.25) become (1,
  // 1), (3, 0.75).
  std::stable_sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (out > 0 && v[out - 1].first == v[i].first)
      v[out - 1].second += v[i].second;
    else
      v[out++] = v[i];
  }
  v.resize(out);
}

// Levels may be added in any order and more than once; L_ENTRY_CONTRIBUTION brings the list into
// order afterwards.
void add(PREDICTION_POINT_WORK& p, i8 j, wp v) { p.entry.emplace_back(j, v); }

// The basis row of point i scaled by f.
void add_row(PREDICTION_POINT_WORK& p, const PREDICTION_ENTRY_DATA& d, i8 i, wp f, i8 N) {
  // Without stored rows, or with a row number outside them, nothing is added, so callers need not
  // check the point number themselves.
  if (!d.rows.allocated() || i < 1 || i > d.rows.rows()) return;
  const i8 n = std::min(N, d.rows.columns());
  for (i8 j = 1; j <= n; ++j) add(p, j, f * d.rows(i, j));
}

// The abort of Failure handling row 3 (a kind without a rule).
bool no_rule(CONTEXT& cx, i8 t, i8 e) {
  // Returns false in every case, so a rule can end with "return no_rule(...)" and the caller stops
  // the statement. The long continuation line lists the entry's codes so that the kind can be
  // identified from the output.
  const PREDICTION_TERM_MODEL& m = cx.m;
  cx.warning("aborting predict statement " + i0(cx.s()));
  cx.continuation("factor: " + m.name(e) + ", number of levels: " + i0(m.levels(e)) + ", iterm: " + i0(e) +
                  ", tyfact: " + i0(m.tyfact(t)) + ", nlev: " + i0(m.fields(e)) + ", inter: " + i0(m.kind(e)) + " " +
                  i0(m.link(e)) + " " + i0(m.P1(e)) + " " + i0(m.P2(e)));
  cx.abort_statement({9});
  return false;
}

// The abort of Failure handling row 1 (pol, leg, mdz averaged).
// The name's characters from the fifth up to the first comma: "x" of "pol(x,2)".
std::string covariate_of(const std::string& name) {
  // Without a comma the closing bracket stays in the result: "pol(x)" gives "x)". report_off_point
  // removes it before printing.
  std::string inner = name.size() > 4 ? name.substr(4) : std::string();
  const std::size_t comma = inner.find(',');
  if (comma != std::string::npos) inner.resize(comma);
  return inner;
}

// A covariate value that is no design point of a basis term: its row is the
// nearest point's, which a prediction must not pass off as the value's own.
// One warning per statement, term and value; the basis can only be evaluated
// at the value when the value was one of the covariate's !PVAL points when
// the design points were formed.
std::string compact(wp y) { return REAL_WP_TO_STRING(y, std::nullopt, true); }

void report_off_point(CONTEXT& cx, i8 e, wp x, wp y, const std::string& value, const std::string& point,
                      bool pval_hint) {
  // The list of reported points is searched with exact equality on statement, entry and both
  // values. Many points of a table share one covariate value, and each would otherwise repeat the
  // warning.
  auto& seen = cx.p.off_points;
  for (const auto& [s, entry, vx, vy] : seen)
    if (s == cx.s() && entry == e && vx == x && vy == y) return;
  seen.emplace_back(cx.s(), e, x, y);
  const std::string name = cx.m.name(e);
  std::string covariate = covariate_of(name);
  if (!covariate.empty() && covariate.back() == ')') covariate.pop_back();
  cx.warning("predict statement " + i0(cx.s()) + ": " + name + " has no design point at " + covariate + " = " + value +
             ", the row of its nearest design point " + point + " is used");
  if (pval_hint) cx.continuation("give " + value + " on a !PVAL statement for " + covariate + " to predict there");
}

void off_design_point(CONTEXT& cx, i8 e, wp x, wp at, bool pval_hint) {
  constexpr wp TOLERANCE = 1e-7;
  // The tolerance is relative for design points larger than 1 in size and absolute below that: at
  // 200 a distance of up to 0.00002 still counts as the design point itself.
  if (std::fabs(x - at) <= TOLERANCE * std::max(1.0, std::fabs(at))) return;
  report_off_point(cx, e, x, 0.0, compact(x), compact(at), pval_hint);
}

// Returns false so that the calling rule ends the statement. Unlike off_design_point, which warns
// and goes on, this drops the whole prediction.
bool cannot_average(CONTEXT& cx, i8 e) {
  const std::string name = cx.m.name(e);
  const std::string inner = covariate_of(name);
  cx.warning("predict statement " + i0(cx.s()) + " aborted, cannot average over " + name);
  cx.continuation("nominate a particular level of " + inner + " to predict");
  cx.abort_statement({7, 9});
  return false;
}

// A one-covariate function at x; false (value 0) when the argument is out of range.
bool one_covariate(i8 kind, wp x, wp c, wp& v) {
  // Setting the value first means that an argument outside the function's domain contributes 0.
  // The false result lets the caller count such cases instead of stopping.
  v = 0.0;
  const wp t = x + c;
  switch (kind) {
    // The constant is the period in units of the covariate: x = 3 with c = 12 is a quarter of a
    // cycle and gives a sine of 1.
    case TERM_KIND_SIN: v = std::sin(TWO_PI_SP * x / c); return true;
    case TERM_KIND_COS: v = std::cos(TWO_PI_SP * x / c); return true;
    case TERM_KIND_SQR:
      if (t < 0.0) return false;
      v = std::sqrt(t);
      return true;
    case TERM_KIND_EXP:
      if (std::fabs(t) > 35.0) return false;
      v = std::exp(t);
      return true;
    case TERM_KIND_INV:
      if (t == 0.0) return false;
      v = 1.0 / t;
      return true;
    case TERM_KIND_LOG:
      if (t <= 0.0) return false;
      v = std::log(t);
      return true;
    case TERM_KIND_AGT: v = x > c ? 1.0 : 0.0; return true;
    case TERM_KIND_ALT: v = x < c ? 1.0 : 0.0; return true;
    default: return true;
  }
}

// Ordinary factors, covariates and entries over several fields.
bool ordinary(CONTEXT& cx, i8 t, i8 e, wp wt, bool given, i8 d, const WEIGHTS& g) {
  // Applies one of four cases in turn: several fields, a single column, levels coded by contrasts,
  // and plain levels. Their order matters, since the later cases assume one field and more than
  // one level.
  const PREDICTION_TERM_MODEL& m = cx.m;
  PREDICTION_POINT_WORK& p = cx.p;
  const i8 N = m.levels(e), D = m.fields(e), P1 = m.P1(e), P2 = m.P2(e);
  const wp c = m.constant(e);
  // Each field is a column of the design. Whether the entry is given is decided by its first field
  // and then applies to all D of them; when averaging, the weights replace the means only if there
  // is exactly one per field.
  if (D >= 2) {
    for (i8 k = 1; k <= D; ++k) {
      if (given)
        add(p, k, cx.field(P1 + k));
      else
        add(p, k, g.count == D ? cx.weight(g, k) : m.mean(P1 + k));
    }
    return true;
  }
  if (N == 1) {
    // The overall mean shares its kind with the trait factor and is told apart by its name. Its
    // column is 1 at every point and does not depend on the field.
    const bool mu = m.kind(e) == TERM_KIND_TRAIT && text_eq(m.name(e), m.mu_name);
    if (mu)
      add(p, 1, 1.0);
    else if (given)
      add(p, 1, cx.field(d) - c);
    else
      add(p, 1, wt * (m.mean(d) - c));
    return true;
  }
  // Levels coded against the last level are marked by P2; a factor whose
  // covariance comes from a known matrix (kind -1, as a pedigree factor)
  // takes the ordinary rule.
  const bool last_level = P2 == -1;
  const bool helmert = P2 == TERM_KIND_HEL;
  if (given) {
    // The contrast codings have a rule for fixed terms alone; a random term coded this way drops
    // the statement.
    if ((last_level || helmert) && m.tyfact(t) != 0) return no_rule(cx, t, e);
    i8 j = nearest(cx.field(d));
    // A level on field 0 beyond the trait's last one is read as the last one, so the pass still
    // finds a column.
    if (d == 0 && m.kind(e) == TERM_KIND_TRAIT) j = std::min(j, N);
    // N columns stand for N + 1 levels. Level j puts j - 1 in column j - 1 and -1 in every column
    // from j on. With N = 3, level 1 gives (-1, -1, -1), level 3 gives (0, 2, -1) and level 4
    // gives (0, 0, 3).
    if (helmert) {
      if (j > 1) add(p, j - 1, static_cast<wp>(j - 1) * wt);
      for (i8 k = std::max<i8>(j, 1); k <= N; ++k) add(p, k, -wt);
    } else if (j >= 1 && j <= N) {
      add(p, j, wt);
    } else if (last_level && j > N) {
      // The last level has no column of its own and is minus the sum of the others, so every
      // column receives -1.
      for (i8 k = 1; k <= N; ++k) add(p, k, -wt);
    }
    return true;
  }
  if (last_level || helmert) {
    // Under both codings equal weights cancel to 0 in every column, so nothing has to be added
    // unless a full set of N + 1 weights is present.
    if (g.count != N + 1) return true;
    const wp last = cx.weight(g, N + 1);
    wp running = 0.0;
    for (i8 j = 1; j <= N; ++j) {
      // The running sum holds the weights of levels 1 to j, which all have -1 in Helmert column j.
      // With N = 2 and weights (0.5, 0.5, 0), the Helmert row is (0, -1) and the last-level row is
      // (0.5, 0.5), the same as averaging the rows of levels 1 and 2.
      running += cx.weight(g, j);
      if (last_level)
        add(p, j, (cx.weight(g, j) - last) * wt);
      else
        add(p, j, (static_cast<wp>(j) * cx.weight(g, j + 1) - running) * wt);
    }
    return true;
  }
  if (g.given()) {
    const i8 n = std::min(N, g.count);
    for (i8 j = 1; j <= n; ++j) add(p, j, wt * cx.weight(g, j));
    // When the numbers of weights and levels disagree the common part is used and the entry is
    // remembered, so that a notice can name it.
    if (g.count != N) p.notice_entry = e;
    return true;
  }
  // For a trait entry with P2 between 1 and N - 1, the average covers levels P2 + 1 to N alone.
  // With N = 5 and P2 = 2, levels 3, 4 and 5 get a third each.
  if (m.kind(e) == TERM_KIND_TRAIT && P2 > 0 && P2 < N) {
    for (i8 j = P2 + 1; j <= N; ++j) add(p, j, wt / static_cast<wp>(N - P2));
    return true;
  }
  for (i8 j = 1; j <= N; ++j) add(p, j, wt / static_cast<wp>(N));
  return true;
}

}  // namespace

std::string PREDICTION_TERM_MODEL::name(i8 e) const {
  // An entry number outside the list yields an empty name, so messages can be built without
  // testing the number first.
  if (FACTOR == nullptr || e < 1 || e > FACTOR->size()) return std::string();
  return std::string(trim_view((*FACTOR)(e)));
}

// Sizes the pseudo record for fields 0 to NFIELD and maps each field to its prediction factor. The
// map depends on the factor columns alone, which all statements share, so it is not rebuilt per
// statement.
void PPW_ALLOCATE(ERROR_HANDLER& eh, PREDICTION_POINT_WORK& p, const PREDICTION_TERM_MODEL& model,
                  const PREDICTION_TABLES& tables, i8 NEQ) {
  MIV_ROUTINE(eh, "PPW_ALLOCATE");
  const i8 nf = std::max<i8>(model.NFIELD, 0) + 1;
  if (!allocate_work_elements(eh, p.record, nf)) return;
  if (!allocate_work_elements(eh, p.field_factor, nf)) return;
  for (i8 f = 1; f <= tables.NPFAC; ++f) {
    // The first factor that names a field keeps it; the test for 0 stops a later factor on the
    // same field from taking it over.
    const i8 d = tables.PRDFAC(2, f);
    if (d >= 1 && d < nf && p.field_factor[static_cast<std::size_t>(d)] == 0)
      p.field_factor[static_cast<std::size_t>(d)] = f;
    if (d == 0 && p.field_factor[0] == 0) p.field_factor[0] = f;
  }
  // The lists are given their likely size once, because they are cleared and refilled for each
  // term of each point.
  p.product.reserve(static_cast<std::size_t>(2 * std::max<i8>(NEQ, 1)));
  p.kron.reserve(static_cast<std::size_t>(2 * std::max<i8>(NEQ, 1)));
  p.entry.reserve(256);
  p.stack.reserve(16);
}

// ---------------------------------------------------------------------------
// The averaging set-up of statement s.

namespace {

// Step 1.2: the association counts of the members before the last of each
// list rebuilt from the codes of the last member's equations.
void rebuild_association_counts(PREDICTION_DESIGN_WORK& w) {
  // The codes on the equations of a list's last member say which levels of the earlier members
  // each of its levels belongs to. Decoding them gives, for each earlier level, the number of
  // last-member levels under it.
  const ASSOCIATED_FACTORS& a = w.association;
  auto clear_member = [&](i8 k) {
    for (i8 j = 1; j <= a.A(k); ++j) {
      const i8 q = a.B(k) + j;
      if (q >= 1 && q <= w.NEQ) w.weight(q) = 0.0;
    }
  };
  // The last member of each list, n_first and n, keeps its weights. The others must be zeroed
  // first, since the decoding below adds to what is there.
  for (i8 k = 1; k <= a.n - 1; ++k)
    if (k != a.n_first) clear_member(k);
  // Takes a code apart from its innermost member outwards. With members of 2 and 3 levels before
  // the last, code 5 gives level (5 - 1) % 3 + 1 = 2 of the second and leaves 4 / 3 = 1, which
  // gives level 1 of the first. The members must be visited in descending order for this to hold.
  // A code of 0 means no combination and is skipped.
  auto peel = [&](i8 first, i8 last) {
    if (last <= first) return;
    for (i8 j = 1; j <= a.A(last); ++j) {
      const i8 q = a.B(last) + j;
      if (q < 1 || q > w.NEQ) continue;
      i8 code = w.code(q);
      if (code <= 0) continue;
      for (i8 mm = last - 1; mm >= first && code > 0; --mm) {
        const i8 level = (code - 1) % a.A(mm) + 1;
        const i8 e = a.B(mm) + level;
        if (e >= 1 && e <= w.NEQ) w.weight(e) += 1.0;
        code = (code - 1) / a.A(mm);
      }
    }
  };
  if (a.n > a.n_first) peel(a.n_first + 1, a.n);
  if (a.n_first > 0) peel(1, a.n_first);
}

// The associate member whose prediction-factor column is f (0 none).
i8 member_of(const ASSOCIATED_FACTORS& a, i8 f) {
  for (i8 k = 1; k <= a.n; ++k)
    if (a.M(k) == f) return k;
  return 0;
}

// The sign carries the member's role: minus its field when it is classified or averaged over
// present combinations, plus its field when it is plainly averaged. The association check and the
// term rules both read it this way.
i8& slot(PREDICTION_DESIGN_WORK& w, i8 k) { return w.member_slot[static_cast<std::size_t>(k - 1)]; }

// Step 2.4.c: data-based weights of factor f.  False when the statement is dropped.
bool data_based_weights(CONTEXT& cx, i8 f, i8 c) {
  // Gives equal weight to the levels that occur in the data and 0 to the rest. The factor must be
  // a term of the model by itself, because its tallies are read from that term's equations.
  // Returning true without writing weights leaves the factor to the equal-share rule.
  const PREDICTION_TERM_MODEL& m = cx.m;
  const i8 entry = cx.tb.PRDFAC(4, f);
  if (entry < 1 || !m.valid(entry) || m.levels(entry) < 2 || m.NFACTP < 1) return true;
  i8 offset = 1, term = 0;
  for (i8 t = 1; t <= m.NFACTP; ++t) {
    const i8 h = (*m.NEWORD)(t);
    if (h == entry) {
      term = t;
      break;
    }
    // Entries of kind "and" add to columns that already exist, so they take no equations. Counting
    // their levels here would shift every later term.
    if (m.valid(h) && m.kind(h) != TERM_KIND_AND) offset += m.levels(h);
  }
  if (term == 0) return true;
  const i8 L = m.levels(entry);
  i8 z = 0;
  for (i8 j = 1; j <= L; ++j) {
    const i8 q = offset + j;
    if (q >= 1 && q <= cx.w.NEQ && cx.w.tally(q, 3) == 0) ++z;
  }
  if (z == 0 || z == L) return true;  // every level (or none) in the data: equal weights
  // Marked with -2 instead of -1 and without an abort code of its own; false then makes the set-up
  // return at once.
  if (cx.p.pvals_end + L > cx.p.pvals_ceiling) {
    cx.tb.PRDCTL(16, cx.s()) = -2;
    return false;
  }
  PST_GROW_PVALS(cx.eh, cx.tb, cx.p.pvals_end + L);
  if (cx.eh.terminate) return false;
  // With 5 levels of which 2 do not occur, the remaining 3 get a third each, so the weights sum to
  // 1 and no rescaling is needed.
  const wp share = 1.0 / static_cast<wp>(L - z);
  for (i8 j = 1; j <= L; ++j) {
    const i8 q = offset + j;
    const bool has = q >= 1 && q <= cx.w.NEQ && cx.w.tally(q, 3) != 0;
    cx.tb.PVALS(cx.p.pvals_end + j) = has ? share : 0.0;
  }
  // Row 4 held a request and now becomes the start of the new weights, with the count in row 5,
  // which is the form weights_of_factor looks for.
  cx.tb.PRDFAC(4, c) = cx.p.pvals_end + 1;
  cx.tb.PRDFAC(5, c) = L;
  cx.p.pvals_end += L;
  return true;
}

// Checks that factors predicted in parallel supply value lists of equal length. Row 4 of PRDCTL
// selects the mode: 0 for none, negative for all factors with values, positive for the number of
// the leading factor.
void parallel_check(CONTEXT& cx) {
  PREDICTION_TABLES& tb = cx.tb;
  const i8 s = cx.s(), NPFAC = tb.NPFAC;
  const i8 sel = tb.PRDCTL(4, s);
  if (sel == 0) return;
  i8 expected = 0, differing = 0;
  bool bad = false;
  auto count = [&](i8 f) { return tb.PRDFAC(3, cx.col(f)); };
  // A factor that takes several values per step has that number stored negatively in row 5 or row
  // 4 of its shared column. A list of 6 values with -2 there counts as 3 steps.
  auto divisor = [&](i8 f) -> i8 {
    if (tb.PRDFAC(5, f) < 0) return -tb.PRDFAC(5, f);
    if (tb.PRDFAC(4, f) < 0) return -tb.PRDFAC(4, f);
    return 1;
  };
  // All factors with values run in parallel: the first becomes the leader, marked 1 in row 7, and
  // the others become followers, marked -1.
  if (sel < 0) {
    bool first = true;
    for (i8 f = 1; f <= NPFAC; ++f) {
      if (count(f) <= 0) continue;
      if (first) {
        tb.PRDFAC(7, cx.col(f)) = 1;
        expected = count(f);
        first = false;
      } else {
        tb.PRDFAC(7, cx.col(f)) = -1;
        if (count(f) != expected) {
          bad = true;
          differing = count(f);
        }
      }
    }
  } else if (sel <= NPFAC) {
    expected = count(sel) / divisor(sel);
    if (expected == 0) bad = true;
    for (i8 f = 1; f <= NPFAC && expected != 0; ++f) {
      // In the mode with a named leader the followers were marked beforehand, and a factor without
      // a negative mark is not compared.
      if (tb.PRDFAC(7, cx.col(f)) >= 0) continue;
      const i8 own = count(f) / divisor(f);
      if (own != expected) {
        bad = true;
        differing = count(f);
      }
    }
  }
  if (!bad) return;
  cx.warning("aborting predict statement " + i0(s) + ", the parallel argument lists are not all the same length (" +
             i0(expected) + ", " + i0(differing) + ")");
  for (i8 f = 1; f <= NPFAC; ++f)
    if (tb.PRDFAC(7, cx.col(f)) != 0) cx.continuation(cx.m.name(tb.PRDFAC(1, f)) + " " + i0(count(f)));
  cx.abort_statement({5});
}

}  // namespace

// Prepares everything the walk over one statement's points needs: the role of each factor, the
// weight totals, the association weights and the number of field-0 passes. It must run before the
// points of that statement are evaluated, as p.s and the marks come from here.
void L_AVERAGING_SETUP(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, PREDICTION_POINT_WORK& p,
                       const PREDICTION_SETUP_ARGS& args, i8 s) {
  MIV_ROUTINE(eh, "L_AVERAGING_SETUP");
  PREDICTION_TABLES& tb = *args.tables;
  const PREDICTION_TERM_MODEL& m = *args.model;
  CONTEXT cx{eh, w, p, tb, m};
  p.s = s;
  p.replay = false;
  p.ended = false;
  p.notice_entry = 0;
  p.classified[0] = p.classified[1] = 0;
  p.lambda[0] = p.lambda[1] = 0;
  p.field0_start = p.field0_count = 0;
  p.field0_weights = 0;
  // A dropped statement returns only after the state above is cleared, so that nothing of the
  // previous statement is left for it.
  if (tb.PRDCTL(16, s) < 0) return;
  ASSOCIATED_FACTORS& a = w.association;
  if (a.n > 0) rebuild_association_counts(w);
  if (tb.PRDCTL(16, s) == -1) return;
  const i8 NPFAC = tb.NPFAC;
  p.compact = tb.PRDCTL(5, s) == -tb.PRDCTL(6, s);
  if (p.compact) std::fill(w.sum_row.begin(), w.sum_row.end(), 0.0);
  p.has_present = false;
  for (i8 f = 1; f <= NPFAC; ++f)
    if (tb.PRDFAC(4, cx.col(f)) < 0) p.has_present = true;
  tb.PRDCTL(15, s) = 0;

  // The 2 NPFAC work entries after LPVALS.
  const i8 work_end = tb.LPVALS + 2 * NPFAC - 1;
  // Growing comes before the loop that fills the work entries. The larger of the two ends is
  // passed because stored weights may already reach beyond the work entries.
  PST_GROW_PVALS(eh, tb, std::max(work_end, p.pvals_end));
  if (eh.terminate) return;
  // A total of 1 is neutral in the product that evaluate_term forms, so factors without weights of
  // their own need no special case.
  for (i8 i = tb.LPVALS; i <= work_end; ++i) tb.PVALS(i) = 1.0;
  p.pvals_end = std::max(p.pvals_end, work_end);
  p.field0_passes = std::max<i8>(p.field0_levels, 1);
  p.rescale = false;

  for (i8 f = 1; f <= NPFAC; ++f) {
    const i8 c = cx.col(f);
    const bool classified = tb.PRDFAC(1, c) != 0;
    const i8 field = tb.PRDFAC(2, f);
    const i8 role = tb.PRDFAC(4, c);
    const i8 nval = tb.PRDFAC(3, c);
    const i8 k = a.n > 0 ? member_of(a, f) : 0;
    if (!classified && field == 0) {
      tb.PRDFAC(6, c) = -1;
      // Weights on field 0 replace the separate passes: one pass is made and the weights combine
      // the levels within it.
      if (role > 0) {
        p.field0_passes = 1;
        p.field0_weights = f;
      }
    } else if (classified && field != 0) {
      // A classified factor needs at least one value. With values its counter starts at 0 for the
      // walk; without any, the statement receives an abort code.
      if (nval > 0) {
        tb.PRDFAC(6, c) = 0;
        if (k > 0) slot(w, k) = -field;
      } else {
        PDW_ADD_ABORT_CODE(w, 12);
      }
    } else if (classified) {
      p.field0_start = tb.PRDFAC(2, c);
      p.field0_count = nval;
      p.field0_passes = nval;
      tb.PRDFAC(6, c) = -1;
    } else if (role >= 0) {
      // Minus 1 marks the factor as not stepped through. Its field stays missing in the record,
      // which is what sends the term rules to their averaging branches.
      tb.PRDFAC(6, c) = -1;
      if (k > 0) slot(w, k) = field;
      if (role > 0 && tb.PRDFAC(5, c) > 0) {
        const i8 n = tb.PRDFAC(5, c);
        wp W = 0.0;
        for (i8 i = 0; i < n; ++i) W += cx.pv(role + i);
        if (k > 0) {
          // The expected total: levels of the last member before f (in its
          // list) that is classified or present-listed.
          const i8 first = k <= a.n_first ? 1 : a.n_first + 1;
          // Weights of an associated factor sum to 1 within each level of the member it is nested
          // in. If that member has 4 levels and is classified, a total of 4 is expected; otherwise
          // the total should be 1.
          wp E = 1.0;
          for (i8 j = first; j < k; ++j)
            if (slot(w, j) < 0) E = static_cast<wp>(a.A(j));
          if (std::fabs(W - E) > 1e-5)
            EHT_ADD_MESSAGE(eh, {.message = "the sum of weights for " + m.name(tb.PRDFAC(1, f)) + " is " +
                                            REAL_WP_TO_STRING(W, "F6.2") + ", but expecting " +
                                            REAL_WP_TO_STRING(E, "F6.0"),
                                 .etype = ETYPE_NOTICE,
                                 .ecode = ehc_invalid_syntax});
          // For a member the total serves the notice alone. It is put back to 1 so that it does
          // not trigger rescaling.
          W = 1.0;
        } else {
          const i8 entry = tb.PRDFAC(1, f);
          const i8 L = m.valid(entry) ? m.levels(entry) : 0;
          // When there are more weights than levels and those belonging to the levels sum to 0,
          // the total is treated as 1 instead of scaling the other terms by it.
          if (L < n) {
            wp head = 0.0;
            for (i8 i = 0; i < std::max<i8>(L, 0); ++i) head += cx.pv(role + i);
            if (head == 0.0 || L < 1) W = 1.0;
          }
        }
        cx.total(f) = W;
        // If weights sum to 2, terms containing the factor are doubled through the weights
        // themselves. The flag makes evaluate_term multiply the terms without it by 2 as well, so
        // that all terms of the prediction stay on one scale.
        if (std::fabs(W - 1.0) > 1e-5) p.rescale = true;
      } else if (role > 0) {
        if (!data_based_weights(cx, f, c)) return;
      }
    } else {
      tb.PRDFAC(6, c) = 0;
      if (k > 0) slot(w, k) = -field;
    }
  }

  // The associated-factor check and the members' weights.
  if (a.n > 0) {
    i8 first_of_list[2] = {0, 0};
    for (i8 k = 1; k <= a.n; ++k) {
      // A slot of 0 or more belongs to a member that is averaged or not used. Within each list one
      // other member may be fixed, and a second one is accepted only when it is the nested member.
      if (slot(w, k) >= 0) continue;
      const int list = k <= a.n_first ? 0 : 1;
      if (first_of_list[list] == 0) {
        first_of_list[list] = k;
      } else if (k != a.nested) {
        cx.warning("aborting predict statement " + i0(s) + ", unable to predict both associated factors " +
                   m.name(tb.PRDFAC(1, a.M(first_of_list[list]))) + " and " + m.name(tb.PRDFAC(1, a.M(k))));
        tb.PRDCTL(16, s) = -1;
        return;
      }
    }
    p.classified[0] = first_of_list[0];
    p.classified[1] = first_of_list[1];
    i8 g = 0;
    if (a.n > a.n_first)
      L_ASSOCIATION_WEIGHTS(w, p.classified[1], g, a.n_first, a.n, tb.PRDFAC, s, NPFAC, tb.PVALS.span());
    if (a.n_first > 0) L_ASSOCIATION_WEIGHTS(w, p.classified[0], g, 0, a.n_first, tb.PRDFAC, s, NPFAC, tb.PVALS.span());
  }

  // Runs last because it may mark the statement as dropped, and all roles and counts have to be in
  // place for its messages.
  parallel_check(cx);
}

// ---------------------------------------------------------------------------
// The contribution of one entry.

namespace {

// Writes the (level, value) pairs of one entry into p.entry. The kind picks the rule, and within
// it a present field selects the value's own row while a missing field selects an average. Returns
// false when the statement must stop; an empty list with true means the entry contributes nothing
// at this point.
bool entry_rules(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, PREDICTION_POINT_WORK& p,
                 const PREDICTION_SETUP_ARGS& args, i8 t, i8 e, wp wt) {
  PREDICTION_TABLES& tb = *args.tables;
  const PREDICTION_TERM_MODEL& m = *args.model;
  CONTEXT cx{eh, w, p, tb, m};
  p.entry.clear();
  const i8 k = m.kind(e), N = m.levels(e), D = m.fields(e), P1 = m.P1(e), P2 = m.P2(e);
  const wp c = m.constant(e);
  const i8 d = entry_field(m, e);
  const wp x = cx.field(d);
  bool given = !missing(x);
  const bool two_field_fac = k == TERM_KIND_FAC && P1 > 1000;
  // A fac over two fields needs both coordinates. With one missing it is treated as not given.
  if (two_field_fac) given = given && !missing(cx.field(P1 % 1000 + 1));
  const WEIGHTS g = cx.weights_of_field(d);
  const bool random = m.tyfact(t) != 0;
  // One shared empty record stands in for entries without stored data, so the rules can look at
  // sizes without testing a pointer each time.
  static const PREDICTION_ENTRY_DATA none;
  const PREDICTION_ENTRY_DATA& fd = m.data(e) != nullptr ? *m.data(e) : none;
  const std::span<const wp> pts(fd.points);
  const std::span<const wp> stored(fd.stored);
  const i8 npts = static_cast<i8>(fd.points.size());
  const i8 nstored = static_cast<i8>(fd.stored.size());

  // Entries without a data field of their own, evaluated on field 0.
  if (D == 0 && k != TERM_KIND_TRAIT && d == 0 && k < 0) {
    const wp f0 = cx.field(0);
    switch (k) {
      case TERM_KIND_SAT:
        if (!missing(f0)) {
          if (f0 == static_cast<wp>(P2)) add(p, 1, wt);
        } else if (m.link(e) != 0) {
          // Averaged over, the single column gets an equal share of the link count: with 4 there,
          // a quarter.
          add(p, 1, wt / static_cast<wp>(m.link(e)));
        }
        return true;
      case TERM_KIND_GROUP_OF_FIELDS:
        for (i8 i = 1; i <= std::min(P2, nstored); ++i)
          if (stored[static_cast<std::size_t>(i - 1)] == f0) add(p, 1, wt);
        return true;
      case TERM_KIND_EMPTY_SLOT:
      case TERM_KIND_OUT:
      case TERM_KIND_UNI:
      case TERM_KIND_MV:
        return true;
      default:
        if (k > -4) return no_rule(cx, t, e);
        return true;
    }
  }

  switch (k) {
    case TERM_KIND_SIN:
    case TERM_KIND_COS:
    case TERM_KIND_SQR:
    case TERM_KIND_EXP:
    case TERM_KIND_INV:
    case TERM_KIND_LOG:
    case TERM_KIND_AGT:
    case TERM_KIND_ALT: {
      if (N != 1) return no_rule(cx, t, e);
      // For an averaged covariate the function is taken at the mean of the covariate; it is not
      // the mean of the function. The square root for values averaging 9 is thus 3 whatever their
      // spread.
      const wp at = given ? x : wt * m.mean(d);
      wp v = 0.0;
      if (!one_covariate(k, at, c, v)) p.out_of_range += 1;
      add(p, 1, v);
      return true;
    }
    case TERM_KIND_POW: {
      // The exponent is stored in thousandths, so 1500 stands for 1.5. It is formed in single
      // precision and widened afterwards, which fixes its last digits.
      const float power = static_cast<float>(P2) * 0.001F;
      for (i8 j = 1; j <= N; ++j) {
        const wp xj = given ? cx.field(P1 + j) : m.mean(P1 + j);
        const wp base = xj + c;
        // A base of 0 or below contributes 0, so std::pow is not asked for a fractional power of a
        // negative number.
        add(p, j, base > 0.0 ? wt * std::pow(base, static_cast<wp>(power)) : 0.0);
      }
      return true;
    }
    case TERM_KIND_SPL: {
      if (npts == 0) return true;
      // Interpolates linearly between the basis rows of the two neighbouring points and holds the
      // end rows beyond the range. Between points 10 and 20, x = 12.5 takes 0.75 of the row at 10
      // and 0.25 of the row at 20.
      auto at_value = [&](wp xv) {
        if (xv <= pts.front()) return add_row(p, fd, 1, 1.0, N);
        if (xv >= pts.back()) return add_row(p, fd, npts, 1.0, N);
        // upper_bound gives the number of points not above xv, which is the 1-based index of the
        // left neighbour. The two end tests before it guarantee that a right neighbour exists.
        const i8 ia = static_cast<i8>(std::upper_bound(pts.begin(), pts.end(), xv) - pts.begin());
        const wp a = pts[static_cast<std::size_t>(ia - 1)], b = pts[static_cast<std::size_t>(ia)];
        const wp q = (b - xv) / (b - a);
        add_row(p, fd, ia, q, N);
        if (1.0 - q >= 1e-10) add_row(p, fd, ia + 1, 1.0 - q, N);
      };
      if (given) {
        at_value(x);
      } else if (random && !g.given()) {
        // A random spline without weights is evaluated at the covariate's mean. A fixed one falls
        // through to the average of the rows over all its points.
        at_value(m.mean(d));
      } else if (g.count == npts) {
        for (i8 i = 1; i <= npts; ++i) add_row(p, fd, i, wt * cx.weight(g, i), N);
      } else {
        for (i8 i = 1; i <= npts; ++i) add_row(p, fd, i, wt / static_cast<wp>(npts), N);
      }
      return true;
    }
    case TERM_KIND_POL:
    case TERM_KIND_LEG:
      if (!given) return cannot_average(cx, e);
      if (const i8 i = nearest_point(pts, x); i >= 1) {
        // L_EVALUATE_TERMS has normally moved the field onto the design point already, and the
        // distance test then finds nothing to report.
        off_design_point(cx, e, x, pts[static_cast<std::size_t>(i - 1)], true);
        add_row(p, fd, i, 1.0, N);
      }
      return true;
    case TERM_KIND_MDZ: {
      if (!given) return cannot_average(cx, e);
      const i8 i = nearest_point(pts, x);
      // The end of row i is read from the following element, so the start list must be longer than
      // i.
      if (i < 1 || i >= static_cast<i8>(fd.row_start.size())) return true;
      off_design_point(cx, e, x, pts[static_cast<std::size_t>(i - 1)], false);
      // The rows are stored in compressed form with 1-based positions: row i runs from its start
      // up to, but not including, the start of row i + 1.
      for (i8 q = fd.row_start[static_cast<std::size_t>(i - 1)]; q < fd.row_start[static_cast<std::size_t>(i)]; ++q) {
        if (q < 1 || q > static_cast<i8>(fd.value.size())) break;
        const wp v = fd.value[static_cast<std::size_t>(q - 1)];
        if (v != 0.0) add(p, fd.column[static_cast<std::size_t>(q - 1)], v);
      }
      return true;
    }
    case TERM_KIND_FAC: {
      if (two_field_fac) {
        if (!given) return true;
        const wp xa = cx.field(P1 / 1000), yb = cx.field(P1 % 1000 + 1);
        i8 best = 0;
        wp dist = 0.0;
        const i8 n = std::min(npts, static_cast<i8>(fd.points_y.size()));
        for (i8 i = 1; i <= n; ++i) {
          const wp dx = pts[static_cast<std::size_t>(i - 1)] - xa, dy = fd.points_y[static_cast<std::size_t>(i - 1)] - yb;
          // Squared distances are enough to find the nearest pair. The scan stops at the first
          // pair closer than 1e-10, and the same bound decides below whether the point counts as
          // off the design.
          const wp dd = dx * dx + dy * dy;
          if (best == 0 || dd < dist) {
            best = i;
            dist = dd;
          }
          if (dd < 1e-10) break;
        }
        if (best > 0) {
          if (dist >= 1e-10) {
            const std::size_t b = static_cast<std::size_t>(best - 1);
            report_off_point(cx, e, xa, yb, "(" + compact(xa) + ", " + compact(yb) + ")",
                             "(" + compact(pts[b]) + ", " + compact(fd.points_y[b]) + ")", false);
          }
          add(p, best, wt);
        }
        return true;
      }
      if (given) {
        const i8 j = nearest_point(pts, x);
        if (j >= 1) {
          off_design_point(cx, e, x, pts[static_cast<std::size_t>(j - 1)], true);
          add(p, j, wt);
        }
        return true;
      }
      // An averaged random fac without weights adds nothing, unlike the fixed one, which spreads
      // equal shares over its levels.
      if (random && !g.given()) return true;
      if (g.count == N) {
        for (i8 j = 1; j <= N; ++j) add(p, j, wt * cx.weight(g, j));
      } else {
        for (i8 j = 1; j <= N; ++j) add(p, j, wt / static_cast<wp>(N));
      }
      return true;
    }
    case TERM_KIND_BIS: {
      if (m.bisquare == nullptr) return true;
      const wp bx = given ? x : m.mean(P1 + 1);
      // Here P2 is used as the field number itself, whereas P1 needs the added 1. Either
      // coordinate is replaced by its mean when it is missing.
      const wp by = !missing(cx.field(P2)) ? cx.field(P2) : m.mean(P2);
      BISQUBASISFUN(eh, bx, by, p.bis, *m.bisquare);
      if (eh.terminate) return false;
      const i8 n = std::min(N, p.bis.values.size());
      for (i8 j = 1; j <= n; ++j)
        if (p.bis.values(j) != 0.0) add(p, j, p.bis.values(j));
      return true;
    }
    case TERM_KIND_MDF:
    case TERM_KIND_FAM: {
      // The table translates level j of the field into a level of the term. Entries below 1 mean
      // that the level has no column.
      const std::vector<wp>& table = k == TERM_KIND_MDF ? fd.stored : fd.second;
      const i8 n = static_cast<i8>(table.size());
      if (given) {
        const i8 j = whole(x);
        if (j >= 1 && j <= n) {
          const i8 q = whole(table[static_cast<std::size_t>(j - 1)]);
          if (q > 0) add(p, q, wt);
        }
        return true;
      }
      for (i8 j = 1; j <= n; ++j) {
        const i8 q = nearest(table[static_cast<std::size_t>(j - 1)]);
        if (q < 1) continue;
        // Several field levels may lead to one term level. Their pairs are added separately and
        // merged afterwards: the table 1, 1, 2, 2 with equal weights ends as 0.5 on each of levels
        // 1 and 2.
        add(p, q, g.given() ? cx.weight(g, j) : wt / static_cast<wp>(n));
      }
      return true;
    }
    case TERM_KIND_ZZZ: {
      if (given) {
        // Only positions within the stored list contribute.
        const i8 j = whole(x);
        if (j >= 1 && j <= nstored) add(p, 1, wt * stored[static_cast<std::size_t>(j - 1)]);
        return true;
      }
      if (nstored == 0) return true;
      wp v = 0.0;
      if (g.given()) {
        // The column holds one stored number per level, so averaging means a weighted mean of
        // those numbers; weights beyond the stored list are not used.
        for (i8 i = 1; i <= std::min(nstored, g.count); ++i) v += cx.weight(g, i) * stored[static_cast<std::size_t>(i - 1)];
      } else {
        for (const wp sv : stored) v += sv;
        v /= static_cast<wp>(nstored);
      }
      add(p, 1, wt * v);
      return true;
    }
    case TERM_KIND_QTL: {
      const wp xa = given ? x : m.mean(P1 + 1);
      // The second field is used only together with a present first one. Otherwise both come from
      // their means, so a given value is not combined with the wrong partner.
      const wp xb = !missing(cx.field(P1 + 2)) && given ? cx.field(P1 + 2) : m.mean(P1 + 2);
      add(p, 1, wt * (fd.s1 * xa + fd.s2 * xb));
      return true;
    }
    case TERM_KIND_GRR: {
      if (!given || m.markers == nullptr) return true;
      const wp v = GET_MARKER_VALUE(whole(x), P2, *m.markers);
      if (!missing(v) && v != 0.0) add(p, 1, wt * v);
      return true;
    }
    case TERM_KIND_LEVEL_TABLE: {
      if (given) {
        const i8 j = FIELD_LEVEL_NUMBER(x, stored, nstored);
        if (j >= 1) add(p, j, wt);
        return true;
      }
      if (nstored == 0) return true;
      for (i8 j = 1; j <= N; ++j) {
        wp share = 0.0;
        // Adds up the shares of all stored entries that point to level j. Rounding to the nearest
        // whole number protects the comparison against small errors in the stored codes.
        for (i8 i = 1; i <= nstored; ++i)
          if (nearest(stored[static_cast<std::size_t>(i - 1)]) == j)
            share += g.given() ? cx.weight(g, i) : 1.0 / static_cast<wp>(nstored);
        if (share != 0.0) add(p, j, wt * share);
      }
      return true;
    }
    case TERM_KIND_GROUP_OF_FIELDS: {
      if (D < 2) {
        if (given) {
          const i8 j = FIND_REAL_IN_SORTED_LIST(x, pts, npts);
          if (j >= 1) add(p, j, wt);
        } else if (g.given()) {
          for (i8 j = 1; j <= std::min(N, g.count); ++j) add(p, j, wt * cx.weight(g, j));
        } else {
          const i8 f = cx.factor_of_field(d);
          const i8 entry = f >= 1 ? tb.PRDFAC(1, f) : 0;
          // The share is based on the larger of the group's size and the factor's number of
          // levels. A group of 3 out of 10 levels receives a tenth per column, so its sum is 0.3
          // and not 1.
          const i8 L = std::max(N, m.valid(entry) ? m.levels(entry) : 0);
          for (i8 j = 1; j <= N; ++j) add(p, j, wt / static_cast<wp>(L));
        }
        return true;
      }
      // As many columns as fields means that each field is a covariate with its own column, for
      // which a mean is meaningful.
      if (P2 == N) {
        for (i8 q = 1; q <= std::min(P2, nstored); ++q) {
          const i8 at = P1 + whole(stored[static_cast<std::size_t>(q - 1)]);
          const wp v = given ? cx.field(at) : m.mean(at);
          if (!missing(v)) add(p, q, wt * v);
        }
        return true;
      }
      // Fields that hold levels (N / P2 levels each): a given point adds w at
      // the level each field holds, as the records' rows do, and a field left
      // without a value adds nothing.  A mean of level codes is no level:
      // averaging has no rule.
      if (!given) return no_rule(cx, t, e);
      // With N = 12 columns and P2 = 3 fields each field can hold levels 1 to 4. The test against
      // 0 prevents a division by 0.
      const i8 per_field = P2 > 0 ? N / P2 : 0;
      for (i8 q = 1; q <= std::min(P2, nstored); ++q) {
        const wp v = cx.field(P1 + whole(stored[static_cast<std::size_t>(q - 1)]));
        if (missing(v)) continue;
        const i8 j = whole(v);
        if (j >= 1 && j <= per_field) add(p, j, wt);
      }
      return true;
    }
    case TERM_KIND_SAT: {
      if (given) {
        if (x == static_cast<wp>(P2)) add(p, 1, wt);
        return true;
      }
      const i8 L = m.link(e);
      if (g.given()) {
        // A level beyond the weights supplied has no weight, and the entry adds nothing.
        if (P2 > g.count) return true;
        const wp wp2 = cx.weight(g, P2);
        // A weight of 0 is replaced by an equal share of the link count when more weights than
        // that count were supplied; otherwise the weight of level P2 is used directly.
        add(p, 1, wp2 == 0.0 && L < g.count && L > 0 ? wt / static_cast<wp>(L) : wt * wp2);
        return true;
      }
      if (L < P2) {
        cx.warning("failed to determine weight for " + m.name(e) + " for predict statement " + i0(cx.s()));
        cx.abort_statement({8, 9});
        return false;
      }
      const i8 t_member = w.remembered_member;
      if (w.second_member != 0) {
        add(p, 1, wt);
      } else if (t_member > 0 && w.member_slot[static_cast<std::size_t>(t_member - 1)] == d && p.lambda[1] == 0) {
        // For an averaged associated factor with no current level of the classified member, the
        // weight that the association set-up stored on the member's own equation is used in place
        // of an equal share.
        const i8 q = w.association.B(t_member) + P2;
        add(p, 1, q >= 1 && q <= w.NEQ ? wt * w.weight(q) : 0.0);
      } else if (L > 0) {
        add(p, 1, wt / static_cast<wp>(L));
      }
      return true;
    }
    case TERM_KIND_VEC: {
      // Each pass over field 0 reads the next field of the vector. With P1 = 4 and pass 2 the
      // value is taken from field 7.
      const i8 at = P1 + 1 + (p.field0_passes > 0 ? p.field0_pass : 0);
      const wp v = !missing(cx.field(at)) ? cx.field(at) : m.mean(at);
      add(p, 1, v);
      return true;
    }
    case TERM_KIND_OUT:
    case TERM_KIND_MV:
    case TERM_KIND_UNI:
    case TERM_KIND_EMPTY_SLOT:
    case TERM_KIND_HS:
      return true;
    default:
      break;
  }
  // A positive kind that reaches this point is an ordinary factor or covariate. Any other kind
  // without a case above ends the statement with a message.
  if (k > 0 || k == TERM_KIND_TRAIT || k == TERM_KIND_IDE || k == TERM_KIND_CON)
    return ordinary(cx, t, e, wt, given, d, g);
  return no_rule(cx, t, e);
}

}  // namespace

bool L_ENTRY_CONTRIBUTION(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, PREDICTION_POINT_WORK& p,
                          const PREDICTION_SETUP_ARGS& args, i8 t, i8 e, wp wt) {
  // The list is put into order even after a failure, so p.entry leaves here sorted and without
  // repeated levels on every path.
  const bool ok = entry_rules(eh, w, p, args, t, e, wt);
  normalise_entry(p.entry);
  return ok;
}

// ---------------------------------------------------------------------------
// The design row of a point.

namespace {

// The association rule: an averaged ordinary-factor entry without weights of
// its own whose field belongs to averaged member t.
void association_rule(CONTEXT& cx, i8 e, i8 t) {
  PREDICTION_DESIGN_WORK& w = cx.w;
  PREDICTION_POINT_WORK& p = cx.p;
  const ASSOCIATED_FACTORS& a = w.association;
  p.entry.clear();
  const bool first_list = t <= a.n_first;
  const i8 list_first = first_list ? 1 : a.n_first + 1;
  const i8 list_last = first_list ? a.n_first : a.n;
  // The classified member of the same list, or 0, together with its level at the current point.
  // Both lists keep their own pair, indexed 0 and 1.
  const i8 I = p.classified[first_list ? 0 : 1];
  const i8 lambda = p.lambda[first_list ? 0 : 1];
  // Limits the loops to levels that both the member and the entry have.
  const i8 n = std::min(a.A(t), cx.m.levels(e));
  auto aw = [&](i8 j) {
    const i8 q = a.B(t) + j;
    return q >= 1 && q <= w.NEQ ? w.weight(q) : 0.0;
  };
  auto code = [&](i8 j) {
    const i8 q = a.B(t) + j;
    return q >= 1 && q <= w.NEQ ? w.code(q) : 0;
  };
  // With the list's last member classified, the entry stays empty and the term contributes
  // nothing.
  if (I != 0 && I == list_last) return;
  if (lambda != 0) {
    // Keeps those levels of member t that lie under the current level of the classified member.
    // The others belong to other rows of the table.
    for (i8 j = 1; j <= n; ++j)
      if (code(j) != 0 && member_level_in_code(a, code(j), t, I) == lambda) add(p, j, aw(j));
    return;
  }
  if (!p.stack.empty() && t != list_first) {
    const i8 q = p.stack.back();
    const PREDICTION_TERM_MODEL& m = cx.m;
    if (m.valid(q) && m.kind(q) == TERM_KIND_SAT) {
      const i8 fq = entry_field(m, q);
      i8 mm = 0;
      for (i8 k = list_first; k <= t && mm == 0; ++k)
        if (w.member_slot[static_cast<std::size_t>(k - 1)] == fq) mm = k;
      // The interaction partner is a single level of an earlier member of the same list. Its
      // effect is to select the levels of t nested in that level, so the selection is made here in
      // one step.
      if (mm > 0 && mm < t) {
        for (i8 j = 1; j <= n; ++j)
          if (member_level_in_code(a, code(j), t, mm) == m.P2(q)) add(p, j, aw(j));
        // The partner has been dealt with by the selection above. Left on the stack, it would be
        // multiplied in a second time.
        p.stack.pop_back();
        return;
      }
    }
  }
  for (i8 j = 1; j <= n; ++j) add(p, j, aw(j));
}

// Where an evaluation's additions are copied for a later replay: appended
// to the held additions within their reserved room, never past it.
struct RECORDING {
  std::vector<i8>& equation;
  std::vector<wp>& value;
  bool overflow = false;
  bool placed = false;  // the evaluation set the row offset
  i8 row_offset = 0;
  void add(i8 e, wp v) {
    // The vectors must not grow: their reserved capacity is the agreed limit. The smaller of the
    // two capacities counts because both receive one element per addition.
    if (equation.size() >= std::min(equation.capacity(), value.capacity())) {
      overflow = true;
      return;
    }
    equation.push_back(e);
    value.push_back(v);
  }
};

// One term (t, head h) at equation offset `offset`; returns false when the
// statement's walk ends.  With `rec` its additions are also recorded.
bool evaluate_term(CONTEXT& cx, i8 t, i8 h, bool used, i8 offset, RECORDING* rec) {
  // Follows the chain of entries that make up a term and multiplies their contributions into
  // p.product, then adds the result to the design row. Returning true with nothing added means the
  // term does not apply at this point; false ends the walk over all terms.
  const PREDICTION_TERM_MODEL& m = cx.m;
  PREDICTION_POINT_WORK& p = cx.p;
  PREDICTION_DESIGN_WORK& w = cx.w;
  PREDICTION_TABLES& tb = cx.tb;
  wp w_and = 1.0, wt = 1.0;
  i8 e = h, base = offset;
  p.stack.clear();
  p.product.clear();
  i8 span = 0;  // 0: nothing evaluated yet
  // The structure function that named the entry in hand: the entry spans its
  // columns, as in the design rows of the records (an extended factor-analytic
  // function spans its factor's levels and then one per factor).
  i8 named = 0;
  if (m.kind(h) == TERM_KIND_AND) {
    // The multiplier of an "and" term is stored as a whole number and a count of decimals: 25 with
    // 1 decimal is 2.5, computed in single precision.
    const float power = std::pow(10.0F, -static_cast<float>(m.P2(h)));
    w_and = static_cast<wp>(static_cast<float>(m.P1(h)) * power);
    e = m.link(h);
    // Steps back by the width of the linked entry, so the additions land on the columns of the
    // preceding term. With the offset at 21 and 5 levels the base is 16, which is equations 17 to
    // 21.
    base = offset - (m.valid(e) ? m.levels(e) : 0);
  }
  // The bound ends the walk even if the links of the entries should form a circle.
  for (i8 step = 0; step < 256; ++step) {
    if (!m.valid(e)) return true;
    const i8 k = m.kind(e);
    if (k == TERM_KIND_STRUCTURE) {
      // Only the outermost structure function is kept, because its width is the one the equations
      // were laid out with.
      if (named == 0) named = e;
      e = m.P1(e);
      if (e == 0) return true;
      continue;
    }
    if (k > 0 && m.fields(e) == 0) {
      named = 0;
      if (m.P1(e) > 0) {
        // An interaction: the component in the entry's kind waits on the stack while the linked
        // one is evaluated first. The linked component thereby becomes the inner, faster running
        // index.
        p.stack.push_back(k);
        e = m.link(e);
        continue;
      }
      // Conditioning on level L of its first component K.
      const i8 L = -m.P1(e), K = k;
      bool holds = false;
      if (!m.valid(K)) return true;
      auto averaged_weight = [&](const WEIGHTS& g) {
        if (g.given()) {
          const wp v = cx.weight(g, L);
          // A zero weight with more weights than levels is replaced by an equal share over the
          // levels of the conditioning factor.
          if (v == 0.0 && g.count > m.levels(K))
            wt /= static_cast<wp>(m.levels(K));
          else
            wt *= v;
        } else if (used || m.tyfact(t) == 0) {
          wt /= static_cast<wp>(std::max<i8>(m.levels(K), 1));
        } else {
          // A random term conditioned on an unweighted averaged factor is switched off, unless the
          // statement asks for the term explicitly.
          wt = 0.0;
        }
      };
      if (m.kind(K) == TERM_KIND_TRAIT) {
        const wp f0 = cx.field(0);
        if (!missing(f0)) {
          // The comparison caps the value at the number of traits, matching how ordinary() reads
          // levels on field 0.
          holds = std::min(f0, static_cast<wp>(m.levels(K))) == static_cast<wp>(L);
        } else {
          const WEIGHTS g = cx.weights_of_field(0);
          if (g.given())
            wt *= cx.weight(g, L);
          else
            wt /= static_cast<wp>(std::max<i8>(m.levels(K), 1));
          holds = true;
        }
      } else {
        const i8 dK = entry_field(m, K);
        const wp xv = cx.field(dK);
        if (!missing(xv)) {
          holds = nearest(xv) == L;
        } else {
          averaged_weight(cx.weights_of_field(dK));
          holds = true;
        }
      }
      // At a different level of the conditioning factor the term is absent, which is a normal
      // outcome, and the walk goes on.
      if (!holds) return true;
      if (m.link(e) <= 0) {
        EHT_ADD_MESSAGE(cx.eh, {.message = "Unexpected Old COndition 250", .etype = ETYPE_INTERNAL});
        PDW_ADD_ABORT_CODE(w, 6);
        return true;
      }
      e = m.link(e);
      continue;
    }

    // A leaf entry: its field, the association check, the ignore rule.
    const i8 d = entry_field(m, e);
    if (w.association.n > 0) {
      i4 flag = 0;
      L_CHECK_TWO_ASSOCIATED(cx.eh, w, p.s, d, m.name(h), p.value, flag);
      if (flag != 0) {
        p.ended = true;
        return false;
      }
    }
    bool given = !missing(cx.field(d));
    if (m.kind(e) == TERM_KIND_FAC && m.P1(e) > 1000) given = given && !missing(cx.field(m.P1(e) % 1000 + 1));
    bool done = false;
    if (!given) {
      const i8 f = cx.factor_of_field(d);
      const WEIGHTS g = cx.weights_of_field(d);
      const i8 tm = w.remembered_member;
      // The remembered member counts only if this leaf reads its field and it is averaged: the
      // slot of a classified member is negative and cannot equal a field number.
      const bool member = tm > 0 && w.member_slot[static_cast<std::size_t>(tm - 1)] == d && d > 0;
      const bool ordinary_kind = k > 0 || k == TERM_KIND_IDE;
      if (member && !g.given() && ordinary_kind && m.fields(e) == 1 && m.levels(e) >= 2) {
        association_rule(cx, e, tm);
        done = true;
      } else if (!member && !g.given() && m.tyfact(t) != 0 && !used) {
        const i8 row4 = f >= 1 ? tb.PRDFAC(4, f) : 0;
        // A random term averaged over an unweighted factor is left out of the prediction, unless
        // the statement names it or row 13 is 1 and the factor has an entry in row 4.
        if (tb.PRDCTL(13, p.s) != 1 || row4 == 0) return true;  // ignored
      }
      // The weights about to be used already carry their total. Setting the mark to 1 keeps that
      // total from being applied again at the end.
      if (p.rescale && g.given() && f >= 1) cx.mark(f) = 1.0;
    }
    if (!done) {
      if (!L_ENTRY_CONTRIBUTION(cx.eh, w, p, {&tb, &m}, t, e, 1.0)) return false;
    }
    normalise_entry(p.entry);
    const i8 N = m.levels(named != 0 ? named : e);
    named = 0;
    if (span == 0) {
      p.product = p.entry;
      // The width counts all columns of the entry, including those with no contribution here,
      // since the position of later components depends on it.
      span = std::max<i8>(N, 1);
    } else {
      // Combines the new entry as the outer index with the product so far as the inner one. With
      // an inner width of 4, inner level 3 and outer level 2 meet at column 3 + (2 - 1) * 4 = 7.
      p.kron.clear();
      for (const auto& [j, u] : p.entry)
        for (const auto& [q, v] : p.product) p.kron.emplace_back(q + (j - 1) * span, v * u);
      p.product.swap(p.kron);
      span *= std::max<i8>(N, 1);
    }
    // Once one component contributes nothing the whole product is zero, so the remaining ones are
    // not evaluated.
    if (p.product.empty()) return true;
    if (p.stack.empty()) break;
    e = p.stack.back();
    p.stack.pop_back();
  }

  wp factor = w_and * wt;
  if (p.rescale) {
    wp g = 1.0;
    // Marks still different from 1 belong to weighted factors that this term does not contain;
    // their totals are applied here.
    for (i8 f = 1; f <= tb.NPFAC; ++f) g *= cx.mark(f);
    if (std::fabs(g - 1.0) > 1e-7) factor *= g;
  }
  // Sorted entries times outer levels: the product is normally in order already.
  const auto by_equation = [](const auto& x, const auto& y) { return x.first < y.first; };
  if (!std::is_sorted(p.product.begin(), p.product.end(), by_equation))
    std::sort(p.product.begin(), p.product.end(), by_equation);
  // L_ADD_TO_DESIGN_ROW is given columns relative to this offset, while the recording keeps
  // absolute equations so that a replay does not depend on it.
  w.row_offset = base;
  if (rec != nullptr) {
    rec->placed = true;
    rec->row_offset = base;
  }
  for (const auto& [q, v] : p.product) {
    const wp value = v * factor;
    // Zeros are left out of both the design row and the recording.
    if (value == 0.0) continue;
    if (rec != nullptr) rec->add(q + base, value);
    L_ADD_TO_DESIGN_ROW(cx.eh, w, value, q);
    if (w.invalid_design) return false;
  }
  return true;
}

// The leaf entries whose rule for a given or an averaged field is the
// ordinary factor or covariate one over one field (reading that field and
// the statement's fixed weights only).
bool ordinary_leaf(const PREDICTION_TERM_MODEL& m, i8 e) {
  const i8 k = m.kind(e);
  if (m.fields(e) >= 2) return false;
  if (k > 0 || k == TERM_KIND_TRAIT) return true;
  if (k != TERM_KIND_IDE && k != TERM_KIND_CON) return false;
  // These kinds are handled on field 0 by the special branch of entry_rules, so without a field of
  // their own they do not follow the ordinary rule.
  return !(m.fields(e) == 0 && entry_field(m, e) == 0);
}

// The fields of the pseudo record that term head h reads, following the
// chain of evaluate_term; false when the term takes an entry whose row may
// depend on more than those fields (or has side effects), or reads too
// many fields.
bool replay_fields(const PREDICTION_TERM_MODEL& m, i8 h, TERM_REPLAY& r) {
  // Must follow the same branches as evaluate_term: a field that is read there and not listed here
  // would let a stored row be reused at a point where it differs.
  r.n_fields = 0;
  auto need = [&](i8 d) {
    for (int i = 0; i < r.n_fields; ++i)
      if (r.fields[static_cast<std::size_t>(i)] == d) return true;
    // The key has a fixed number of places; a term needing more is evaluated anew each time.
    if (r.n_fields == TERM_REPLAY_FIELDS) return false;
    r.fields[static_cast<std::size_t>(r.n_fields++)] = d;
    return true;
  };
  if (!m.valid(h)) return false;
  i8 e = m.kind(h) == TERM_KIND_AND ? m.link(h) : h;
  // A step pushes at most one component and there are at most 256 steps, so the array cannot
  // overflow.
  std::array<i8, 256> stack{};
  std::size_t depth = 0;
  for (int step = 0; step < 256; ++step) {
    // An invalid entry makes evaluate_term stop without additions at any point, an outcome that
    // can be stored as well.
    if (!m.valid(e)) return true;
    const i8 k = m.kind(e);
    if (k == TERM_KIND_STRUCTURE) {
      e = m.P1(e);
      if (e == 0) return true;
      continue;
    }
    if (k > 0 && m.fields(e) == 0) {
      if (m.P1(e) > 0) {
        stack[depth++] = k;
        e = m.link(e);
        continue;
      }
      if (!m.valid(k)) return true;
      // The value of the conditioning factor decides whether the term applies, so its field
      // belongs to the key although it adds no column.
      if (!need(m.kind(k) == TERM_KIND_TRAIT ? 0 : entry_field(m, k))) return false;
      if (m.link(e) <= 0) return false;  // the internal message of a conditioning entry without link
      e = m.link(e);
      continue;
    }
    if (!ordinary_leaf(m, e)) return false;
    const i8 d = entry_field(m, e);
    if (!need(d)) return false;
    if (depth == 0) return true;
    e = stack[--depth];
  }
  return false;
}

// Keys are compared by their bit patterns. Two values that differ in the last digit are kept
// apart, and 0 and -0 are different keys, which costs one more evaluation but no wrong reuse.
std::uint64_t bits(wp x) { return std::bit_cast<std::uint64_t>(x); }

using KEY = std::array<std::uint64_t, TERM_REPLAY_FIELDS>;

// Spreads every input bit over the word. The table index takes the low bits of the hash, and the
// bit patterns of small whole numbers in floating point have zeros there.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t key_hash(i8 t, const KEY& key, int n) {
  std::uint64_t h = mix(static_cast<std::uint64_t>(t));
  for (int i = 0; i < n; ++i) h = mix(h ^ key[static_cast<std::size_t>(i)]);
  return h;
}

bool holds(const PREDICTION_POINT_WORK& p, std::size_t slot, i8 t, const KEY& key, int n) {
  // A row from an earlier generation counts as absent whatever its contents. The fields are
  // compared in full, so equal hashes of different keys do no harm.
  const HELD_TERM_ROW& row = p.held[slot];
  if (row.generation != p.held_generation || row.term != t) return false;
  for (int i = 0; i < n; ++i)
    if (row.key[static_cast<std::size_t>(i)] != key[static_cast<std::size_t>(i)]) return false;
  return true;
}

// The row term t made last, when it is held under key (0 otherwise), + 1.
std::size_t held_last(const PREDICTION_POINT_WORK& p, const TERM_REPLAY& r, i8 t, const KEY& key) {
  // Row numbers are kept with 1 added so that 0 can mean "none yet". Neighbouring points often
  // differ in a field the term does not read, and this check then saves computing the hash.
  return r.last != 0 && holds(p, r.last - 1, t, key, r.n_fields) ? r.last : 0;
}

// The slot holding term t's row under key, or the free slot where it would
// go (the table is never more than half full); `found` tells which.
std::size_t find_held(const PREDICTION_POINT_WORK& p, const TERM_REPLAY& r, i8 t, const KEY& key, std::uint64_t hash,
                      bool& found) {
  found = true;
  // Masking replaces a remainder and needs a table size that is a power of two, which
  // L_PREPARE_TERM_REPLAY provides.
  const std::size_t mask = p.held.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    // The first slot of an older generation ends the search. This is valid because rows are not
    // removed singly, so a chain of occupied slots has no holes. The free half of the table
    // guarantees an end.
    if (p.held[i].generation != p.held_generation) {
      found = false;
      return i;
    }
    if (p.held[i].hash == hash && holds(p, i, t, key, r.n_fields)) return i;
  }
}

// Every held row dropped.
void drop_held(PREDICTION_POINT_WORK& p) {
  // Raising the generation invalidates all slots at once without touching them. clear() keeps the
  // capacity of the two lists, which the recording depends on.
  ++p.held_generation;
  p.n_held = 0;
  p.replay_equation.clear();
  p.replay_value.clear();
}

// The held additions of row made again.  False when the design row outgrew
// its room.
bool replay_term(CONTEXT& cx, const HELD_TERM_ROW& row) {
  PREDICTION_DESIGN_WORK& w = cx.w;
  const i8* eq = cx.p.replay_equation.data() + row.start;
  const wp* val = cx.p.replay_value.data() + row.start;
  const i8 n = static_cast<i8>(row.length);
  const i8 had = w.row_length, offset = w.row_offset;
  // The quick copy needs three things: the held equations ascend, they fit into the row, and they
  // start after the last equation present. An "and" term that adds to earlier columns fails the
  // last one and goes through the regular routine.
  if (n > 0 && row.increasing && had + n <= static_cast<i8>(w.row_equation.size()) &&
      (had == 0 || w.row_equation[static_cast<std::size_t>(had - 1)] < eq[0])) {
    // Every addition appends, as L_ADD_TO_DESIGN_ROW would append them.
    std::copy(eq, eq + n, w.row_equation.begin() + had);
    std::copy(val, val + n, w.row_value.begin() + had);
    w.row_length = had + n;
  } else {
    w.row_offset = 0;  // the held equations are absolute
    for (i8 i = 0; i < n; ++i) {
      L_ADD_TO_DESIGN_ROW(cx.eh, w, val[i], eq[i]);
      if (w.invalid_design) return false;
    }
  }
  // Leaves the offset as a fresh evaluation would have: the term's own base if it was set,
  // otherwise the value found on entry.
  w.row_offset = row.placed ? row.row_offset : offset;
  if (row.notice_entry != 0) cx.p.notice_entry = row.notice_entry;
  return true;
}

// evaluate_term for replayable term t at a key it holds no row under; the
// additions are held when the evaluation went through without a message.
bool evaluate_and_hold(CONTEXT& cx, TERM_REPLAY& r, i8 t, i8 h, bool used, i8 offset, const KEY& key,
                       std::uint64_t hash) {
  PREDICTION_POINT_WORK& p = cx.p;
  // Room for the longest row and a free half of the table, else afresh.
  if (p.replay_equation.size() > p.replay_equation.capacity() / 2 || 2 * (p.n_held + 1) > p.held.size()) drop_held(p);
  // The message count before the evaluation. A term that produced a message is not held, because a
  // replay would pass over the message at later points.
  const i8 messages = cx.eh.n_messages;
  const i8 notice = p.notice_entry;
  // Cleared for the moment so that it can be seen whether this very evaluation sets it; the
  // earlier value is put back below if it does not.
  p.notice_entry = 0;
  RECORDING rec{p.replay_equation, p.replay_value};
  const std::size_t start = p.replay_equation.size();
  const bool go_on = evaluate_term(cx, t, h, used, offset, &rec);
  const i8 named = p.notice_entry;
  if (p.notice_entry == 0) p.notice_entry = notice;
  const std::size_t end = p.replay_equation.size();
  if (rec.overflow) drop_held(p);  // the next evaluation has the whole room
  if (!go_on || rec.overflow || cx.eh.terminate || cx.w.invalid_design || cx.eh.n_messages != messages ||
      cx.tb.PRDCTL(16, p.s) < 0) {
    // After an overflow everything has already been dropped and start no longer refers to valid
    // contents. Otherwise only the additions of this evaluation are taken back.
    if (!rec.overflow) {
      p.replay_equation.resize(start);
      p.replay_value.resize(start);
    }
    return go_on;
  }
  bool found = false;
  const std::size_t slot = find_held(p, r, t, key, hash, found);
  HELD_TERM_ROW& row = p.held[slot];
  row.generation = p.held_generation;
  row.hash = hash;
  row.term = t;
  row.key = key;
  row.start = start;
  row.length = end - start;
  row.placed = rec.placed;
  row.row_offset = rec.row_offset;
  row.notice_entry = named;
  // Determined once here so that each replay can decide on the quick copy without scanning the row
  // again. Equal equations count as not increasing.
  row.increasing = true;
  for (std::size_t i = start + 1; i < end; ++i)
    if (p.replay_equation[i] <= p.replay_equation[i - 1]) row.increasing = false;
  if (!found) ++p.n_held;
  r.last = slot + 1;
  return true;
}

}  // namespace

void L_PREPARE_TERM_REPLAY(PREDICTION_DESIGN_WORK& w, PREDICTION_POINT_WORK& p, const PREDICTION_SETUP_ARGS& a) {
  const PREDICTION_TERM_MODEL& m = *a.model;
  const PREDICTION_TABLES& tb = *a.tables;
  p.replay = false;
  // With associated factors or rescaling the additions depend on weights and marks besides the
  // fields of the record, so a key made of field values would not identify a row.
  if (w.association.n > 0 || p.rescale || m.NFACTP < 1) return;
  const auto n_terms = static_cast<std::size_t>(m.NFACTP);
  // Refused room only means no replay.
  if (p.replays.size() < n_terms &&
      !try_gated_growth((n_terms - p.replays.size()) * sizeof(TERM_REPLAY), [&] { p.replays.resize(n_terms); }))
    return;
  if (p.replay_equation.capacity() == 0) {
    // Room for twice a whole row (a longer row is evaluated, not held).
    const auto room = std::min<std::size_t>(static_cast<std::size_t>(2 * std::max<i8>(w.NEQ, 0) + 4096), 1 << 22);
    if (!try_gated_growth(room * (sizeof(i8) + sizeof(wp)), [&] {
          p.replay_equation.reserve(room);
          p.replay_value.reserve(room);
        }))
      return;
  }

  // The number of values each field takes in the walk (at least 1): those
  // of the factors whose values the walk writes there, of the present
  // factors, and of the field-0 passes.
  const i8 nf = static_cast<i8>(p.record.size());
  std::vector<i8> values;
  if (!try_allocate_elements(values, std::max<i8>(nf, 1))) return;
  auto count = [&](i8 d, i8 n) {
    if (d >= 0 && d < nf && n > 0) values[static_cast<std::size_t>(d)] += n;
  };
  const i8 NPFAC = tb.NPFAC;
  for (i8 f = 1; f <= NPFAC; ++f) {
    const i8 n = tb.PRDFAC(3, NPFAC * p.s + f);
    // A factor spanning several fields takes its values in groups. With 6 values and a width of 2
    // each of the two fields takes 3 values.
    const i8 width = std::max<i8>(prediction_factor_width(tb.PRDFAC, f), 1);
    for (i8 i = 0; n > 0 && i < width; ++i) count(tb.PRDFAC(2, f) + i, n / width);
  }
  if (p.has_present)
    for (i8 k = 0; k < w.n_present; ++k) {
      const PRESENT_FACTOR& r = w.present[static_cast<std::size_t>(k)];
      if (r.column >= 1 && r.column <= NPFAC) count(tb.PRDFAC(2, r.column), r.levels);
    }
  if (nf > 0) values[0] = std::max(values[0], p.field0_passes);
  auto varying = [&](i8 d) { return d >= 0 && d < nf && values[static_cast<std::size_t>(d)] > 1; };

  // Replayable terms, and the held rows they may come to: a term that reads
  // every field the walk changes meets a new key at every point.
  i8 changed = 0;
  for (i8 d = 0; d < nf; ++d)
    if (varying(d)) ++changed;
  std::size_t bound = 0;
  for (i8 t = 1; t <= m.NFACTP; ++t) {
    TERM_REPLAY& r = p.replays[static_cast<std::size_t>(t - 1)];
    r.last = 0;
    r.replayable = replay_fields(m, (*m.NEWORD)(t), r);
    if (!r.replayable) continue;
    i8 read = 0;
    std::size_t keys = 1;
    for (int i = 0; i < r.n_fields; ++i) {
      const i8 d = r.fields[static_cast<std::size_t>(i)];
      if (!varying(d)) continue;
      ++read;
      // The number of different keys is the product of the value counts of the varying fields: 4
      // and 5 values give 20. The cap at 1048576 keeps the product from overflowing.
      keys = std::min<std::size_t>(keys * static_cast<std::size_t>(values[static_cast<std::size_t>(d)]), 1 << 20);
    }
    // Holding such a term would cost memory and time without any reuse. This also covers a
    // statement in which no field changes.
    if (read == changed) {
      r.replayable = false;
      continue;
    }
    bound += keys;
  }
  // Twice the expected number of rows, rounded up to a power of two: 100 rows give 200 and then
  // 256 slots. Beyond 8192 slots the rows are dropped and started afresh when half are in use.
  const std::size_t slots = std::clamp<std::size_t>(std::bit_ceil(std::max<std::size_t>(2 * bound, 1)), 64, 8192);
  if (p.held.size() < slots) {
    if (!try_gated_growth((slots - p.held.size()) * sizeof(HELD_TERM_ROW), [&] { p.held.assign(slots, HELD_TERM_ROW{}); }))
      return;
    p.held_generation = 0;
  }
  drop_held(p);
  // Set at the very end, so every return above leaves the statement on plain evaluation, which
  // gives the same rows.
  p.replay = true;
}

namespace {

// A polynomial basis (pol, leg) takes the row of a design point only: a
// given covariate value that is no design point moves to the nearest one
// for the whole point, so that every other term of the covariate (its own
// linear term above all) is evaluated where the basis is, as the warning
// says.  The walk sets a field again when it moves its factor on; until
// then the field keeps the design point, whose nearest point it is.
void snap_to_design_points(CONTEXT& cx) {
  const PREDICTION_TERM_MODEL& m = cx.m;
  for (i8 e = 1; e <= m.NFACT; ++e) {
    const i8 k = m.kind(e);
    if ((k != TERM_KIND_POL && k != TERM_KIND_LEG) || m.data(e) == nullptr || m.data(e)->points.empty()) continue;
    const std::span<const wp> pts(m.data(e)->points);
    const i8 d = entry_field(m, e);
    const wp x = cx.field(d);
    if (missing(x) || d < 0 || d >= static_cast<i8>(cx.p.record.size())) continue;
    // The list was found non-empty above, so nearest_point returns at least 1 and the index is
    // valid.
    const wp at = pts[static_cast<std::size_t>(nearest_point(pts, x) - 1)];
    off_design_point(cx, e, x, at, true);
    // Written back into the record and not just used locally. With design points 10 and 20 and a
    // given 13, the linear term of the covariate is evaluated at 10 too, in agreement with the
    // polynomial row.
    cx.p.record[static_cast<std::size_t>(d)] = at;
  }
}

}  // namespace

// Builds the sparse design row of the current point by visiting the terms in equation order. Each
// term is skipped, replayed or evaluated, but the offset advances by its width in every case,
// because the equations of later terms depend on it. The set-up of the statement must have run,
// and the record must hold the point's values.
void L_EVALUATE_TERMS(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, PREDICTION_POINT_WORK& p,
                      const PREDICTION_SETUP_ARGS& args) {
  MIV_ROUTINE(eh, "L_EVALUATE_TERMS");
  PREDICTION_TABLES& tb = *args.tables;
  const PREDICTION_TERM_MODEL& m = *args.model;
  CONTEXT cx{eh, w, p, tb, m};
  snap_to_design_points(cx);
  const i8 s = p.s;
  w.row_length = 0;
  w.remembered_member = 0;
  w.second_member = 0;
  // Row 14 is the position just before the statement's list of term codes. Without a list every
  // code is 0: a code of -1 leaves the term out, and 1 marks it as asked for.
  const i8 codes = tb.PRDCTL(14, s);
  i8 offset = 1;
  for (i8 t = 1; t <= m.NFACTP; ++t) {
    const i8 h = (*m.NEWORD)(t);
    const bool is_and = m.valid(h) && m.kind(h) == TERM_KIND_AND;
    const i8 span = m.valid(h) && !is_and ? m.levels(h) : 0;
    const i8 sec = m.section_of(t);
    // Terms of another section are passed over, although their equations still count.
    if (sec > 0 && sec != m.section) {
      offset += span;
      continue;
    }
    i8 code = 0;
    if (codes > 0 && codes + t <= tb.IVALS.ubound()) code = tb.IVALS(codes + t);
    if (code == -1) {
      offset += span;
      continue;
    }
    // evaluate_term lowers marks to 1 as it uses weights, so they must be restored from the totals
    // before each term.
    if (p.rescale)
      for (i8 f = 1; f <= tb.NPFAC; ++f) cx.mark(f) = cx.total(f);
    w.remembered_member = 0;
    w.second_member = 0;
    TERM_REPLAY* r = p.replay ? &p.replays[static_cast<std::size_t>(t - 1)] : nullptr;
    if (r != nullptr && !r->replayable) r = nullptr;
    bool go_on = false;
    if (r == nullptr) {
      go_on = evaluate_term(cx, t, h, code == 1, offset, nullptr);
    } else {
      // Unused places of the key stay 0; comparisons and hash cover the first n_fields places
      // only.
      KEY key{};
      for (int i = 0; i < r->n_fields; ++i)
        key[static_cast<std::size_t>(i)] = bits(cx.field(r->fields[static_cast<std::size_t>(i)]));
      // The row the term made last, else the one under this key.
      std::size_t slot = held_last(p, *r, t, key);
      bool found = slot != 0;
      const std::uint64_t hash = found ? 0 : key_hash(t, key, r->n_fields);
      if (found)
        --slot;
      else
        slot = find_held(p, *r, t, key, hash, found);
      if (found) {
        if (!replay_term(cx, p.held[slot])) return;
        r->last = slot + 1;
        offset += span;
        continue;
      }
      go_on = evaluate_and_hold(cx, *r, t, h, code == 1, offset, key, hash);
    }
    if (eh.terminate || w.invalid_design) return;
    if (!go_on || tb.PRDCTL(16, s) < 0) return;
    offset += span;
  }
  // Testing the last equation is enough as long as the row is in ascending order. An equation
  // beyond NEQ means that the offsets and the model no longer agree, and the flag stops the
  // prediction.
  if (w.row_length > 0 && w.row_equation[static_cast<std::size_t>(w.row_length - 1)] > w.NEQ && !w.invalid_design) {
    EHT_ADD_MESSAGE(eh, {.message = "invalid predict design", .etype = ETYPE_ERROR, .ecode = ehc_invalid_syntax});
    w.invalid_design = true;
  }
}

}  // namespace miv
