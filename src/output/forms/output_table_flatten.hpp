// Flattening an output table into the caller's arrays: the cells of the whole
// table, or of one column, as one array of reals, one of integers and one
// text buffer.  These routines stand behind the host's table-data, real and
// integer output calls.
//
// What is needed (counts, in values and characters):
//   whole table        nrows*nc_real reals, nrows*nc_integer integers, and
//                      nrows*nc_string characters plus the lengths of the
//                      set text cells;
//   one real column    nrows reals; one integer column nrows integers;
//   one text column    nrows characters plus the lengths of its set cells.
// Order: row order (default) gives row 1 first, the columns of each type in
// pos order within a row; column order gives all rows of the first column of
// a type first.  Text cells are written at their full length (trailing blanks
// kept), each followed by one NUL; an unset cell gives its NUL alone.
// Values are copied as stored, missing-value code included.
//
// Capacities are in and out.  When one is below its count (a negative one
// always is) the call fails with "size of at least one supplied array is too
// small" (code ehc_too_small), writes nothing, and the capacities come back
// set to the three counts: a host may ask once with capacities 0 and again
// with arrays of the right sizes.  On success the capacities come back
// unchanged and elements past the counts are untouched.  A null array holds
// nothing: with a positive count it is too small.
//
// Example: 3 rows, real columns r1 r2, integer column i1, text column with
// cells "a", "bc", unset: needs 6, 3 and 6; in row order the reals are
// r1(1) r2(1) r1(2) r2(2) r1(3) r2(3) and the text is "a\0bc\0\0".
// Holds OTT_SQUASH_TABLE_DATA_I4B, OTT_SQUASH_TABLE_DATA_I8B, OTT_SQUASH_TABLE_DATA_SHARED.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// Optional arguments of the flattening routines.
struct OTT_SQUASH_ARGS {
  std::optional<bool> row_order;       // default true
  // The output's ID: names it in messages and, when no column position is
  // given, selects the column whose tag it is (none: the whole table).
  std::optional<std::string_view> id;
  // 0 for the whole table, else the column's position among all the table's
  // columns; held into 0 to ncol (a negative one selects the whole table).
  std::optional<i8> column;
};

// What the shared part reports back.
struct OTT_SQUASH_REPORT {
  bool row_order = true;  // the order used
  i8 pos = 0;             // pos of the selected column among its type
  i8 selected = 0;        // the selected column, 0 for the whole table
  i8 nreal = 0;           // the counts needed
  i8 ninteger = 0;
  i8 nchar = 0;
};

// With 4-byte integers: the host's calls.  A stored integer outside the
// 4-byte range is not cut down: the call fails with an error naming the value
// (code ehc_invalid_input) and writes nothing.
void OTT_SQUASH_TABLE_DATA_I4B(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, wp* reals, i4& nreal_capacity,
                               i4* integers, i4& ninteger_capacity, std::string& text, i4& ntext_capacity,
                               const OTT_SQUASH_ARGS& args = {});

// With 8-byte integers, copied unchanged.
void OTT_SQUASH_TABLE_DATA_I8B(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, wp* reals, i8& nreal_capacity,
                               i8* integers, i8& ninteger_capacity, std::string& text, i8& ntext_capacity,
                               const OTT_SQUASH_ARGS& args = {});

// The shared part: selection, counts, the checks, the reals and the text (not
// the integers).  Errors, all terminating: a whole table with nothing to give
// ("the output information with ID <id> can not be output via this call due
// to its type", or "unable to output information via this call due to its
// type" with neither ID nor position; code ehc_invalid_input), and the
// too-small protocol above.
void OTT_SQUASH_TABLE_DATA_SHARED(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, wp* reals, i8& nreal_capacity,
                                  i8& ninteger_capacity, std::string& text, i8& ntext_capacity,
                                  OTT_SQUASH_REPORT& report, const OTT_SQUASH_ARGS& args = {});

}  // namespace miv
