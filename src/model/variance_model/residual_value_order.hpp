// The data values in the order the residual structures need them.  The
// residual set-up (SORTRCOV) puts the response table's cell index into
// residual order (by section, row and column); the fit reads its data values
// and design rows through that order, so that a residual structure such as
// ar1(Row):ar1(Col) meets the plots in the order of its rows and columns
// whatever the order of the records in the data file.
// Holds RESIDUAL_VALUE_ROWS, ORDER_BY_VALUE_ROWS.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The design row of each data value: value i is cell cell_index[i - 1] + 1
// (the cell index counts from 0; cells are record by record, trait by trait,
// as the design rows of the data are).  `rows` is left unallocated when the
// cell index is the rows' own order, and when the cells are not the data rows
// (data_rows differs from the number of cells: rows were dropped, and the
// residual set-up then took the data as presorted).  A cell index that is not
// a permutation of the cells is an internal error.
void RESIDUAL_VALUE_ROWS(ERROR_HANDLER& eh, std::span<const i8> cell_index, i8 data_rows, fvector<i8>& rows);

// values(i) = the old values(rows(i)) for i = 1 ... size of rows; values
// after them keep their places.  Nothing is done when rows is unallocated.
void ORDER_BY_VALUE_ROWS(ERROR_HANDLER& eh, const fvector<i8>& rows, std::span<wp> values);
void ORDER_BY_VALUE_ROWS(ERROR_HANDLER& eh, const fvector<i8>& rows, std::span<i8> values);

}  // namespace miv
