// The residual covariance and correlation matrix of a residual section that
// is the product of two structures, and the fitted matrix of its second
// structure, on the ".res" listing.
// Residual covariance matrix of a section: VARRES
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;
struct AINV_MTXS;
struct STRUCTURE_NAME_TABLE;

struct VARRES_ARGS {
  bool print = false;                  // false: nothing is written
  i8 section = 0;                      // section number (I3 in the heading)
  std::span<const wp> X;               // b x c residuals, leading dimension b
  std::span<const i8> first;           // STRUC column of the first structure (entry 1 at [0])
  std::span<const i8> second;          // STRUC column of the second structure
  std::span<const i8> record;          // rows 7 ... 12 of the second structure's known-matrix record (empty: none)
  i4 unit = 11;
  i8 df = 0;                           // residual degrees of freedom of the fit
  std::string_view name;               // section name as passed ("Residuals   ")
  const STRUCTURE_NAME_TABLE* labels = nullptr;  // labels of the model codes
  const AINV_MTXS* registry = nullptr;
};

// With c = entry 1 of the first structure and b = entry 1 of the second, the
// m = min(b, c) variables are the rows of X when b < c, else its columns;
// V = m (sum of x x') / df (df below 2 counts as 1).  Writes an empty line,
// "  Covariance/Variance/Correlation matrix of <name> Section<I3>", then per
// row i the covariances V(i, 1..i) and the correlations with the later
// variables in (2X,8F9.3).  When the second structure's matrix id (record
// row 9) is positive: an empty line, "  Fitted Covariance/Variance matrix of
// <name> is <label>" and the stored matrix (storage code 2 or 8: one row of
// m values; 9: rows 1 ... m of the packed triangle), unscaled; an id the
// registry cannot resolve, or an entry holding too few values, leaves the
// block at its heading.  Allocation failures record code -999 with size m
// (ids 1 and 2).
void VARRES(ERROR_HANDLER& eh, const VARRES_ARGS& a);

// The fitting driver's call for residual section st.section.s of a
// two-dimensional fit: its residuals (column 1 from the section's offset),
// its two structures and known-matrix records, unit 11, the fit's degrees of
// freedom and the label st.section.label.
void VARRES(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
