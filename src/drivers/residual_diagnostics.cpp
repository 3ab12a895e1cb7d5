// The residual diagnostics near the end of a fit: the "units" effects added
// back into the residuals of a single-response fit, then for each residual
// section its variograms, its residual check and its plot.
#include <string>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "drivers/fit_driver.hpp"
#include "engine/fit/data_record_writer.hpp"
#include "results/diagnostics/spatial_diagnostics.hpp"
#include "results/diagnostics/directional_variogram.hpp"
#include "results/diagnostics/residual_checks.hpp"
#include "results/diagnostics/section_residual_covariance.hpp"

namespace miv {

namespace {


// Step 2: the effects of the "units" term added back into column 1.
void add_units(AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const i8 t = f.RESIDUAL_COLUMNS;
  // Applies only to a single residual column with DISTRIBUTION 1 or RESIDUAL_CODE 4; otherwise the
  // residuals stay as they are.
  if (st.units_order <= 0 || t > 1 || !(f.DISTRIBUTION == 1 || f.RESIDUAL_CODE == 4)) return;
  // 1-based position in WORKING_SOLUTIONS of the current factor's first level. With factors of 1
  // and 4 levels ahead, first is 6, and row 3 reads solution 6 + 3 - 1 = 8.
  i8 first = 1;
  for (i8 j = 1; j <= f.NFACT; ++j) {
    const i8 code = f.FACTOR_CODES(j);
    const bool known = code >= 1 && code <= f.FACTOR_KINDS.size() && code <= f.FACTOR_LEVELS.size();
    if (known && f.FACTOR_KINDS(code) == -9) {
      const i8 m = f.RESIDUALS.rows();
      // Levels are matched to records by number, so a term whose level count differs from the
      // residual rows is not added at all.
      if (f.FACTOR_LEVELS(code) != m) return;
      // The units level of a value is its record (its design row).
      for (i8 i = 1; i <= m; ++i) {
        wp& r = f.RESIDUALS(i, 1);
        const i8 row = i <= f.VALUE_ROWS.size() ? f.VALUE_ROWS(i) : i;
        // A missing residual keeps its marker, since adding to it would make it look like a real
        // value.
        if (r != MISSING_VALUE) r += f.WORKING_SOLUTIONS(first + row - 1, 1);
      }
      if (st.cx.ct.OUTPUT_TO_FILE) UNIT_WRITE(UNIT_LISTING, " Notice:  \"units\" added to \"Residuals\" for plotting");
      return;
    }
    if (known) first += f.FACTOR_LEVELS(code);
  }
}

// The known-matrix entry of the coordinates of one-dimensional section s
// (0 when there is none).
i8 coordinate_entry(const AIWORK_STATE& st, i8 s) {
  const AINV_MTXS& k = st.cx.known;
  const i8 order = st.fit.STRUC(1, s);
  for (i8 i = 3; i <= k.NAINV; ++i) {
    i8 target = 0;
    // The storage code ties an entry to its section, 6002 for section 2, and the order must also
    // equal the section's size.
    if (AMTXS_RESOLVE_ID(k, k.ainv_id(i), target) > 0 && k.entry(target).storage == 6000 + s &&
        k.entry(target).nrow == order)
      return target;
  }
  return 0;
}

}  // namespace

bool AIWORK_RESIDUAL_DIAGNOSTICS(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const bool listing = st.cx.ct.OUTPUT_TO_FILE;
  if (f.NSPAT >= 5) return true;
  AIWORK_STATE::SECTION& sec = st.section;
  sec.check_residuals = f.RESIDUALS.columns() >= 3 ? std::array<i8, 3>{1, 2, 3} : std::array<i8, 3>{1, 1, 1};
  // Runs once, before the section loop, because it changes RESIDUALS in place: a second call would
  // add the effects again.
  add_units(st);

  const i8 k = (f.CYCLE >= 2 || f.PLOT_COUNTS[0] + f.PLOT_COUNTS[1] > 0) ? f.CYCLE : 0;
  i8 offset = 0;
  for (i8 s = 1; s <= f.NSECT; ++s) {
    sec.s = s;
    sec.offset = offset;
    if (f.NSPAT == 1) {
      sec.rows = f.NRSECT(1, s);
      sec.columns = 1;
    } else {
      // STRUC holds NSPAT columns per section, the last one giving the section's column count:
      // section 3 of a two-dimensional fit reads column 6. A zero count gives zero rows rather
      // than a division by zero.
      sec.columns = s * f.NSPAT <= f.STRUC.columns() ? f.STRUC(1, s * f.NSPAT) : 0;
      sec.rows = sec.columns != 0 ? f.NRSECT(1, s) / sec.columns : 0;
    }
    if (f.NSPAT == 1 && s <= f.STRUC.columns() && f.STRUC(3, s) == 6 && listing && st.cx.known.NAINV >= 3) {
      sec.coordinates = coordinate_entry(st, s);
      if (sec.coordinates > 0) {
        AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::directional_variogram, DIRECTIONAL_VARIOGRAM);
        if (eh.terminate) return false;
      }
    }
    if (f.NSPAT == 2 && f.VARIOGRAM) {
      sec.label = "Residuals   ";
      AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::sample_variogram, VARRES);
      if (eh.terminate) return AIWORK_FAIL_AT(st, 7);
    }
    const i8 values = sec.rows * sec.columns;
    if (f.NSPAT == 2 && f.NTRT == 1) {
      wp variance = f.SIGMA2;
      // With several sections, each has its own variance ratio, which scales SIGMA2.
      if (f.NSECT > 1) variance *= f.GAMMAS(f.NRSECT(2, s));
      f.CRITERION = variance;
      sec.check_rows = values;
      sec.check_columns = 1;
      sec.skip = false;
    } else {
      // From 13 columns up, the values are checked as one long column: 10 by 15 becomes 150 by 1,
      // while 12 by 8 keeps its shape.
      const bool one_column = sec.columns >= 13 || f.RESIDUAL_COLUMNS == 1;
      sec.check_rows = one_column ? values : sec.rows;
      sec.check_columns = one_column ? 1 : sec.columns;
      sec.skip = true;
    }
    // Section 3 in cycle 4 gives 43, or 403 when there are ten or more sections, so that two-digit
    // section numbers don't run into the cycle.
    sec.plot = s + (f.NSECT >= 10 ? 100 : 10) * k;
    if (listing) {
      AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::residual_check, RESCHK);
      if (eh.terminate) return false;
      if (!sec.skip) {
        const i8 code = s * f.NSPAT <= f.STRUCTURE_FACTORS.size() ? f.STRUCTURE_FACTORS(s * f.NSPAT) : 0;
        sec.label = (code >= 1 && code <= static_cast<i8>(f.FACTOR_NAMES.size()))
                        ? trim(f.FACTOR_NAMES[static_cast<std::size_t>(code - 1)])
                        : std::string("Residuals");
        AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::residual_plot, AUTO2D);
        if (eh.terminate) return AIWORK_FAIL_AT(st, 8);
      }
    }
    // Advances even without a listing, so the next section starts after this one's values.
    offset += values;
  }
  return true;
}

}  // namespace miv
