/*
 * Lists the model terms of a fit on the listing unit, while AIDRPT only records a terminating
 * message. L_AIDRPT_BRIEF_DUMP walks the terms in equation order with two running positions: the
 * last equation done and its diagonal in the packed triangle. Terms inside the dense part get a
 * line per effect when that part is small; terms reaching past it get a count line. If gindex
 * names one of the latter, selection_indexes runs first, writing the .sli file through SELIND, and
 * can end the whole listing.
 */
#include "results/aidrpt.hpp"

#include <cmath>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "results/selind.hpp"
#include "results/text_output_files.hpp"

namespace miv {

void AIDRPT(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "AIDRPT");
  EHT_ADD_MESSAGE(eh, {.message = "the main report (AIDRPT) is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

namespace {

constexpr std::string_view INDEX_FAILED = "selection Index calculation failed";

// The selection indexes of term f from equation a on (the gindex request);
// true when SELIND ended the listing.
bool selection_indexes(ERROR_HANDLER& eh, const BRIEF_DUMP_ARGS& a, i8 f, i8 first) {
  // The first gindex entry counts the weights, which are split into sets of R, one set per index:
  // Q = 6 with R = 2 gives 3 indexes. A Q that R does not divide is refused.
  const i8 Q = std::lround(a.gindex[0]);
  const i8 outer = a.inter(3, f), inner = a.inter(4, f);
  const i8 R = std::min(outer, inner);
  // A term without weights per index (R of 0 or less) gets the notice too.
  if (a.single_factor(f) != 0 || R <= 0 || Q % R != 0) {
    EHT_ADD_MESSAGE(eh, {.message = std::string(INDEX_FAILED), .etype = ETYPE_NOTICE});
    return false;
  }
  // The cap of 20 matches the 20 column groups of the heading format.
  const i8 NI = std::min<i8>(Q / R, 20);
  const i8 listed = outer > inner ? a.inter(1, f) : a.inter(2, f);
  const std::string name = listed >= 1 && listed <= a.factor.size() ? std::string(a.factor(listed)) : std::string();
  std::string separator(4, ' ');
  i4 unit = -1;
  // Remembered so that a termination raised before the open is not taken for a failure of the
  // open.
  const bool was_terminated = eh.terminate;
  OPENTXTCSV(eh, a.file_root, "sli", 0, separator, a.open_position, std::nullopt, &unit);
  if (unit < 0 || (!was_terminated && eh.terminate)) {
    // The open's own error stays; no index is written to a file not opened.
    EHT_ADD_MESSAGE(eh, {.message = std::string(INDEX_FAILED), .etype = ETYPE_NOTICE});
    return false;
  }
  const bool fresh = text_eq(a.open_position, "ASIS");
  if (fresh) {
    std::vector<FORMAT_VALUE> heading{std::string_view(name)};
    for (i8 j = 1; j <= NI; ++j) {
      heading.emplace_back(std::string_view("Index"));
      heading.emplace_back(j);
      heading.emplace_back(std::string_view("SE"));
    }
    UNIT_WRITE_FORMATTED(unit, EDIT_FORMAT("(A32,20(A8,I2,A10))"), heading);
  }
  // Equation numbers count from 1, so the term's solutions start at offset first - 1; a start past
  // the end gives an empty span.
  const std::size_t from = static_cast<std::size_t>(first - 1);
  const std::span<const wp> weights = a.gindex.size() > 2 ? a.gindex.subspan(2) : std::span<const wp>();
  SELIND(eh, {.solutions = from < a.solutions.size() ? a.solutions.subspan(from) : std::span<const wp>(),
              .R = R, .weights = weights, .NI = NI, .outer = outer, .inner = inner, .first = first, .term = f,
              .sigma2 = a.sigma2, .unit = unit});
  // The unit is closed on the way out too, so that a failing writer leaves no file open.
  UNIT_CLOSE(unit);
  // Returning true makes the caller stop at once, skipping the remaining terms and the closing
  // warning.
  if (eh.terminate) return true;
  if (fresh) {
    UNIT_WRITE_FORMATTED(UNIT_LISTING, "(' Coefficients for indexes written to ',A)",
                         {std::string_view(trim(a.file_root) + ".sli")});
    for (i8 k = 1; k <= NI; ++k) {
      std::vector<FORMAT_VALUE> line{k};
      // Weights follow the two leading entries: with R = 2, index 2 takes entries 5 and 6. Entries
      // past the end print as 0.
      for (i8 j = 3 + (k - 1) * R; j <= 2 + k * R; ++j)
        line.emplace_back(j <= static_cast<i8>(a.gindex.size()) ? a.gindex[static_cast<std::size_t>(j - 1)] : 0.0);
      UNIT_WRITE_FORMATTED(UNIT_LISTING, EDIT_FORMAT("(I6,20F9.4)"), line);
    }
  }
  return false;
}

}  // namespace

void L_AIDRPT_BRIEF_DUMP(ERROR_HANDLER& eh, const BRIEF_DUMP_ARGS& a) {
  MIV_ROUTINE(eh, "L_AIDRPT_BRIEF_DUMP");
  if (!a.listing) return;
  // Integer division makes this a size limit: with blup 0, n = 10 gives 0 and lists the effects, n
  // = 11 gives 1 and does not.
  const bool list_dense = (a.blup + 1) * (a.n / 11) < 1;
  if (list_dense)
    UNIT_WRITE_FORMATTED(UNIT_LISTING, "(/,21X,'Solution       Standard Error    T-value     T-prev')", {});
  auto dense = [&](i8 p) { return a.dense[static_cast<std::size_t>(p - 1)]; };
  auto solution = [&](i8 k) {
    return k >= 1 && k <= static_cast<i8>(a.solutions.size()) ? a.solutions[static_cast<std::size_t>(k - 1)] : 0.0;
  };
  auto se_factor = [&](i8 k) {
    return k >= 1 && k <= static_cast<i8>(a.se_factors.size()) ? a.se_factors[static_cast<std::size_t>(k - 1)] : 0.0;
  };
  const i8 gindex_term = a.gindex.size() >= 2 ? std::lround(a.gindex[1]) : 0;
  // Single precision widened to wp lies slightly above 0.001, so a |t| of exactly 0.001 still
  // counts as small.
  constexpr wp SMALL_T = static_cast<wp>(0.001f);
  // Between terms, s is the last equation done and, inside the dense part, p = s(s + 1)/2 is its
  // diagonal; both start at the response, equation 1.
  i8 s = 1, p = 1, C = 0;
  for (i8 t = 1; t <= a.nfact; ++t) {
    const i8 f = a.term_index(t);
    const i8 first = s + 1, e = s + a.rlevel(t);
    const std::string name = f >= 1 && f <= a.factor.size() ? std::string(a.factor(f)) : std::string();
    if (a.df(t) == 0) {
      // Steps p over the rows of a term left out: s = 1 and e = 3 add 6 - 1 = 5, giving p = 6, the
      // diagonal of row 3.
      if (s < a.n) p += e * (e + 1) / 2 - s * (s + 1) / 2;
    } else if (e > a.n) {
      if (!a.gindex.empty() && gindex_term == f && selection_indexes(eh, a, f, first)) return;
      i8 Z = 0, G = 0;
      for (i8 k = first; k <= e; ++k)
        if (std::abs(solution(k)) <= 1e-10) {
          // Z counts solutions that are practically zero, G those among them whose factor is
          // exactly 0. If G is above 0, the line reports G and not Z.
          ++Z;
          if (se_factor(k) == 0.0) ++G;
        }
      if (Z == 0) {
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(I4,1X,A31,I8,' effects fitted')", {f, std::string_view(name), a.df(t)});
      } else if (G == 0) {
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(I4,1X,A31,I8,' effects fitted (',I8,' are zero)')",
                             {f, std::string_view(name), a.df(t), Z});
      } else {
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(I4,1X,A31,I8,' effects fitted (+',I8,' singular)')",
                             {f, std::string_view(name), a.df(t), G});
      }
    } else {
      if (list_dense) UNIT_WRITE_FORMATTED(UNIT_LISTING, "(I4,1X,A30)", {f, std::string_view(name)});
      const i8 code = a.inter(1, f);
      i8 S = 0;
      if (!(code >= -27 && code <= -24) && a.single_factor(f) > 0) {
        // inter(3, f) counts from 0 here, hence the + 1. S stays 0 when no label set applies, and
        // the effects are then listed by level number.
        const i8 index = a.inter(3, f) + 1;
        S = index >= 1 && index <= static_cast<i8>(a.level_code_kind.size())
                ? a.level_code_kind[static_cast<std::size_t>(index - 1)]
                : 0;
      }
      i8 K = 0, O = 0, M = -1, d = 0;
      if (S >= 1 && S <= a.label_sets.columns()) {
        K = a.label_sets(5, S);
        O = a.label_sets(1, S);
        M = a.label_sets(3, S);
        if (code == -15) d = a.inter(4, f) - 1;
      }
      // A u of 0 means there is no usable previous effect, so the first effect of a term gets no
      // T-prev.
      wp u = 0.0;
      for (i8 k = first; k <= e; ++k) {
        // Adding k moves from the diagonal of row k - 1 to that of row k: 3 + 3 = 6 for k = 3.
        p += k;
        const wp v = dense(p);
        // Skipping a variance that is not positive keeps the root and the division below valid;
        // storing it in u also suppresses T-prev for the next effect.
        if (v <= 0.0) {
          u = v;
          continue;
        }
        const wp se = std::sqrt(v * a.scale);
        const wp tv = solution(k) / se;
        // Tests the variance before scaling, and counts even when the effects are not listed.
        if (v > 1000.0 && std::abs(tv) < SMALL_T) ++C;
        if (list_dense) {
          i8 level = k - s;
          if (M >= 0) {
            const i8 c = level + M - 1;
            level = c >= 0 && c < static_cast<i8>(a.level_map.size()) ? a.level_map[static_cast<std::size_t>(c)] : level;
          }
          // Variance of the difference from the previous effect; p - 1 is the cell (k, k - 1).
          // With u = 2, v = 3, covariance 1 and scale 1, w is 3.
          const wp w = (u + v - 2.0 * dense(p - 1)) * a.scale;
          std::vector<FORMAT_VALUE> values;
          std::string label;
          if (K == 1) {
            const i8 at = level + O + d;
            label = at >= 1 && at <= static_cast<i8>(a.labels.size()) ? a.labels[static_cast<std::size_t>(at - 1)]
                                                                      : std::string();
            values.emplace_back(std::string_view(label));
          } else if (K == 2) {
            const fvector<i8>* index =
                S >= 1 && S <= static_cast<i8>(a.label_index.size()) ? &a.label_index[static_cast<std::size_t>(S - 1)] : nullptr;
            const i8 at = level + d;
            values.emplace_back(index != nullptr && index->allocated() && at >= index->lbound() && at <= index->ubound()
                                    ? (*index)(at)
                                    : 0);
          } else {
            values.emplace_back(level);
          }
          values.emplace_back(solution(k));
          values.emplace_back(se);
          values.emplace_back(tv);
          if (u > 0.0 && w > 0.0) values.emplace_back((solution(k) - solution(k - 1)) / std::sqrt(w));
          // 1X,A20 and I21 both fill 21 characters, so the numeric columns line up for text and
          // number labels.
          UNIT_WRITE_FORMATTED(UNIT_LISTING,
                               EDIT_FORMAT(K == 1 ? "(1X,A20,2G15.6,2F10.2)" : "(I21,2G15.6,2F10.2)"), values);
        }
        u = v;
      }
    }
    s = e;
  }
  if (C >= 11)
    EHT_ADD_MESSAGE(eh, {.message = "standard errors of fixed effects appear too large, it is possible that a "
                                    "singularity was not detected, try adjusting the tolerance",
                         .etype = ETYPE_WARNING});
}

}  // namespace miv
