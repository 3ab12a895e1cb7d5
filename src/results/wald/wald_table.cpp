// The summary table of the Wald tests, TABLE_WALD: L_DUMP_WALD

#include "results/wald/wald_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/ftext.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "numeric/special_functions/f_probability.hpp"

namespace miv {

// Builds one table in a single pass: the two switches for denominator df and conditional tests
// choose a layout, the columns are added for it, and the terms are walked from last to first, with
// a row for each that passes the filter. A row scales its F values, writes the incremental one
// back to finc, and derives a P-value from the conditional F when there is one, otherwise from the
// incremental. The columns added by the first switch and the values set by the second must stay in
// step. A terminating error ends the routine with the table as far as it got.
void L_DUMP_WALD(ERROR_HANDLER& eh, const L_DUMP_WALD_ARGS& a) {
  MIV_ROUTINE(eh, "L_DUMP_WALD");
  constexpr wp MISSING = -1e-37;
  const wp NaN = std::numeric_limits<wp>::quiet_NaN();
  const bool ddf = a.KENWRD >= 1, cond = a.NCOND >= 1;
  // With KENWRD = 1 and NCOND = 0 this gives layout 3, which has DenDF and P-inc but no
  // conditional column.
  const i8 layout = ddf ? (cond ? 1 : 3) : (cond ? 2 : 4);

  OUTPUT_TABLE& t = a.table;
  OTT_INITIALISE(t, eh, "TABLE_WALD", {.nrows = a.NFACT});
  OTT_ADD_SPANNING_LABEL(t, eh, "Wald F statistics", {.from_col = 3});
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "ID", {.name = ""});
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "LABEL", {.name = "Source of Variation", .justify = 1});
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "DF", {.name = "NumDF"});
  switch (layout) {
    case 1:
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "DENDF", {.name = "DenDF_con", .fmt = "F10.1", .display_missing = false});
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "FINC", {.name = "F-inc", .fmt = "F9.2", .display_missing = false});
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "FCON", {.name = "F-con", .fmt = "F9.2", .display_missing = false});
      OTT_ADD_COLUMN(t, eh, ot_col_type_string, "FLG", {.name = "M"});
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "PCON",
                     {.name = "P-con", .fmt = "F6.3", .cutoff = "<0.001", .display_missing = false});
      break;
    case 2:
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "FINC", {.name = "F-inc", .fmt = "F9.2"});
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "FCON", {.name = "F-con", .fmt = "F9.2"});
      OTT_ADD_COLUMN(t, eh, ot_col_type_string, "FLG", {.name = ""});
      break;
    case 3:
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "DENDF", {.name = "DenDF", .fmt = "F10.1", .display_missing = false});
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "FINC", {.name = "F-inc", .fmt = "F9.2", .display_missing = false});
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "PINC",
                     {.name = "P-inc", .fmt = "F6.3", .cutoff = "<0.001", .display_missing = false});
      break;
    default:
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "FINC", {.name = "F-inc", .fmt = "F9.2", .display_missing = false});
  }
  if (eh.terminate) return;

  i8 last = a.NEQ;  // last equation of term i
  for (i8 i = a.NFACT; i >= 1; --i) {
    // RLEVEL is indexed from 0, so RLEVEL[i] belongs to term i + 1, the one just left. With
    // equations 1, 4 and 10 and NEQ = 15, last runs 15, 5, 1. The step comes before the filter
    // because skipped terms occupy equations too.
    if (i < a.NFACT) last -= a.RLEVEL[i];
    const i8 st = a.status[i - 1];
    if (a.RLEVEL[i - 1] == 0 || a.TYFACT[i - 1] != 0 || !(st <= 0 || st == a.current_code) || a.DF[i - 1] < 1 ||
        last > a.eqn_bound)
      continue;
    const i8 term = a.order[i - 1];
    wp lambda = 1.0, shown = NaN;
    i8 k = 0;
    if (ddf) {
      // A DenDF of 0 or less leaves lambda at 1, the cell at NaN and k at 0, so the row keeps an
      // unscaled F and gets no P-value.
      const wp d = std::min((*a.D)(2, i), static_cast<wp>(a.resid_df));
      if (d > 0.0) {
        shown = d;
        lambda = (*a.D)(1, i);
        // Rounded once capped, so that an infinite DenDF stays in range.
        k = static_cast<i8>(std::lround(d));
      }
    }
    const wp fi = a.W(i, 2) * lambda;
    a.finc[i - 1] = fi;
    // fc starts as MISSING rather than NaN because the P-value test below rejects NaN: without
    // conditional tests the P-value is then still formed, from the incremental F in f.
    wp f = fi, fc = MISSING, p = MISSING;
    std::string flag;
    if (cond) {
      flag = ".";
      fc = NaN;
      f = a.W(i, 1);
      if (f > 0.0) {
        // With W = 6, lambda = 0.9, sigma2 = 2 and s0 = 4 the conditional F becomes 2.7.
        f = a.W(i, 1) * lambda * a.sigma2 / a.s0;
        // Letter 1 gives character 65, "A"; a term of type -8 keeps the dot.
        if (a.term_type[term - 1] != -8) flag = std::string(1, static_cast<char>(64 + a.letters[i - 1]));
        fc = f;
      }
    }
    // k above 0 implies that D was supplied, so D is not touched without denominator df. A DenDF
    // below 0.5 rounds to 0 and gets no P-value.
    if (!std::isnan(fc) && k > 0)
      p = 1.0 - F_PROBABILITY(f, static_cast<wp>(a.DF[i - 1]), (*a.D)(2, i));
    // Blanking affects the cell alone; finc and the P-value already hold the computed F.
    const wp finc = a.aiopt5 == 4 ? NaN : fi;

    OTT_NEXT_ROW(t, eh);
    if (eh.terminate) return;
    OTT_SET_INTEGER_VALUES(t, eh, term, a.DF[i - 1]);
    OTT_SET_STRING_VALUES(t, eh, trim(a.names[term - 1]));
    switch (layout) {
      case 1:
        OTT_SET_REAL_VALUES(t, eh, shown, finc, fc, p);
        OTT_SET_STRING_VALUES(t, eh, flag);
        break;
      case 2:
        OTT_SET_REAL_VALUES(t, eh, finc, fc);
        OTT_SET_STRING_VALUES(t, eh, flag);
        break;
      case 3:
        OTT_SET_REAL_VALUES(t, eh, shown, finc, p);
        break;
      default:
        OTT_SET_REAL_VALUES(t, eh, finc);
    }
    if (eh.terminate) return;
  }

  if (a.footnote_switch > 0) return;
  if (ddf)
    OTT_ADD_FOOTNOTE(t, eh,
                     std::string("the DenDF values are calculated ignoring fixed/boundary/singular variance "
                                 "parameters using ") +
                         (a.KENWRD == 1 ? "numerical" : "algebraic") + " derivatives",
                     tft_notice);
  if (a.KENADJ > 0)
    OTT_ADD_FOOTNOTE(t, eh, "F-values are adjusted to account for uncertainty in variance parameters", tft_info);
  if (a.glm1 > 1 || a.glm2 > 1) {
    OTT_ADD_FOOTNOTE(t, eh,
                     "these Wald F statistics are based on the working variable and are not equivalent to an "
                     "Analysis of Deviance",
                     tft_warning);
    OTT_ADD_FOOTNOTE(t, eh,
                     "standard errors are scaled by the residual variance of the working variable, not the "
                     "residual deviance",
                     tft_continuation);
  }
}

}  // namespace miv
