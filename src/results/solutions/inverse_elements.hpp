// Elements of the inverse of the mixed-model coefficient matrix after the fit,
// scaled by the residual variance: the equations of one model term, or all
// equations after the dense ones (the random terms).
// Elements of the inverse coefficient matrix: AIRCINV
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;
struct OUTPUT_TABLE_STORE;

// Equations count from 1 (the response row); term i has the equations from
// 2 + the sizes of terms 1 .. i-1.  Entry p of a span is element [p - 1].
struct AIRCINV_ARGS {
  bool output_to_file = false;          // print TABLE_CINV to the .cii file
  OUTPUT_TABLE_STORE* store = nullptr;
  i8 neq = 0;                           // equations
  i8 neqd = 0;                          // dense equations
  i8 nfact = 0;                         // terms
  std::span<const i8> rlevel;           // equations of each term
  i8 term = -1;                         // the selected term, -1 all random terms
  wp sigma2 = 1.0;                      // residual variance
  std::span<const i8> columns;          // sparse cells of the rows above neqd: column numbers
  std::span<const wp> cells;            // and values
  std::span<const i8> rowend;           // by equation: position of the last cell of its row
  std::string_view file_root;
  std::span<const std::string> names;   // term names, by name index
  std::span<const i8> order;            // name index of each term
  std::span<const i8> status;           // 0 in the model; positive taken out
  bool renumber = false;                // number equations over the terms in the model only
};

// Registers TABLE_CINV_INFO (START, END, LABELS, IDS: a row per term of the
// range in the model) and TABLE_CINV (ROWID, COLID "i6", VALUES "g18.9": the
// stored lower-triangle cells of the range, value times sigma2; zeros left
// out for -1).  Positions count from 1 at the first equation of the range;
// with renumber they are equation numbers counted over the terms in the
// model only, and a cell of a term taken out is left out.  Positions past
// 999999 widen the two columns.  A selected term in the dense part, or not a
// term, gives nothing.  With output_to_file the .cii file (the root with
// trailing blanks removed, then ".cii") receives TABLE_CINV, and a notice per
// term says which equations pertain to it; a file that cannot be opened
// records "unable to open file <name> for output" (error), both tables kept.
void AIRCINV(ERROR_HANDLER& eh, const AIRCINV_ARGS& a);

// The fitting driver's call: the term st.cinv_position, the inverse the fit
// keeps (st.fit.REPORT), SIGMA2, and the negation of SA_LIKE.
void AIRCINV(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
