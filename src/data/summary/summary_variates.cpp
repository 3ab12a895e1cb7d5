// The data summary's variates, covariates, weights, offsets, censoring
// indicators and groups of columns: the role of each column, its line, the
// scale of response variates, the centring of covariates and the value range
// expected of marker columns.
// Holds AIDSUM_VARIATE_LINES.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "data/summary/summary_pass.hpp"

namespace miv {

namespace {

// The op code of the transformation that marks a group of marker columns.
constexpr i8 OP_MARKER_GROUP = 68;

// Single-precision constants of the marker and centring tests.
constexpr wp MARKER_RANGE_TOLERANCE = static_cast<wp>(1e-4f);
constexpr wp CENTRING_RATIO = static_cast<wp>(0.99f);

enum class MARKER_GROUP { none, group, failed };

bool contains(std::span<const i8> list, i8 v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// The line of a column whose role is given by a text.
void role_line(const AIDSUM_PASS& p, i8 j, i8 c, std::string_view text) {
  const i8 miss = p.missing(c), zero = p.zeros(c);
  const char* format = miss + zero > 99999 ? "(I4,1X,A14,A3,I8,I8,4G11.4,2I6)"
                       : miss > 999        ? "(I4,1X,A14,A7,I6,I6,4G11.4,2I6)"
                                           : "(I4,1X,A15,A8,I4,I6,4G11.4,2I6)";
  p.line(format, {j, p.name(j), text, miss, zero, p.stat(1, c), p.stat(2, c), p.stat(3, c), p.stat(4, c)});
}

// A column that is tested as marker data: coded -1 to 1 with a mean close to 0.
bool marker_column_fails(const AIDSUM_PASS& p, i8 c) {
  const sp bound = std::sqrt(2.25f / static_cast<sp>(p.a.records));
  return std::abs(p.stat(1, c) + 1.0) + std::abs(p.stat(3, c) - 1.0) > MARKER_RANGE_TOLERANCE ||
         std::abs(p.stat(2, c)) > static_cast<wp>(bound);
}

}  // namespace

void AIDSUM_VARIATE_LINES(AIDSUM_PASS& p, i8 j) {
  const AIDSUM_ARGS& a = p.a;
  const i8 c0 = a.INTER(3, j) + 1;
  const i8 n = std::max<i8>(1, a.NLEV(j));

  // Levels of a group of columns.
  i8 m = 0;
  for (i8 c = c0; c < c0 + n; ++c) m = std::max(m, aidsum_trunc(p.stat(3, c)));
  if (n > 1 && a.FLEVEL(j) > n && a.FLEVEL(j) / n < m) a.FLEVEL(j) = m * n;

  // A group made by the marker transformation on its first column.
  MARKER_GROUP group = MARKER_GROUP::none;
  if (n > 1) {
    const TRANSFORMATION_LIST& tl = a.transformations;
    for (i8 k = 1; k <= tl.NTRAN; ++k) {
      if (tl.code(k) != OP_MARKER_GROUP || tl.target(k) != c0) continue;
      a.INTER(2, j) = aidsum_trunc(tl.operand(k));
      group = MARKER_GROUP::group;
    }
  }

  const bool response = contains(a.response_columns, c0) && j != a.weight_entry;
  const bool count_missing = response && a.mv_entry >= 1 && a.mv_entry <= a.NFACT;

  for (i8 k = 1; k <= n; ++k) {
    const i8 c = c0 + k - 1;
    std::string text;
    if (response) {
      text = "Variate";
      if (count_missing) a.FLEVEL(a.mv_entry) += p.missing(c);
    } else if (c == a.weight_column || c == a.second_weight_column || j == a.weight_entry) {
      text = "Weight";
    } else if (c == a.offset_column) {
      text = "Offset";
    } else if (c == a.censor_column) {
      text = "Censor";
    } else if (a.INTER(4, j) > 0 && a.INTER(2, j) == 0) {
      text = "Variate";
      a.variate_mean = p.stat(2, c);
    } else if (k >= 2) {
      text = INTEGER_I8B_TO_STRING(k) + " " + INTEGER_I8B_TO_STRING(k > 999 ? c % 100 : c);
    }
    if (!text.empty()) {
      role_line(p, j, c, text);
      const wp sd = p.stat(4, c);
      if (text == "Variate" && (sd < 0.01 || sd >= 1000.0))
        EHT_ADD_MESSAGE(p.eh, {.message = "it is suggested to scale the variate to have variance closer to 1",
                               .etype = ETYPE_NOTE});
      continue;
    }

    // The covariate case.
    if (group == MARKER_GROUP::group && marker_column_fails(p, c)) group = MARKER_GROUP::failed;
    const i8 kind = a.INTER(1, j);
    if ((kind == -22 || kind == -23) && a.FACONST(j) == MISSING_VALUE) {
      L_PARSE_LEVEL_ARGUMENT(p.eh, p.ct, a, j);
      if (p.eh.terminate) return;
    }
    p.line("(I4,1X,A20,1X,2I6,4G11.4,2I6)", {j, p.name(j), p.missing(c), p.zeros(c), p.stat(1, c), p.stat(2, c),
                                              p.stat(3, c), p.stat(4, c)});
    const wp v = a.FACONST(j);
    if (v != 0.0 && p.listed(j)) {
      if (v <= p.stat(1, c) || v >= p.stat(3, c))
        EHT_ADD_MESSAGE(p.eh, {.message = "centering coefficient [" + REAL_WP_TO_STRING(v, std::nullopt, true) +
                                          "] appears outside range of data",
                               .etype = ETYPE_WARNING});
    } else if (p.zeros(c) == 0 && p.stat(1, c) > CENTRING_RATIO * p.stat(2, c) && p.stat(4, c) > 0.0) {
      EHT_ADD_MESSAGE(p.eh, {.message = "if " + p.trimmed(j) + " is fitted as a covariate, it should be centred first",
                             .etype = ETYPE_WARNING});
    }
  }

  if (group == MARKER_GROUP::failed && p.listing)
    EHT_ADD_MESSAGE(p.eh, {.message = "the preceding group does not have the characteristics expected of marker "
                                      "data: range -1 to 1; mean close to zero",
                           .etype = ETYPE_WARNING});
}

}  // namespace miv
