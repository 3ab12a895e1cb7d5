// Output columns, labels and back-transformation of predictions: L_RETRANSFORM, L_DEFINE_LABEL_COLUMNS

#include "results/prediction/prediction_output.hpp"

#include <cmath>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/unpack_identifier.hpp"
#include "numeric/special_functions/normal_tail_probability.hpp"
#include "output/tables/indexed_name.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {

namespace {

// The variable coding of data field p (0 beyond the list).
i8 coding_of(const FACTOR_LEVEL_TABLES& t, i8 p) {
  // A field outside the list gets coding 0, which is neither the identifier coding -1 nor a label
  // set, so callers fall through to printing the level as a number.
  return p >= 0 && p < static_cast<i8>(t.codings.size()) ? t.codings[static_cast<std::size_t>(p)] : 0;
}

// Whether coding c names a label set of the tables.
bool is_label_set(const FACTOR_LEVEL_TABLES& t, i8 c) { return c >= 1 && c <= t.label_sets.columns(); }

// Level v recoded through label set c (a set without a recode offset, or a
// position outside the list, leaves it).
i8 recoded(const FACTOR_LEVEL_TABLES& t, i8 c, i8 v) {
  // Columns of label_sets count from 1, so c must have passed is_label_set first. With an offset
  // of 4, level 2 reads position 6 of the recode list, held at [5].
  const i8 offset = t.label_sets(3, c);
  if (offset < 0) return v;
  const i8 at = v + offset;
  return at >= 1 && at <= static_cast<i8>(t.recode.size()) ? t.recode[static_cast<std::size_t>(at - 1)] : v;
}

// The text of level v of label set c: its integer value (kind 2) or its
// label from the pool, trailing blanks trimmed ("" outside the tables).
std::string set_text(const FACTOR_LEVEL_TABLES& t, i8 c, i8 v, bool& pooled) {
  // Row 5 decides where the text comes from. The result is handed back because callers replace an
  // "NA" text only when it came from the label pool.
  pooled = t.label_sets(5, c) != 2;
  if (!pooled) {
    const fvector<i8>* list =
        c <= static_cast<i8>(t.level_lists.size()) ? &t.level_lists[static_cast<std::size_t>(c - 1)] : nullptr;
    // The level list may be absent, unallocated or too short for v. In each case the text becomes
    // "0" rather than an out-of-range read.
    const bool held = list != nullptr && list->allocated() && v >= list->lbound() && v <= list->ubound();
    return INTEGER_I8B_TO_STRING(held ? (*list)(v) : 0);
  }
  // Row 1 is the number of pool labels lying before this set. With 10 there, level 3 is label 13,
  // held at [12].
  const i8 at = t.label_sets(1, c) + v;
  return at >= 1 && at <= static_cast<i8>(t.labels.size()) ? trim(t.labels[static_cast<std::size_t>(at - 1)])
                                                            : std::string();
}

std::string identifier_text(const FACTOR_LEVEL_TABLES& t, i8 v) {
  i8 used = 0;
  const auto id = UNPACK_IDENTIFIER(t.identifiers, v, t.identifier_mode, t.identifier_count, used);
  return trim(id.significant());
}

}  // namespace

// Folding codes such as 0, 8 or 9 into PREDICT_IDENTITY lets callers test against that one value.
// Applying it twice changes nothing, so L_DEFINE_TAIL_COLUMNS can repeat it on a code already
// folded.
i8 PREDICT_TRANSFORM_CODE(i8 code) noexcept {
  return (code >= PREDICT_LOGIT && code <= PREDICT_INVERSE) || code == PREDICT_POWER ? code : PREDICT_IDENTITY;
}

std::string_view PREDICT_VALUE_WORD(i8 code) noexcept {
  switch (code) {
    case PREDICT_LOGIT: return "Logit";
    case PREDICT_PROBIT: return "Probit";
    case PREDICT_CLOGLOG: return "CompLogLog";
    case PREDICT_LOG: return "Logarithm";
    case PREDICT_SQRT: return "SquareRoot";
    case PREDICT_INVERSE: return "Inverse";
    case PREDICT_POWER: return "Power";
    default: return "Predicted";
  }
}

std::string PREDICT_NUMBER_TEXT(wp value, std::string_view fmt) {
  std::string text = REAL_WP_TO_STRING(value, fmt, true);
  // Zeros are trimmed only from a plain decimal. Without a point, 100 would shrink to 1, and with
  // an exponent the trimming would eat exponent digits. The point found here also stops the
  // trimming loop.
  if (text.find('.') == std::string::npos || text.find_first_of("EeDd") != std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  // A fraction of zeros keeps one of them: 1.000 is cut to "1." and then becomes "1.0".
  if (text.back() == '.') text.push_back('0');
  return text;
}

wp L_RETRANSFORM(i8 code, wp eta, wp se, wp power, wp offset, wp& mu, wp& approx_se) {
  // The absolute value makes the argument order irrelevant, which matters because some inverse
  // links fall as eta rises.
  auto half = [](wp hi, wp lo) { return std::abs(hi - lo) / 2.0; };
  // Both results start at 0 so that a branch whose guard fails, and the identity code, can leave
  // them untouched.
  mu = 0.0;
  approx_se = 0.0;
  switch (code) {
    case PREDICT_LOGIT:
      // Beyond 15 on either side the value is pinned just inside 0 or 1 and approx_se stays 0.
      if (eta < -15.0) {
        mu = 3e-7;
      } else if (eta > 15.0) {
        mu = 0.9999997;
      } else {
        mu = 1.0 / (1.0 + std::exp(-eta));
        // For eta 0 and se 1 the two ends are 0.2689 and 0.7311, so approx_se is 0.2311.
        approx_se = half(1.0 / (1.0 + std::exp(se - eta)), 1.0 / (1.0 + std::exp(-eta - se)));
      }
      break;
    case PREDICT_PROBIT:
      mu = NORMAL_TAIL_PROBABILITY(eta, false);
      approx_se = half(NORMAL_TAIL_PROBABILITY(eta + se, false), NORMAL_TAIL_PROBABILITY(eta - se, false));
      break;
    case PREDICT_CLOGLOG: {
      // The clamp keeps the nested exponentials in range. The spread is taken around the clamped t
      // too, so it belongs to the reported mu and not to the original eta.
      const wp t = std::max(std::min(eta, 2.5), -11.0);
      mu = 1.0 - std::exp(-std::exp(t));
      approx_se = half(std::exp(-std::exp(t - se)), std::exp(-std::exp(t + se)));
      break;
    }
    case PREDICT_LOG:
      // Only eta is tested, not eta + se. At 38 or beyond in size, both results stay 0.
      if (std::abs(eta) < 38.0) {
        mu = std::exp(eta);
        approx_se = half(std::exp(eta + se), std::exp(eta - se));
      }
      break;
    case PREDICT_SQRT:
      if (eta > 0.0) {
        mu = eta * eta;
        // For eta 3 and se 0.5 the ends are 12.25 and 6.25, giving 3 beside a mu of 9.
        approx_se = half((eta + se) * (eta + se), (eta - se) * (eta - se));
      } else {
        approx_se = se * se;
      }
      break;
    case PREDICT_INVERSE:
      mu = 1.0 / eta;
      approx_se = half(1.0 / (eta + se), 1.0 / (eta - se));
      break;
    case PREDICT_POWER:
      // Power 0 stands for the logarithm. The offset is taken off mu but not off the two ends,
      // since it would cancel in their difference.
      if (power == 0.0) {
        if (std::abs(eta) <= 38.0) {
          mu = std::exp(eta) - offset;
          approx_se = half(std::exp(eta + se), std::exp(eta - se));
        }
      } else if (eta <= 0.0) {
        // A root of a negative number is not generally real, so mu stays 0 here and the spread
        // comes from se alone.
        approx_se = std::pow(se, 1.0 / power);
      } else {
        // With power 0.5, offset 1 and eta 3, mu is 9 - 1 = 8. An se of 1 then gives (16 - 4) / 2
        // = 6.
        mu = std::pow(eta, 1.0 / power) - offset;
        // eta - se must be positive before it is raised to a fractional power, otherwise approx_se
        // stays 0.
        if (eta > se) approx_se = half(std::pow(eta + se, 1.0 / power), std::pow(eta - se, 1.0 / power));
      }
      break;
    default: break;
  }
  return approx_se;
}

void L_NEW_FLNAME(ERROR_HANDLER& eh, const PREDICT_LABEL_TABLES& t, i8 slot, i8& value_position, i8& u, i8& k,
                  std::string& label, std::span<wp> cell, std::optional<i8> level) {
  MIV_ROUTINE(eh, "L_NEW_FLNAME");
  label.clear();
  const FACTOR_LEVEL_TABLES& lv = t.levels;
  const i8 K = t.PRDFAC(1, slot);
  // This branch returns without setting value_position, so the caller's starting value survives
  // for a response slot.
  if (lv.inter(1, K) == -8) {
    // An empty cell yields the no-value mark, which rounds to 0 and is then rejected by the range
    // test below.
    const wp x = cell.empty() ? PREDICT_NO_VALUE : cell[0];
    const i8 i = std::llround(x);
    const i8 m = static_cast<i8>(t.responses.size());
    if (i < 1 || i > m) {
      EHT_ADD_MESSAGE(eh, {.message = "the value,  " + REAL_WP_TO_STRING(x, std::nullopt, true) + ", supplied for " +
                                      std::string(trim_view(t.trait_name)) +
                                      " is out of range, expected a value between 1 and " + INTEGER_I8B_TO_STRING(m),
                           .etype = ETYPE_ERROR,
                           .ecode = ehc_invalid_syntax,
                           .terminate = true});
      return;
    }
    const i8 entry = t.responses[static_cast<std::size_t>(i - 1)];
    if (entry >= 1 && entry <= static_cast<i8>(t.FACTOR.size())) label = trim(t.FACTOR[static_cast<std::size_t>(entry - 1)]);
    return;
  }

  const i8 p = lv.inter(3, K);
  // Entry 0 of the cell belongs to the response variate, which shifts each data field up by one.
  value_position = p + 1;
  const bool in_cell = value_position >= 0 && value_position < static_cast<i8>(cell.size());
  wp x = in_cell ? cell[static_cast<std::size_t>(value_position)] : PREDICT_NO_VALUE;
  i8 v = 0;
  // Exact comparison works because the mark is stored and copied unchanged, never computed.
  if (x != PREDICT_NO_VALUE) {
    v = std::llround(x);
  } else if (level) {
    // x keeps the no-value mark here, so the marker-map step is skipped and an unlabelled level
    // prints as the integer v.
    v = *level;
  } else {
    EHT_ADD_MESSAGE(eh, {.message = "was expecting a lvl_id to be supplied: address = " + INTEGER_I8B_TO_STRING(p + 1),
                         .etype = ETYPE_INTERNAL});
    return;
  }

  const i8 c = coding_of(lv, p);
  if (c == -1) {
    label = identifier_text(lv, v);
    return;
  }
  if (!is_label_set(lv, c)) {
    if (t.marker_map && x != PREDICT_NO_VALUE) {
      // The level's weight for the first map position back to its position:
      // k walks the row divisors of the map's values, k - u the zeros before them.
      i8 uu = u, kk = k;
      if (kk == 0) {
        // On first use the step is the square root of the number of values, and kk starts that far
        // before them. With 9 values starting at position 20, uu is 3 and kk is 17, so positions
        // 17 and 14 are read.
        uu = static_cast<i8>(std::sqrt(static_cast<wp>(t.PRDFAC(3, t.marker_column))));
        kk = t.PRDFAC(2, t.marker_column) - uu;
      }
      if (kk - uu < t.PVALS.lbound() || kk > t.PVALS.ubound()) {
        EHT_ADD_MESSAGE(eh, {.message = "marker map value position " + INTEGER_I8B_TO_STRING(kk) +
                                        " lies outside the prediction values",
                             .etype = ETYPE_INTERNAL});
        return;
      }
      // A bracket value of exp(-2) with a first position of 0 gives 1. The counters are stored
      // only after this succeeds, moving the next call on by one position.
      x = t.first_map_position - 0.5 * std::log(x * t.PVALS(kk) + t.PVALS(kk - uu));
      u = uu;
      k = kk + 1;
    }
    // The tolerance absorbs rounding error, so 3.000001 prints as 3 while 2.5 prints as a real.
    if (x == PREDICT_NO_VALUE || std::abs(x - static_cast<wp>(v)) < 1e-5) {
      label = INTEGER_I8B_TO_STRING(v);
    } else {
      label = REAL_WP_TO_STRING(x, std::nullopt, true);
    }
    // For a marker map this replaces the weight in the caller's cell with the map position, so
    // later readers of the cell see the converted value.
    if (in_cell) cell[static_cast<std::size_t>(value_position)] = x;
    return;
  }
  v = recoded(lv, c, v);
  bool pooled = false;
  label = set_text(lv, c, v, pooled);
  // v has already been recoded, so the number in the substitute label is the recoded level, not
  // the one held in the cell.
  if (pooled && (label == "NA" || label == "NA1NA")) label = "Level_" + INTEGER_I8B_TO_STRING(v);
}

std::string L_FACTOR_LEVEL_TEXT(i8 f, i8 n, const FACTOR_LEVEL_TABLES& t, i8 labelled) {
  const i8 c = coding_of(t, t.inter(3, f));
  if (c == -1) return identifier_text(t, n);
  if (!is_label_set(t, c)) return INTEGER_I8B_TO_STRING(n);
  bool pooled = false;
  std::string text = set_text(t, c, recoded(t, c, n), pooled);
  // The comparison and the distance use n before recoding: with 3 labelled levels, level 5 becomes
  // "Factor_2".
  if (pooled && text == "NA" && n > labelled) text = "Factor_" + INTEGER_I8B_TO_STRING(n - labelled);
  return text;
}

void L_DEFINE_LABEL_COLUMNS(ERROR_HANDLER& eh, OUTPUT_TABLE& table, std::span<const std::string> names) {
  MIV_ROUTINE(eh, "L_DEFINE_LABEL_COLUMNS");
  // Column order must match the order in which the caller writes the label texts of a row.
  for (std::size_t j = 0; j < names.size() && !eh.terminate; ++j) {
    OTT_ADD_COLUMN(table, eh, ot_col_type_string, INDEXED_NAME("LABEL", static_cast<i8>(j + 1)),
                   {.name = trim(names[j]), .justify = 1});
  }
}

void L_DEFINE_TAIL_COLUMNS(ERROR_HANDLER& eh, OUTPUT_TABLE& table, i8 code, wp power, wp offset, i8 s,
                           const fmatrix<i8>& PRDCTL) {
  MIV_ROUTINE(eh, "L_DEFINE_TAIL_COLUMNS");
  // The raw statement code may be passed in, so it is folded before it chooses the footnote,
  // heading and extra columns.
  code = PREDICT_TRANSFORM_CODE(code);
  if (code == PREDICT_POWER) {
    OTT_ADD_FOOTNOTE(table, eh,
                     "assuming power transformation was (Y+ " + PREDICT_NUMBER_TEXT(offset, "f22.3") + ")^" +
                         PREDICT_NUMBER_TEXT(power, "f22.3"),
                     tft_info);
    if (eh.terminate) return;
  }
  const i8 d = PRDCTL(1, s);
  const std::string fmt = d < 0 ? "F15.4" : d <= 9 ? "F15." + INTEGER_I8B_TO_STRING(d) : "G15.8";
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "VALUE",
                 {.name = std::string(PREDICT_VALUE_WORD(code)) + "_Value", .fmt = fmt});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "SE", {.name = "Standard_Error", .fmt = fmt});
  OTT_ADD_COLUMN(table, eh, ot_col_type_string, "ECODE", {.name = "Ecode", .fmt = "A1"});
  // Rows are filled under this same condition, so the two must change together or the real values
  // would no longer match the columns.
  if (code != PREDICT_IDENTITY) {
    OTT_ADD_COLUMN(table, eh, ot_col_type_real, "RETRANS_VALUE", {.name = "Retransformed_value", .fmt = fmt});
    OTT_ADD_COLUMN(table, eh, ot_col_type_real, "APPROX_SE", {.name = "approx_SE", .fmt = fmt});
  }
}

void L_SAVE_MARGIN_TABLE(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const MARGIN_TABLE_ARGS& a) {
  MIV_ROUTINE(eh, "L_SAVE_MARGIN_TABLE");
  const i8 code = PREDICT_TRANSFORM_CODE(a.code);
  // The row count is an upper limit, because margins without a positive variance are skipped. The
  // final resize follows from that, and an empty range asks for 0 rows.
  OTT_INITIALISE(table, eh, INDEXED_NAME(TABLE_PREDICT_MARGIN_STEM, a.s, a.k), {.nrows = std::max<i8>(a.G - a.F + 1, 0)});
  const std::string name = a.factor_entry >= 1 && a.factor_entry <= static_cast<i8>(a.labels.FACTOR.size())
                               ? trim(a.labels.FACTOR[static_cast<std::size_t>(a.factor_entry - 1)])
                               : std::string();
  OTT_ADD_COLUMN(table, eh, ot_col_type_string, "LABEL", {.name = name, .justify = 1});
  L_DEFINE_TAIL_COLUMNS(eh, table, code, a.power, a.offset, a.s, a.PRDCTL);
  if (eh.terminate) return;

  // Margin labels are the margin factor's own levels: the marker-map
  // transformation of statement labels does not apply to them.
  PREDICT_LABEL_TABLES labels = a.labels;
  // The struct holds references and spans, so the copy is cheap and switching the flag off leaves
  // the caller's tables as they were.
  labels.marker_map = false;
  const i8 key = a.labels.PRDFAC(2, a.column);
  const std::size_t nm = a.margins.size();
  for (i8 i = a.F; i <= a.G; ++i) {
    // Variances follow all the margins of both factors. With 3 and 4 levels the offset is 7, so
    // margin 5 has its variance at position 12.
    const i8 iv = a.variance_position + i;
    const wp v = iv >= 1 && static_cast<std::size_t>(iv) <= nm ? a.margins[static_cast<std::size_t>(iv - 1)] : 0.0;
    // Written as a negation so that a NaN variance is skipped as well. It also guarantees a
    // positive argument for the square root below.
    if (!(v > 0.0)) continue;
    const bool estimable = i >= 1 && static_cast<std::size_t>(i) <= a.status.size() &&
                           a.status[static_cast<std::size_t>(i - 1)] > 0;
    // The flag is only ever raised here, never cleared. The caller reads it later to decide on the
    // Ecode N footnote of the prediction table.
    if (!estimable) a.N_flag = true;
    // j restarts at 1 for each margin table, so X + j is the position of the factor's j-th value
    // even when F is not 1.
    const i8 j = i - a.F + 1;
    const fvector<wp>& pvals = a.labels.PVALS;
    // This overwrites the caller's cell vector and does not restore it. NEW_W7KPRR refills the
    // vector with PREDICT_NO_VALUE before walking the cells.
    if (key >= 0 && key < static_cast<i8>(a.cell.size()) && a.X + j >= pvals.lbound() && a.X + j <= pvals.ubound())
      a.cell[static_cast<std::size_t>(key)] = pvals(a.X + j);
    std::string label;
    i8 position = 0, u = 0, k = 0;
    L_NEW_FLNAME(eh, labels, a.column, position, u, k, label, a.cell);
    if (eh.terminate) return;
    const wp value = i >= 1 && static_cast<std::size_t>(i) <= nm ? a.margins[static_cast<std::size_t>(i - 1)] : 0.0;
    const wp se = std::sqrt(v);
    OTT_NEXT_ROW(table, eh);
    // Label first, then Ecode, matching the order in which the string columns were defined.
    OTT_SET_STRING_VALUES(table, eh, label, estimable ? "E" : "N");
    OTT_SET_REAL_VALUES(table, eh, value, se);
    if (code != PREDICT_IDENTITY) {
      wp mu = 0.0, approx = 0.0;
      L_RETRANSFORM(code, value, se, a.power, a.offset, mu, approx);
      OTT_SET_REAL_VALUES(table, eh, mu, std::abs(approx));
    }
    if (eh.terminate) return;
  }
  // Added even when no margin qualified for a row, since this routine computes no such statistic.
  OTT_ADD_FOOTNOTE(table, eh, "overall standard error of difference not available", tft_sed);
  OTT_RESIZE(table, eh);
}

}  // namespace miv
