// Filling an output table: describing its columns and putting values into
// its cells, row by row, a whole column at a time, or directly through the
// stores.
//
//   Row by row:        OTT_INITIALISE (with the rows expected), OTT_ADD_COLUMN
//                      for each column, then per row OTT_NEXT_ROW and the
//                      setters of that row;
//   column by column:  OTT_INITIALISE with n rows, OTT_ADD_COLUMN,
//                      OTT_SET_COLUMN_REAL_WP / _INTEGER with n values;
//   directly:          OTT_INITIALISE with n rows and n real columns,
//                      OTT_ADD_COLUMN n times, OTT_MARK_ALL_ROWS_FILLED, then
//                      the producer writes real_col itself.
//
// A column's pos is its rank among the columns of its type; a row-wise setter
// fills its type's columns in pos order, whatever the order in which columns
// of different types were added.  Growth: a table not sized in advance gains
// its rows one at a time in amortised constant time; a store of a type may
// hold room for more columns than its type counts (readers go by the
// counts), so adding columns one at a time does not copy the store each time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// Optional arguments of OTT_ADD_COLUMN.
struct OTT_ADD_COLUMN_ARGS {
  std::optional<std::string> name;      // heading printed above the column
  std::optional<std::string> fmt;       // edit descriptor of its values
  std::optional<std::string> cutoff;    // "<0.001", "<=0.05", ">5", ">=2", or a number alone
  std::optional<i8> justify;            // default 2 (right)
  std::optional<bool> display_missing;  // default true
};

// Adds a column of the given type (ot_col_type_integer, _real or _string)
// found by `tag`.  The cut-off text sets the kind from its operator, the
// value from the number after it and the label to the whole text.  A bad
// cut-off ("<text> is an invalid cutoff") or type ("<type> is an invalid
// column type"), both internal errors, or a store that cannot grow leave the
// table as it was: the column is not added.
//   OTT_ADD_COLUMN(t, eh, ot_col_type_real, "PVAL", {.name = "P-value", .fmt = "f10.4", .cutoff = "<0.001"});
void OTT_ADD_COLUMN(OUTPUT_TABLE& table, ERROR_HANDLER& eh, i8 type, std::string_view tag,
                    const OTT_ADD_COLUMN_ARGS& args = {});

// Begins the next row: the row pointer moves down one row, nrows follows it,
// and the stores grow when the rows run out (or are made when they never
// were).  The per-row counts are cleared.  A failed growth leaves the row
// pointer, nrows and alloc_nrows as they were.
void OTT_NEXT_ROW(OUTPUT_TABLE& table, ERROR_HANDLER& eh);

// Put up to five values of one type into the next free columns of that type
// in the current row; the values end at the first one not given.  More
// values than the row has columns left store nothing (internal error
// "<e> additional real values added for row <r> making <n> real columns in
// total, expected at most <c>"); so do values before the first row.  A
// store that a type's first column has not been given yet is made here.
void OTT_SET_REAL_VALUES(OUTPUT_TABLE& table, ERROR_HANDLER& eh, std::optional<wp> v1 = std::nullopt,
                         std::optional<wp> v2 = std::nullopt, std::optional<wp> v3 = std::nullopt,
                         std::optional<wp> v4 = std::nullopt, std::optional<wp> v5 = std::nullopt);
void OTT_SET_INTEGER_VALUES(OUTPUT_TABLE& table, ERROR_HANDLER& eh, std::optional<i8> v1 = std::nullopt,
                            std::optional<i8> v2 = std::nullopt, std::optional<i8> v3 = std::nullopt,
                            std::optional<i8> v4 = std::nullopt, std::optional<i8> v5 = std::nullopt);
void OTT_SET_STRING_VALUES(OUTPUT_TABLE& table, ERROR_HANDLER& eh,
                           std::optional<std::string_view> v1 = std::nullopt,
                           std::optional<std::string_view> v2 = std::nullopt,
                           std::optional<std::string_view> v3 = std::nullopt,
                           std::optional<std::string_view> v4 = std::nullopt,
                           std::optional<std::string_view> v5 = std::nullopt);

// Value i goes into row i of column `column` (counted among all the table's
// columns, from 1).  The stores grow to the rows the values need; nrows
// becomes at least the number of values.  The row pointer and the per-row
// counts are not touched.  Internal errors: "<column> is out of range",
// "<column> is of the wrong type".
void OTT_SET_COLUMN_REAL_WP(OUTPUT_TABLE& table, ERROR_HANDLER& eh, i8 column, std::span<const wp> values);
void OTT_SET_COLUMN_INTEGER(OUTPUT_TABLE& table, ERROR_HANDLER& eh, i8 column, std::span<const i8> values);

// For a table whose stores the producer fills itself: a type count still 0
// takes the number of columns of that type's store, and the row pointer and
// nrows reach alloc_nrows.  Pushes no name.
void OTT_MARK_ALL_ROWS_FILLED(OUTPUT_TABLE& table, ERROR_HANDLER& eh);

}  // namespace miv
