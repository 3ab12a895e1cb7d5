// The prediction tables: what the set-up of the
// predict statements hands every statement to the prediction design, the
// absorption of prediction rows and the prediction report.
//
//   NPRED   predict statements (columns of PRDCTL)
//   NPFAC   prediction factors: the width of one block of PRDFAC
//   PRDCTL  18 x NPRED, one column per statement:
//            1 decimal places (-1 not given)      2 non-estimable cells
//            3 turning points                     4 parallel selector
//            5 margins                            6 output bits: 1 vpv, 2 sed,
//            7 -                                    4 twostageweights, 8 tdiff
//            8 first predict weight in PVALS      9 associate block (column 1)
//           10 1: gave associate members         11 link code
//           12 cells of the table                13 random terms: 1 in, -1 out
//           14 use/except/onlyuse/ignore block   15 debug switch
//           16 status: 0 active, negative skipped  17, 18 -
//   PRDFAC  8 rows; block 0 (columns 1 ... NPFAC) describes the prediction
//           factors, block s (columns s*NPFAC + 1 ... s*NPFAC + NPFAC) the
//           use of the same factors by statement s:
//           block 0:  1 factor-table entry  2 data key  3-6 the terms using it
//           block s:  1 entry carrying the classify levels  2 first value in
//                     PVALS  3 number of values  4 role (> 0 averaged: its
//                     weights in PVALS; < 0 present)  5 number of weights
//                     6 work flag  7 parallel mark  8 classify order
//   PVALS   reals, 1-based; LPVALS its next free position during set-up
//   IVALS   8-byte integers, 1-based; LIVALS its last position in use
//
// Everything is released and rebuilt on every processing call.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr i8 PRDCTL_ROWS = 18;
inline constexpr i8 PRDFAC_ROWS = 8;
// The row of PRDCTL that marks (1) a statement whose associate member was
// stored: an association that cannot be set up refuses those statements.
inline constexpr i8 PRDCTL_ASSOCIATE_SOURCE = 10;

struct PREDICTION_TABLES {
  i8 NPRED = 0;
  i8 NPFAC = 0;
  fmatrix<i8> PRDCTL;
  fmatrix<i8> PRDFAC;
  fvector<wp> PVALS;
  i8 LPVALS = 0;
  fvector<i8> IVALS;
  i8 LIVALS = 0;
};

// What the reading of one predict statement keeps besides the tables; all
// 0 (false) when the statement starts.
struct PREDICT_STATEMENT_STATE {
  i8 classify_count = 0;  // classify factors recorded (row 8 of the block)
  i8 move_last = 0;       // classify position to move to the end (0 none)
  i8 present_count = 0;   // present factors numbered (> 0: a present list)
  i8 crossass = 0;        // the "crossass" option: 0 absent, -1 without a value
  bool scalemmap = false; // the "scalemmap" switch
  wp first_map_position = 0.0;  // a marker map's first position (default levels)
};

// The start of a processing call: every table released, every count 0.
void PST_RELEASE(PREDICTION_TABLES& p) noexcept;

// PRDCTL with 18 rows and npred columns of 0, and NPRED = npred.  A failed
// allocation is an allocation failure (code -999) with the number of
// elements asked for; PRDCTL then stays unallocated and NPRED 0.
void PST_ALLOCATE_STATEMENTS(ERROR_HANDLER& eh, PREDICTION_TABLES& p, i8 npred);

// The end of the set-up, whatever happened before: every table still
// unallocated is allocated empty (PRDCTL and PRDFAC with no columns).  When
// PVALS was never allocated, LPVALS above 1 is the internal message
// "expected LPVALS to be zero as PVALS is not allocated, LPVALS = " + the
// value, and LPVALS becomes 0; IVALS and LIVALS likewise.  Processing goes
// on after the message.
void PST_FINISH(ERROR_HANDLER& eh, PREDICTION_TABLES& p);

// The starting values of statement s's column of PRDCTL: every row 0, then
// row 1 = -1, row 11 = the model's link code when it is 2 or more, row 13 = 1.
void RESET_PREDICT_STATEMENT(PREDICTION_TABLES& p, i8 s, i8 link);

// PVALS grown (contents kept) to hold at least `upper` entries.
void PST_GROW_PVALS(ERROR_HANDLER& eh, PREDICTION_TABLES& p, i8 upper);
// IVALS grown (contents kept, new entries 0) to hold at least `upper` entries.
void PST_GROW_IVALS(ERROR_HANDLER& eh, PREDICTION_TABLES& p, i8 upper);

// Stores the values at PVALS(at), PVALS(at + 1), ..., growing PVALS first;
// LPVALS is left to the caller.  Nothing is stored when the growth fails.
void PST_STORE_VALUES(ERROR_HANDLER& eh, PREDICTION_TABLES& p, i8 at, std::span<const wp> values);

}  // namespace miv
