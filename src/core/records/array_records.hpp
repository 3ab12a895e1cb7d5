// Array records: one vector, matrix or text carried through a sequential file
// open on a unit, together with its allocation state, its bounds and the
// number of elements that hold data, so that a reader rebuilds it with the
// same bounds.  The known-matrix store and the pedigree cache write and read
// their binary files with these routines.
//
// Each item is a short fixed run of records:
//   record 1  the allocated flag (unformatted: 4-byte logical, -1 true, 0 false;
//             a reader takes its lowest bit)
//   record 2  (only when allocated) the bounds:
//               vector  lower bound, stored upper bound, last index written
//                       (three 8-byte integers)
//               matrix  the same three for the rows, then for the columns
//               text    stored length, trimmed length (two 8-byte integers)
//   record 3  (only when something is carried) the elements from the lower
//             bound to the last index (a matrix block column by column, 8 bytes
//             each), or the text up to its last non-blank character.
// With `unformatted` false the same values travel as free-format text lines
// (one line per record, the flag as T or F; a reader takes values across
// lines), except that the text of record 3 fills its line exactly.
//
// All routines thread one status through a run of calls: a non-zero status on
// entry makes a call do nothing (a reader only releases its output first), so
// a caller writes or reads a whole entry and tests the status once.  After a
// failure the status holds the unit's I/O status (negative at end of file),
// IOERR_NO_MEMORY after a refused allocation, IOERR_CORRUPT_RECORD after a
// record that does not match the bounds it was read with (or, in free format,
// a value that cannot be read), or 1 after a failed shape check.
//
// The readers check every bound and count against the records themselves
// before anything is allocated: a damaged or stale file is refused with the
// warning "array record on unit <u> is damaged: <what>" and status
// IOERR_CORRUPT_RECORD, and never leads to a huge or inverted allocation.  The
// warning does not terminate the handler, so a caller can rebuild what the file
// should have held.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Writers (no error handler)
//
// `last` (default the upper bound, capped at it) is the last index written;
// with `shrink` (default true) the stored upper bound is cut to it as well,
// only an explicit false keeps the full upper bound.

void WRITE_INTEGER_VECTOR(i8& status, i4 unit, bool unformatted, const fvector<i8>& vector,
                          std::optional<i8> last = std::nullopt, std::optional<bool> shrink = std::nullopt);
void WRITE_REAL_WP_VECTOR(i8& status, i4 unit, bool unformatted, const fvector<wp>& vector,
                          std::optional<i8> last = std::nullopt, std::optional<bool> shrink = std::nullopt);
void WRITE_INTEGER_2D_ARRAY(i8& status, i4 unit, bool unformatted, const fmatrix<i8>& matrix,
                            std::optional<i8> last_row = std::nullopt, std::optional<i8> last_col = std::nullopt,
                            std::optional<bool> shrink = std::nullopt);

// The text is `fixed_text` when given, else `dynamic_text` (nullopt stands for
// an absent or unallocated text, and both write the flag false).  With shrink
// (default true) the stored length is the trimmed length.
void WRITE_CHARACTER_SCALAR(i8& status, i4 unit, bool unformatted,
                            std::optional<std::string_view> fixed_text = std::nullopt,
                            std::optional<std::string_view> dynamic_text = std::nullopt,
                            std::optional<bool> shrink = std::nullopt);

// ---------------------------------------------------------------------------
// Readers
//
// The output is released first.  An item whose flag is false gives an
// unallocated output and status 0.  `last_read` receives the last index read
// (0 when no bounds were read).  With `expected_upper` the vector read must run
// from 1 (or be empty) up to it, else status 1 (no message).

void READ_INTEGER_VECTOR(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, fvector<i8>& vector,
                         i8* last_read = nullptr, std::optional<i8> expected_upper = std::nullopt);
void READ_REAL_WP_VECTOR(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, fvector<wp>& vector,
                         i8* last_read = nullptr, std::optional<i8> expected_upper = std::nullopt);
void READ_INTEGER_2D_ARRAY(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, fmatrix<i8>& matrix,
                           i8* last_row_read = nullptr, i8* last_col_read = nullptr,
                           std::optional<i8> expected_rows = std::nullopt,
                           std::optional<i8> expected_cols = std::nullopt);

// A given `fixed_text` (its size is its declared length) receives the text cut
// or padded with blanks, and keeps its value when the flag is false.
// Otherwise `dynamic_text` receives the text at its stored length (blank
// padded), or nullopt when the flag is false.  With neither, nothing is read.
void READ_CHARACTER_SCALAR(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted,
                           std::string* fixed_text = nullptr, std::optional<std::string>* dynamic_text = nullptr);

// ---------------------------------------------------------------------------
// The file name with its extension replaced: the name is cut before its first
// "." (its last with from_last_dot true) or, with append true, kept whole
// (trimmed); the extension (left-adjusted, trimmed, a "." put before it when it
// has none) follows.
void SET_FILE_EXTENSION(std::string& result, std::string_view file_name, std::string_view extension,
                        std::optional<bool> append = std::nullopt, std::optional<bool> from_last_dot = std::nullopt);

}  // namespace miv
