// Dumps of matrices on standard output (unit 6) for diagnosis: the string
// matrix (a list of string lists, one list per column, as an output table
// keeps its text columns) and matrices of 4-byte integers, 8-byte integers and
// 64-bit reals.  Each kind has a plain dump, a dump of a matrix that may be
// unallocated ("Not allocated") and, for the numeric kinds, a dump through a
// reference that may be unset ("Not associated").  The dumps record nothing;
// what they print is read by people, so texts, widths and line breaks are
// fixed.
//
// Heading: the label of pp_print_label (the name, with " (transposed)" added
// when the transposed flag is set); a blank name prints no label.  With the
// size-only flag the label is followed by the size and nothing else:
//   " is of size 4x3"                                         (numeric)
//   " is of size 3 minimum column length 2, maximum column length 7"  (string)
// An empty matrix prints " None".  Otherwise the label's line is ended and the
// content follows.
//
// Numeric layout: one group of lines per row (per column when transposed).
// A group starts with the row number right-aligned in five characters (or the
// row label, cut to the longest label) and three blanks, then the values,
// each after a blank: integers in a common width that fits the largest
// magnitude (20 per line, 10 when it is above 1000; minimal width above 10 to
// the power 14), reals in E11.4 (10 per line).  Further lines of a group start
// under the first value.  With fewer row labels than groups only the labelled
// groups are printed, followed by the truncation note.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"

namespace miv {

// A numeric matrix as the dumps read it: rows x columns values stored column
// by column.  Built from an fmatrix (an unallocated one reads as 0 x 0) or from
// a shape and its values.  Values beyond the span handed in are never read: a
// span too short for the shape gives only the columns it holds.
template <class T>
struct PP_MATRIX_VIEW {
  i8 rows = 0;
  i8 columns = 0;
  std::span<const T> values;

  PP_MATRIX_VIEW(i8 r, i8 c, std::span<const T> v) : rows(r), columns(c), values(v) {}
  PP_MATRIX_VIEW(const fmatrix<T>& m)  // NOLINT: implicit on purpose
      : rows(m.rows()), columns(m.columns()), values(m.data(), static_cast<std::size_t>(m.size())) {}
};

struct PP_MATRIX_ARGS {
  std::optional<i8> indent;                             // indent level of the label
  std::optional<bool> size_only;                        // default false: print the size only
  std::optional<bool> transposed;                       // default false: columns as groups of lines
  std::optional<std::span<const std::string>> row_labels;  // one per group of lines
};

// The string matrix takes no row labels.
struct PP_STRING_MATRIX_ARGS {
  std::optional<i8> indent;
  std::optional<bool> size_only;
  std::optional<bool> transposed;
};

// ---------------------------------------------------------------------------
// Plain dumps

// Lists as lines (one line per list, entry p of every line aligned to the
// widest entry p), or transposed, lists as right-aligned columns with every
// line ending " Q".  An unset entry prints "<not allocated>".
void pp_dump_string_matrix_noalloc(std::string_view name, std::span<const STRING_ARRAY> m,
                                   const PP_STRING_MATRIX_ARGS& args = {});
void pp_dump_integer_matrix_noalloc(std::string_view name, const PP_MATRIX_VIEW<i4>& m,
                                    const PP_MATRIX_ARGS& args = {});
void pp_dump_integer_i8b_matrix_noalloc(std::string_view name, const PP_MATRIX_VIEW<i8>& m,
                                        const PP_MATRIX_ARGS& args = {});
void pp_dump_real_wp_matrix_noalloc(std::string_view name, const PP_MATRIX_VIEW<wp>& m,
                                    const PP_MATRIX_ARGS& args = {});

// ---------------------------------------------------------------------------
// Matrices that may be unallocated: the plain dump when allocated, else the
// plain name (never " (transposed)") and " Not allocated".

void pp_dump_string_matrix_alloc(std::string_view name, const std::optional<std::vector<STRING_ARRAY>>& m,
                                 const PP_STRING_MATRIX_ARGS& args = {});
void pp_dump_integer_matrix_alloc(std::string_view name, const fmatrix<i4>& m, const PP_MATRIX_ARGS& args = {});
void pp_dump_integer_i8b_matrix_alloc(std::string_view name, const fmatrix<i8>& m, const PP_MATRIX_ARGS& args = {});
void pp_dump_real_wp_matrix_alloc(std::string_view name, const fmatrix<wp>& m, const PP_MATRIX_ARGS& args = {});

// Through a reference that may be unset (null): the plain name, then the plain
// dump without a second label, or " Not associated".
void pp_dump_integer_matrix_ptr(std::string_view name, const fmatrix<i4>* m, const PP_MATRIX_ARGS& args = {});
void pp_dump_integer_i8b_matrix_ptr(std::string_view name, const fmatrix<i8>* m, const PP_MATRIX_ARGS& args = {});
void pp_dump_real_wp_matrix_ptr(std::string_view name, const fmatrix<wp>* m, const PP_MATRIX_ARGS& args = {});

// ---------------------------------------------------------------------------
// The pieces of the numeric layout, for callers that print alike

// The label fields of a group's first line (F1) and of its further lines (F2):
// without labels "I5,3X" and "8X"; with labels of longest trimmed length L,
// "AL,3X" and "(L+3)X".
struct PP_ROW_LABEL_FORMATS {
  std::string first;
  std::string further;
};
PP_ROW_LABEL_FORMATS pp_row_label_formats(std::optional<std::span<const std::string>> row_labels = std::nullopt);

// The value field of the integer dumps for the largest magnitude among the
// entries: width 2 and 20 per line for 0; else d digits with 10^d >= M give
// width d+1 (0, minimal width, from 16 on) and 10 per line above 1000, else
// 20.  A negative entry whose magnitude is an exact power of ten does not fit
// and prints as asterisks.
struct PP_INTEGER_FIELD {
  i8 width = 2;
  i8 per_line = 20;
};
PP_INTEGER_FIELD pp_integer_matrix_field(std::span<const i8> values);
PP_INTEGER_FIELD pp_integer_matrix_field(std::span<const i4> values);

// The edit-descriptor text of one group of lines, such as
// (I5,3X,20(1X,I4),:,/,(:,8X,20(1X,I4))) for integers or
// (I5,3X,10(1X,E11.4),:,/,(:,8X,10(1X,E11.4))) for reals (field absent).
std::string pp_matrix_row_format(const PP_ROW_LABEL_FORMATS& labels, std::optional<PP_INTEGER_FIELD> field);

}  // namespace miv
