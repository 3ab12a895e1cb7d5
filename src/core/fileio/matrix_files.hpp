// Reading real matrices from text and CSV files: values separated by blanks
// (text files) or by commas (CSV files), optionally after a header line and
// with label fields at the start of each line.
//
// A line is read whole (any length), its white space compressed (each run one
// blank, leading blanks dropped) and split into fields at the delimiter
// character; a delimiter inside double quotes does not split, and empty
// stretches between delimiters give no field.  A field becomes a value as
// STRING_TO_REAL_WP reads it without an error flag: text that is not a number
// gives a quiet NaN; an empty field, ".", "+" or "-" give 0.  Positions of a
// row (or column) that its line does not supply are NaN.
//
// With by_columns false each line fills one row; with true each line fills
// one column.  Matrices are stored column by column, bounds from 1.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Fills the allocated matrix from the lines of the unit: with header [true]
// one line is passed over first; then one line per row (per column with
// by_columns [true]).  The first line fixes the number of fields; a line with
// another number is the internal error "number of words read in changed from
// <u> to <n> at line <p>".  A file that ends (or fails) before every line is
// read is the error "data file <name> ended after <k> of <L> lines" (or "error
// reading line <p> of data file <name>").  After either failure the rows (or
// columns) not read are NaN.  The delimiter is the first character of
// `delimiter` [one blank].
void READ_REAL_ARRAY_FROM_UNITNO(ERROR_HANDLER& eh, fmatrix<wp>& matrix, i4 unitno,
                                 std::optional<bool> header = std::nullopt,
                                 std::optional<bool> by_columns = std::nullopt,
                                 std::optional<std::string_view> delimiter = std::nullopt);

// As READ_REAL_ARRAY_FROM_UNITNO; the fields of each line beyond the matrix's
// values per line come first and are its labels: element p of `labels` holds
// those of line p (one empty text when there are none).  An unallocated
// `labels` is made with one empty list per line; a shorter one is lengthened.
void READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_UNITNO(ERROR_HANDLER& eh, fmatrix<wp>& matrix, i4 unitno,
                                                 std::optional<std::vector<STRING_ARRAY>>& labels,
                                                 std::optional<bool> header = std::nullopt,
                                                 std::optional<bool> by_columns = std::nullopt,
                                                 std::optional<std::string_view> delimiter = std::nullopt);

// Opens the file, shapes the matrix (data lines by the largest number of
// fields on a line, counted over scan_lines [-1: all] lines; with by_columns
// [false] the other way round, so that each line fills a column), reads it and
// closes the file.  header defaults to true; the delimiter defaults to
// FILE_DELIMITER.  A file that cannot be opened is the error "unable to open
// data file: <name>", and the matrix stays unallocated.
void READ_REAL_ARRAY_FROM_FILE(ERROR_HANDLER& eh, fmatrix<wp>& matrix, std::string_view file_name,
                               std::optional<bool> header = std::nullopt,
                               std::optional<bool> by_columns = std::nullopt,
                               std::optional<i8> scan_lines = std::nullopt,
                               std::optional<std::string_view> delimiter = std::nullopt);

// As READ_REAL_ARRAY_FROM_FILE with row labels: the matrix has nlabels [1]
// fewer values per line than the widest line has fields.
void READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_FILE(ERROR_HANDLER& eh, fmatrix<wp>& matrix, std::string_view file_name,
                                               std::optional<std::vector<STRING_ARRAY>>& labels,
                                               std::optional<bool> header = std::nullopt,
                                               std::optional<bool> by_columns = std::nullopt,
                                               std::optional<i8> scan_lines = std::nullopt,
                                               std::optional<i8> nlabels = std::nullopt,
                                               std::optional<std::string_view> delimiter = std::nullopt);

// The number of lines from the current position (blank lines count); rewinds.
i8 COUNT_UNIT_LINES(i4 unitno);

// The largest number of fields on a line, over the first scan_lines lines
// (-1 [default] or 0: all), split at the first character of delimiter [blank]
// without quote protection; rewinds.
i8 COUNT_UNIT_FIELDS(i4 unitno, std::optional<i8> scan_lines = std::nullopt,
                     std::optional<std::string_view> delimiter = std::nullopt);

// `delimiter` when given; else "," when the extension of the file name is
// "csv" in any case, else one blank.
std::string FILE_DELIMITER(std::string_view file_name, std::optional<std::string_view> delimiter = std::nullopt);

}  // namespace miv
