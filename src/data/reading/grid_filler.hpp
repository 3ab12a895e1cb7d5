// Completing a spatial grid of plots with filler records.
// Holds FILLGRID.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr i8 FILLGRID_RECORD_READ = -1;  // a record has been read
inline constexpr i8 FILLGRID_DATA_ENDED = -2;   // work out the missing plots
inline constexpr i8 FILLGRID_NEXT_FILLER = 0;   // supply the next filler record

struct FILLGRID_FIELDS {
  i8 row = 0;      // field numbers of the row, the column and the section;
  i8 column = 0;   // without a section field (<= 0) every plot is in
  i8 section = 0;  // section 1
};

// Plots are keyed S * 1,000,000 + R * 1,000 + C (section, row and column the
// nearest integers to their fields' values); keys(n) is the key of record n,
// and the missing plots are appended after the records.
//   FILLGRID_RECORD_READ: stores the key of the record just read (record
//     number record_number) and checks it: a section above 2000 or a row or
//     column of 1000 or more is the Error "... too large for Filling out the
//     Grid of plots ...", a key of 1000 or less (or a negative part) the Error
//     "invalid Spatial Grid Values at record ..."; both terminate and set
//     supplied.
//   FILLGRID_DATA_ENDED: with record_number records read, works out for each
//     section the smallest rectangle that holds its plots and counts its
//     missing plots into required (which starts at record_number); notes
//     the counts and writes the first filler record.  A row or column below
//     1, or a plot that holds two records, abandons completion with a Notice.
//   FILLGRID_NEXT_FILLER: writes the filler record after record_number while
//     it is below required.
// A filler record holds 1 in every field with more than one level (levels(i))
// and the missing value elsewhere, then its row, column and section.
// supplied is 1 when a filler record was written (or an error stopped the
// call), else 0.
void FILLGRID(ERROR_HANDLER& eh, fvector<i8>& keys, i8 record_number, i8 mode, i8 nfields, std::span<wp> record,
              const fvector<i8>& levels, i8& required, const FILLGRID_FIELDS& fields, i8& supplied);

}  // namespace miv
