// The spatial diagnostics of the residuals of a two-dimensional residual
// section: gross residuals, the sample variogram, a plot of the standardised
// residuals beside their autocorrelations, the residuals as percentages of
// sigma, the trace plot and an outlier test.
// Spatial diagnostics of a two-dimensional section: AUTO2D
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

struct AUTO2D_ARGS {
  i8 section = 0;          // printed in the residual lines
  std::span<const wp> R;   // ncols x nrows residuals, column index fastest; -1e-37 missing
  wp variance = 0.0;       // sd = sqrt(variance); exactly 1: the root mean square of the residuals
  i8 nrows = 0, ncols = 0;
  i8 lag_limit = 12;       // twice the largest row lag
  i8 df = 0;               // residual degrees of freedom
  i8 print = 1;            // negative: title, variogram and gross scan only
  bool variogram_print = true;  // handed to the sample variogram
  bool signed_lags = false;
  std::string_view label;  // name of the residuals in the title
  i4 unit = 11;            // the ".res" file
  i4 listing = 7;          // the ".miv" file
};

// Writes the title " Spatial diagnostic statistics of <label>" with nrows and
// ncols (I5); nothing more for 4 cells or fewer or without a positive sd.  Missing
// residuals stay out of every sum and count (the root mean square, the
// mean, the autocorrelations, the thresholds and the tests).  An all-equal
// grid stops after the gross-residual scan.  The storage of the
// autocorrelations failing records code -999 with (2 Rl - 1) Zc at
// location 2.  Changes nothing it is given.
void AUTO2D(ERROR_HANDLER& eh, const AUTO2D_ARGS& a);

// The fitting driver's call for section st.section: column 1 of the
// residuals from the section's offset in its rows x columns layout, under
// its plot number, with the section's residual variance (st.fit.CRITERION),
// the fit's degrees of freedom and the label st.section.label.
void AUTO2D(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
