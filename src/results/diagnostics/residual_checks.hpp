// The residual checks of a residual section: per variable a plot of the
// residuals against the fitted values, an approximate standard deviation and
// two log-log slopes of the residual spread on the fitted value; histograms
// of the residuals; and the records with large scaled residuals.
// Residual checks of a section: RESCHK, RESCHK_LABEL
#pragma once

#include <span>
#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Arrays of nvar x nrec values, first index fastest (variable k of record j
// at k + nvar (j - 1), both from 1); a residual of -1e-37 is missing.
struct RESCHK_ARGS {
  i8 section = 0;              // t
  std::span<const wp> E;       // residuals
  std::span<const wp> B2, B3;  // further blocks of the detailed record listing
  std::span<const wp> F;       // fitted values
  i8 nrec = 0;
  i8 nvar = 0;
  i8 spatial = -1;             // 0: the section goes on to the spatial diagnostics; the record listing needs an odd flag
  bool detail = false;         // with a level of 3 or more: the B2 and B3 lines
  i8 level = 1;
  i4 unit = 11;                // the ".res" file
  i4 listing = 7;              // the ".miv" file
};

// The 8-character label of section t: "_RvE_7  ", "_RvE42  ", "RvE123  ",
// "_RvE    " for 0.
std::string RESCHK_LABEL(i8 t);

// Writes, per variable with residuals, the plot " Plot of Residuals [..] vs
// Fitted values [..] <label>" (25 x 60 cells); the slope lines (and the
// seven-line notice when a first slope exceeds 0.4); the histograms of the
// columns of E; and, for an odd spatial flag, the " STND RES" lines of the
// records with a residual beyond 3.7 approximate standard deviations at a
// positive fitted value, with their explanation and, on the listing, their
// count.  An allocation failure records code -999 with size nvar + 1700
// and writes nothing.  Changes nothing it is given.
void RESCHK(ERROR_HANDLER& eh, const RESCHK_ARGS& a);

// The fitting driver's call for residual section st.section: the check
// columns of the residual matrix from the section's offset in the check
// layout, the fitted values (data value less residual), spatial flag 0 when
// the section is to be plotted (st.section.skip false), else -1, the test
// mode as the detail switch and the number of residual columns as the level.
void RESCHK(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
