// Reading a value, a vector of known length or a matrix of known shape from a
// unit already open for reading, in free format: values separated by blanks,
// commas or line ends, a read going on over as many lines as it needs and
// leaving the rest of its last line unread.
//
// Scalars and vectors: by default the read first passes over two words, a
// label and its separator, so that a line written by the scalar and vector
// dumps for a one-word name ("count           : 7") reads back as its value.
//
// Matrices: an optional header line (skipped by default), then one row per
// read (one column with by_columns), each read starting on a new line and
// optionally preceded by a label field of PP_READ_LABEL_FIELD characters that
// is passed over whatever it holds.  The values of one row may go on over
// several lines; extra values at the end of its last line are ignored.
//
// Every reader returns a status and, when it fails, records an error (code
// ehc_io_error, terminating) saying what could not be read and where:
//   0             everything was read;
//   IOSTAT_END    the file ended before every value was read;
//   IO_BAD_VALUE  a value cannot be read as the type asked for (also: a line
//                 shorter than the label field, or an array shorter than the
//                 count or shape the caller gave, which is refused unread);
//   IO_OVERFLOW   a value lies beyond the range of the type;
//   IOERR_*       the unit itself failed (not open, wrong form, ...).
// The values read before a failure keep their new values; the others are left
// as they were.  Free format lets an empty item (",," or a leading comma) or a
// "/" leave values unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The width of the label field that the matrix readers pass over.
inline constexpr std::size_t PP_READ_LABEL_FIELD = 100;

// ---------------------------------------------------------------------------
// Scalars.  `label` (default true): pass over a label and a separator word
// first.  A text is read as one word or as a quoted text; with `length` it is
// stored blank-padded or cut to that many characters.

i8 pp_read_string_scalar(ERROR_HANDLER& eh, i4 unit, std::string& value, std::optional<bool> label = std::nullopt,
                         std::optional<std::size_t> length = std::nullopt);
i8 pp_read_integer_scalar(ERROR_HANDLER& eh, i4 unit, i4& value, std::optional<bool> label = std::nullopt);
i8 pp_read_integer_i8b_scalar(ERROR_HANDLER& eh, i4 unit, i8& value, std::optional<bool> label = std::nullopt);
i8 pp_read_real_wp_scalar(ERROR_HANDLER& eh, i4 unit, wp& value, std::optional<bool> label = std::nullopt);
// T or F in their usual written forms (".true.", "F", ...).
i8 pp_read_logical_scalar(ERROR_HANDLER& eh, i4 unit, bool& value, std::optional<bool> label = std::nullopt);

// ---------------------------------------------------------------------------
// Vectors: elements 1 to n (a negative n reads none).  The vector must hold at
// least n elements.

i8 pp_read_logical_vector(ERROR_HANDLER& eh, i4 unit, i8 n, std::vector<bool>& v,
                          std::optional<bool> label = std::nullopt);
i8 pp_read_integer_vector(ERROR_HANDLER& eh, i4 unit, i8 n, std::span<i4> v, std::optional<bool> label = std::nullopt);
i8 pp_read_integer_i8b_vector(ERROR_HANDLER& eh, i4 unit, i8 n, std::span<i8> v,
                              std::optional<bool> label = std::nullopt);
i8 pp_read_real_wp_vector(ERROR_HANDLER& eh, i4 unit, i8 n, std::span<wp> v, std::optional<bool> label = std::nullopt);

// ---------------------------------------------------------------------------
// Matrices of R rows and C columns, entry (i, j) at position (j - 1) * R + i of
// the values (1-based), which must hold R * C of them.  R or C not positive
// reads no values: nothing after the header when the count of reads (R, or C
// by columns) is not positive, else one line per read.

struct PP_READ_MATRIX_ARGS {
  std::optional<bool> skip_header;  // default true: pass over one line first
  std::optional<bool> by_columns;   // default false: each read fills a row
  std::optional<bool> row_labels;   // default false: each read starts with the label field
};

i8 pp_read_integer_matrix(ERROR_HANDLER& eh, i4 unit, i8 R, i8 C, std::span<i4> matrix,
                          const PP_READ_MATRIX_ARGS& args = {});
i8 pp_read_integer_i8b_matrix(ERROR_HANDLER& eh, i4 unit, i8 R, i8 C, std::span<i8> matrix,
                              const PP_READ_MATRIX_ARGS& args = {});
i8 pp_read_real_wp_matrix(ERROR_HANDLER& eh, i4 unit, i8 R, i8 C, std::span<wp> matrix,
                          const PP_READ_MATRIX_ARGS& args = {});

// The same into an allocated matrix, with its own shape.
i8 pp_read_integer_matrix(ERROR_HANDLER& eh, i4 unit, fmatrix<i4>& matrix, const PP_READ_MATRIX_ARGS& args = {});
i8 pp_read_integer_i8b_matrix(ERROR_HANDLER& eh, i4 unit, fmatrix<i8>& matrix, const PP_READ_MATRIX_ARGS& args = {});
i8 pp_read_real_wp_matrix(ERROR_HANDLER& eh, i4 unit, fmatrix<wp>& matrix, const PP_READ_MATRIX_ARGS& args = {});

}  // namespace miv
