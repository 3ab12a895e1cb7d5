// The plain layout of an output table: a line of spanning labels, a line of
// headings, then one line per row, with the table's inserted lines between
// the rows.  On the heading line and the row lines neighbouring fields are
// separated by two blanks.
//
// Column widths.  Headings are shown when the table has a spanning label or
// a column heading that is set and not blank.  A column is as wide as its
// print format's field width (its first number) or, with headings shown and
// a heading set, as its heading (as stored) when that is longer.  A spanning
// label longer than its span (widths plus inner separators) widens each
// spanned column by the deficit over the number of columns, rounded to
// nearest.  The print format of every column whose heading is set is
// widened to the column's width; the others keep theirs.
//
// Spanning labels.  A label spans from_col to to_col (from_col below 1 means
// the first column, to_col outside 1 to ncol the last).  Ordinary labels are
// written on the line above the headings, centred over their span; a label
// that overlaps the one before it starts a new line.  A main label is written
// on the heading line itself, centred over its span, in place of the headings
// of its columns, and only when none of them has a heading to show; it is
// looked for only at the column where it starts and only while it is the
// next main label in order.
//
// Inserted lines are written whole, in the order added, each before the
// first row whose number is above its line number; those left after the
// last row follow it.
// Holds OTT_PRETTY_PRINT_TABLE.
#pragma once

#include <string>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// Prints the body of the table in the plain layout to the unit, through the
// print formats (one per column, widened here in place).  A working list
// that cannot be had records an allocation failure (code -999) and ends the
// printing where it stands.
void OTT_PRETTY_PRINT_TABLE(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, i4 unit,
                            std::vector<std::string>& formats);

}  // namespace miv
