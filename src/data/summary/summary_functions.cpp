// The data summary's model-function terms read with a data column: reference
// levels, marker references, powers, quantitative-trait locations on a
// linkage group, contrasts, sine and cosine terms and conditional terms; and
// the reader of the level argument written in a term's name.
// Holds L_PARSE_LEVEL_ARGUMENT, AIDSUM_FUNCTION_TERM.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "data/summary/summary_pass.hpp"
#include "job/vocabulary/term_uses_function.hpp"
#include "job/statements/level_numbers.hpp"

namespace miv {

namespace {

// Op codes of the transformations that point at a linkage group.
constexpr i8 OP_MARKER_GROUP = 68;
constexpr i8 OP_DOMINANCE_GROUP = 70;

const std::string QTL_OFF_GROUP = "qtl() location not on linkage group";

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Only records the message with the terminate flag set. Control comes back here, so each caller
// has to return by itself.
void ending_error(AIDSUM_PASS& p, std::string text) {
  EHT_ADD_MESSAGE(p.eh, {.message = std::move(text), .etype = ETYPE_ERROR, .terminate = true});
}

// Element k of the marker map, 0 outside it.
wp marker_map(const AIDSUM_PASS& p, i8 k) {
  const fvector<wp>& m = p.a.transformations.constants;
  return k >= 1 && k <= m.size() ? m(k) : 0.0;
}

// A quantitative-trait location between the markers of its linkage group.
void qtl_term(AIDSUM_PASS& p, i8 j) {
  const AIDSUM_ARGS& a = p.a;
  // The table has one column per model entry and is made by the first term that needs it, so later
  // terms must find it allocated and leave the earlier columns alone.
  if (!a.qtl_weights.allocated()) {
    REALLOCATE_REAL_WP_2D(p.eh, a.qtl_weights, {.new_rows = 4, .new_columns = a.NFACT, .fill = 0.0});
    if (p.eh.terminate) return;
  }
  const wp x = a.FACONST(j);
  const i8 B = a.INTER(2, j);
  // r starts one past the offset of entry B, or at 1 when B names no entry. The branches below
  // count on from it.
  i8 r = (p.is_entry(B) ? a.INTER(3, B) : 0) + 1;
  const TRANSFORMATION_LIST& tl = a.transformations;
  for (i8 k = 1; k <= tl.NTRAN; ++k) {
    if ((tl.code(k) != OP_MARKER_GROUP && tl.code(k) != OP_DOMINANCE_GROUP) || tl.target(k) != a.INTER(3, j) + 1)
      continue;
    wp w1 = 0.0, w2 = 0.0;
    // A term with no location given takes the next column and keeps both weights at 0.
    if (x == MISSING_VALUE) {
      a.INTER(3, j) = r;
      r = r + 1;
    } else if (x < 0.0) {
      ending_error(p, QTL_OFF_GROUP);
      return;
    } else {
      // The operand is an index into the constants: the count n sits at v and the positions at v +
      // 1 to v + n. With v = 5, the count is constant 5 and P(1) is constant 6.
      const i8 v = aidsum_trunc(tl.operand(k));
      const i8 n = aidsum_trunc(marker_map(p, v));
      auto P = [&](i8 i) { return marker_map(p, v + i); };
      if (x < P(1)) {
        // Before the first marker: its own weight on marker 1's field.
        a.INTER(3, j) = r - 1;
        r = r + 1;
        // Under Haldane's map function 1 - 2r equals exp(-2d), so the weight fades with distance
        // d: 0.1 gives about 0.819, and 0 gives 1.
        w1 = std::exp(-2.0 * (P(1) - x));
      } else if (x > P(n)) {
        ending_error(p, QTL_OFF_GROUP);
        return;
      } else if (x >= P(n - 1)) {
        // From position n - 1 up to position n there is no interpolation: the weight rests on one
        // marker and w2 stays 0.
        a.INTER(3, j) = r + n - 3;
        r = r + n - 2;
        w1 = std::exp(-2.0 * (x - P(n - 1)));
      } else {
        // The earlier branches leave P(1) <= x < P(n - 1), so the search ends at the first i with
        // P(i) >= x, and x lies between positions i - 1 and i. This relies on ascending positions.
        i8 i = 2;
        while (i < n && P(i) < x) ++i;
        r = r + i - 1;
        a.INTER(3, j) = r - 2;
        const wp d1 = x - P(i - 1), d2 = P(i) - x;
        // Haldane recombination fractions from x to its left and right neighbours; R below is the
        // fraction between those two neighbours, without interference.
        const wp r1 = (1.0 - std::exp(-2.0 * d1)) / 2.0, r2 = (1.0 - std::exp(-2.0 * d2)) / 2.0;
        const wp R = r1 + r2 - 2.0 * r1 * r2;
        // Regression weights on the two flanking markers. With d1 = d2 = 0.1, r1 = r2 = 0.0906 and
        // R = 0.1648, so both weights are about 0.490. At x = P(i), r2 is 0, which gives w1 = 0
        // and w2 = 1.
        w1 = (1.0 - 2.0 * r1) * r2 * (1.0 - r2) / (R * (1.0 - R));
        w2 = (1.0 - 2.0 * r2) * r1 * (1.0 - r1) / (R * (1.0 - R));
      }
    }
    a.qtl_weights(2, j) = w1;
    a.qtl_weights(4, j) = w2;
    p.line("(I4,1X,A20,1X,I6,G11.4,I6,2G11.4)",
           {j, p.name(j), r - 1, w1, r, w2, w1 * p.stat(2, r - 1) + w2 * p.stat(2, r)});
  }
}

// The reference-level, marker, power, contrast and periodic lines.
void function_line(AIDSUM_PASS& p, i8 j, std::string_view text, i8 value, wp real) {
  p.line("(I4,1X,A25,I4,A14,F10.3)", {j, p.name(j), value, text, real});
}

}  // namespace

// Reads the level written after the first comma of the term's name, looks it up against the tables
// of the term's data column, and leaves the result in FACONST(j).
void L_PARSE_LEVEL_ARGUMENT(ERROR_HANDLER& eh, const COMMUNICATION& ct, const AIDSUM_ARGS& a, i8 j) {
  MIV_ROUTINE(eh, "L_PARSE_LEVEL_ARGUMENT");
  std::string t = a.FACTOR(j);
  i8 position = static_cast<i8>(findex(t, ",")) + 1;
  const i8 b = a.INTER(3, j);
  // A negative offset gives no data column to look the level up in, so the job stops before the
  // lookup.
  if (b < 0) {
    EHT_ADD_MESSAGE(eh, {.message = "Failed to parse Level Argument in " + trim(t), .etype = ETYPE_ERROR,
                         .terminate = true});
    return;
  }
  const MI_LEVNUM_TABLES tables{.codes = a.level_values,
                                .labels = a.FCTRLL,
                                .records = a.FLLKEY,
                                .order = a.level_order,
                                .INTER = a.INTER,
                                .FLEVEL = a.FLEVEL,
                                .FACTOR = a.FACTOR,
                                .FLLCODE = a.FLLCODE};
  a.FACONST(j) = static_cast<wp>(MI_LEVNUM(eh, t, position, b + 1, tables, static_cast<i8>(t.size())));
  if (eh.terminate) return;
  // The bound moves slightly outward so that a value equal to the level falls inside it: level 3
  // becomes 2.99999 for ge and 3.00001 for le.
  if (TERM_USES_FUNCTION(ct, t, "ge")) a.FACONST(j) -= 1e-5;
  if (TERM_USES_FUNCTION(ct, t, "le")) a.FACONST(j) += 1e-5;
}

// Dispatches on the term's kind in INTER(1, j). For the data column c, M is the largest value,
// which serves as the level count for factors.
void AIDSUM_FUNCTION_TERM(AIDSUM_PASS& p, i8 j) {
  const AIDSUM_ARGS& a = p.a;
  const i8 c = a.INTER(3, j) + 1;
  const i8 M = aidsum_trunc(p.stat(3, c));
  switch (a.INTER(1, j)) {
    case -44:  // ref
      a.FLEVEL(j) = M;
      // A reference level outside 1 to M falls back to level 1: with M = 5, a request for 7
      // becomes 1.
      if (a.INTER(4, j) <= 0 || a.INTER(4, j) > M) a.INTER(4, j) = 1;
      p.line("(I4,1X,A14,A13)", {j, p.name(j), std::string_view("Ref Factor")});
      return;
    case -42:  // hs
      p.line("(I4,1X,A14,A13)", {j, p.name(j), std::string_view("HS Condition")});
      return;
    case -38:  // grr, snp
      p.line("(I4,1X,A25,I4,A14,F10.3)", {j, p.name(j), i8{1}, std::string_view(" SNP")});
      // Deferred errors let the pass go on, so both marker checks can report and later terms are
      // still summarised.
      if (!a.marker_data) p.defer_error("no Marker data available for evaluating " + a.FACTOR(j));
      if (a.INTER(2, j) > a.markers || a.INTER(4, j) <= 0)
        p.defer_error("no such marker in marker data! " + p.trimmed(j));
      return;
    case -30: {  // pow
      const std::string name = p.trimmed(j);
      function_line(p, j, "Offset", a.INTER(4, j) / 1000, a.FACONST(j));
      // Statistic 1 is the smallest non-zero value, so it is below zero exactly when the column
      // holds a negative one.
      if (p.stat(1, c) < 0.0 || (p.missing(c) > 0 && a.INTER(4, j) != 2000))
        EHT_ADD_MESSAGE(p.eh, {.message = name + " will generate ZERO in design for negative or zero data values",
                               .etype = ETYPE_WARNING});
      return;
    }
    case -26:  // qtl
      qtl_term(p, j);
      return;
    case -25:  // zzz, a contrast
      // A differing level count draws only a notice, and the term is still listed.
      if (a.INTER(4, j) != M)
        EHT_ADD_MESSAGE(p.eh, {.message = "contrast " + p.trimmed(j) + " defined with " + i0(a.INTER(4, j)) +
                                          " levels is based on variable " + i0(c) + " with " + i0(M) + " levels",
                               .etype = ETYPE_NOTICE});
      p.line("(I4,1X,A15,A8,I4,I6,4G11.4,2I6)", {j, p.name(j), std::string_view("Contrast"), p.missing(c), p.zeros(c),
                                                 p.stat(1, c), p.stat(2, c), p.stat(3, c), p.stat(4, c)});
      return;
    case -17:
      function_line(p, j, "Cosine", 1, a.FACONST(j));
      return;
    case -16:
      function_line(p, j, "Sine", 1, a.FACONST(j));
      return;
    case -15:  // sat, at: a conditional term
      // The name is parsed only while no level is set; otherwise INTER(4, j) is used as it stands.
      if (a.FACONST(j) == MISSING_VALUE) {
        L_PARSE_LEVEL_ARGUMENT(p.eh, p.ct, a, j);
        if (p.eh.terminate) return;
        a.INTER(4, j) = aidsum_trunc(a.FACONST(j));
      }
      a.INTER(2, j) = aidsum_round(p.stat(3, c));
      p.v3(j, c);
      // A level beyond the factor's last one selects no record: the term
      // would enter the fit empty, so the job stops here, as it does for a
      // level label the factor lacks.
      if (static_cast<wp>(a.INTER(4, j)) > p.stat(3, c)) {
        // The terminate flag goes on the continuation message alone, so the expected range is
        // recorded before the job ends.
        EHT_ADD_MESSAGE(p.eh, {.message = p.trimmed(j) + " condition value " + i0(a.INTER(4, j)) +
                                          " is outside range of data",
                               .etype = ETYPE_ERROR});
        EHT_ADD_MESSAGE(p.eh, {.message = "expecting a value between 1 and " + i0(aidsum_round(p.stat(3, c))),
                               .etype = ETYPE_CONTINUATION,
                               .terminate = true});
        return;
      }
      // Condition 0 passes the upper check and draws a notice only when the column has no missing
      // values; the job goes on.
      if (a.INTER(4, j) == 0 && p.missing(c) == 0)
        EHT_ADD_MESSAGE(p.eh, {.message = p.trimmed(j) + " condition value " + i0(a.INTER(4, j)) +
                                          " is outside range of data",
                               .etype = ETYPE_NOTICE});
      return;
    default:
      return;
  }
}

}  // namespace miv
