// Pretty printing of an output table to an output unit (a listing file of
// the job, or standard output, unit 6): titles, the body in one of three
// layouts, then the footnotes.  Printing never changes the table.
//
// Layouts:
//   plain        headings, spanning labels, rows and inserted lines
//                (OTT_PRETTY_PRINT_TABLE, output_table_layout.hpp);
//   transposed   each column a block of lines headed by its label, its
//                values along the line (only for tables without spanning
//                labels and inserted lines);
//   packed       a table of kind ott_type_packed_sym_mtx: its single column
//                holds the lower triangle of a symmetric matrix row by row,
//                printed as a triangle.
//
// Print formats.  Every column is printed through an edit descriptor of the
// engine's formatter, one format text per column: "(" + fmt + ")" for a
// column whose fmt is set and not blank, otherwise a default:
//   integer   "(Iw)": w = ceil(log10 m) + 1 for the largest magnitude m (1
//             when there are no rows or m is 0), one more when a value is
//             negative, so that every value fits with its sign;
//   real      "(E15.8)";
//   string    "(Aw)": w the longest text set (trailing blanks counted), at
//             least 1.
// A column format must begin with its field width (no repeat count or scale
// factor in front): the layouts read and widen that first number.  A format
// the formatter cannot use, or whose first edit descriptor does not suit the
// column's values, is replaced by the default with a warning.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// The default output unit of the printing: standard output.
inline constexpr i4 OTT_DEFAULT_PRINT_UNIT = 6;

struct OTT_PRINT_ARGS {
  std::optional<i4> unit;             // default 6, standard output
  std::optional<i8> values_per_line;  // transposed and packed layouts only
  std::optional<bool> transposed;     // default false
};

// Prints the table: checks it (nothing at all is printed when the check
// fails or the handler is terminated on entry), builds the print formats,
// prints the titles that belong to the unit, the body, and, when no error
// stopped the layout, the footnotes with their prefixes.  A transposed
// request for a table with spanning labels or inserted lines prints the
// plain layout.
//   OTT_PRETTY_PRINT(table, eh, {.unit = 7});
void OTT_PRETTY_PRINT(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, const OTT_PRINT_ARGS& args = {});

// Checks that every column can be printed; records at most one internal
// (terminating) message, prefixed "Table: NAME (created in RNAME): ":
//   "column i has not been populated correctly"   type or position 0, or
//                                                 no description for it;
//   "REAL_COL array is not allocated, but column i is flagged as a real"
//                                                 (likewise INTEGER_COL and
//                                                 STRING_COL; rows >= 1 only);
//   "REAL_COL array is too small for column i and N rows"
//                                                 a store that lacks the
//                                                 column's cells;
//   "unknown column type: ot_col_type_logical (4)" any other type.
void OTT_CHECK_DATA_STORES(const OUTPUT_TABLE& table, ERROR_HANDLER& eh);

// The print formats of OTT_PRETTY_PRINT, one per column, each in brackets.
// Records the warning for an unusable format and an allocation failure
// (code -999, the number of columns); returns false after such a failure.
bool OTT_BUILD_PRINT_FORMATS(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, std::vector<std::string>& formats);

// The default print format of column c (bracketed), as described above.
std::string OTT_DEFAULT_PRINT_FORMAT(const OUTPUT_TABLE& table, i8 c);

// Writes one cell to the unit and leaves the line open: an integer through
// the print format; a real as blanks (missing value, not displayed), "NA"
// centred in `width` (not a number), the cut-off label (meets the cut-off),
// each through the text format, else through the print format; a text
// justified in `width` when the column asks for left or centre, else as
// stored, through the print format.
void OTT_PRINT_CELL(const OUTPUT_TABLE& table, i4 unit, i8 row, i8 col, std::string_view print_format,
                    std::string_view text_format, i4 width);

// The transposed layout: each column a block headed by its label (centred
// when shorter than 3 characters, else left-justified, in the longest label's
// width, then two blanks), its values along the line in the widest print
// format's width.  With values_per_line n > 0 (default 0: no breaking) the
// line is ended before every row that is a multiple of n, so the first line
// holds the label and n - 1 values and every further line at most n values;
// further lines start under the first value.
void OTT_PRETTY_PRINT_TABLE_TRANSPOSED(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, i4 unit,
                                       std::vector<std::string>& formats,
                                       std::optional<i8> values_per_line = std::nullopt);

// The packed layout: matrix row i (of order k, nrows = k(k+1)/2) from table
// rows (i-1)i/2+1 to i(i+1)/2, at most max(n, 2) values a line (n =
// values_per_line, default k), each after the first following one blank.
// Values print as stored (no blanks, "NA" or cut-off labels).  Internal
// errors: more than one column ("was expecting only a single column in a
// packed matrix, ncols = N"), a row count that is no triangle ("number of
// rows does not tie up with a matrix of order k, nrows = N, expected number
// = k(k+1)/2").
void OTT_PRETTY_PRINT_PACKED_SYM_MTX(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, i4 unit,
                                     std::vector<std::string>& formats,
                                     std::optional<i8> values_per_line = std::nullopt);

}  // namespace miv
