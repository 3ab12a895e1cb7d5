// Readers of relationship-matrix files: a G or GRM file to be inverted (any
// form), a G-inverse file in dense or in sparse form, and the four readers
// below them that fill the arrays from an open unit or a named file.
//
// Values: the packed lower triangle by rows (element (i, j), j <= i, at
// i(i-1)/2 + j) for dense and .rgrm files, the n diagonal elements for a
// diagonal file, one value per entry for sparse triplets.  Arrays are 1-based
// and grow only (to the size needed and at least twice their length), so
// they may be longer than the count used.  The readers check nothing of the
// matrix itself; every read failure other than the end of the file is the
// terminating error "unable to read from the file <name>, attempting to read
// line <k>" (code ehc_io_error), the arrays keeping what was read.
// Holds L_GETGIV_READ_GRM, L_GETGIV_READ_DENSE_GIV, L_GETGIV_READ_SPARSE_GIV,
//   READ_SPARSE_MATRIX_FROM_UNITNO, READ_DENSE_MATRIX_FROM_UNITNO,
//   READ_DIAGONAL_MATRIX_FROM_UNITNO, READ_MATRIX_FROM_RGRM_UNITNO.
#pragma once

#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// A matrix as read.
struct GIV_MATRIX_READ {
  fvector<wp> values;
  fvector<i8> rows;      // sparse: row of each entry
  fvector<i8> cols;      // sparse: column of each entry
  i8 nnz = 0;            // sparse: entries stored
  i8 n = 0;              // order (sparse: the largest row index)
  bool diagonal = false; // the values are a diagonal (L_GETGIV_READ_GRM only)
  wp log_det = 0.0;      // the caller's default, or the file's value
};

// A G or GRM file: sparse, dense, diagonal (first data line of one number)
// or .rgrm.  `form_code` receives the form of a missing G inverse whose G
// file is read instead (L_OPEN_GRM_FILE).
void L_GETGIV_READ_GRM(ERROR_HANDLER& eh, wp ldet_default, i8& file_kind, i8& groups, i8& form_code, i8 skip,
                       std::string_view name, GIV_MATRIX_READ& m);

// A G inverse in dense form (dense text, whole triangle, binary).  Nothing is
// read when the file cannot be opened but its matching G file can
// (`alternative` true) or when it is a plain text file whose kind is 0.
void L_GETGIV_READ_DENSE_GIV(ERROR_HANDLER& eh, wp ldet_default, i8& file_kind, i8& groups, bool& alternative,
                             i8 skip, std::string_view name, GIV_MATRIX_READ& m);

// A G inverse in sparse text form.  A file that turns out dense (kind -1) or
// binary is left unread with its kind; `alternative` as above.
void L_GETGIV_READ_SPARSE_GIV(ERROR_HANDLER& eh, wp ldet_default, i8& file_kind, i8& groups, bool& alternative,
                              i8 skip, std::string_view name, GIV_MATRIX_READ& m);

// Triplets (row, column, value), one entry starting on each line, to the end
// of the file; off-diagonal zeros are dropped.  With a first value, entry 1
// is (1, 1, first).  With refuse_repeats (a relationship matrix, which is
// taken entry by entry, the later of two the same), an entry given twice
// with different values is an error naming the two data lines.
void READ_SPARSE_MATRIX_FROM_UNITNO(ERROR_HANDLER& eh, i4 unit, i8& nnz, fvector<i8>& rows, fvector<i8>& cols,
                                    fvector<wp>& values, i8& n, const bool* have_first, const wp* first,
                                    std::string_view name, bool refuse_repeats = false);

// Rows of the packed triangle: dense text (negative kind), binary records
// (kinds 3 to 5) or, for any other kind k, the k(k+1)/2 values of the whole
// triangle of order k.  An incomplete last row does not count.
void READ_DENSE_MATRIX_FROM_UNITNO(ERROR_HANDLER& eh, i4 unit, i8 file_kind, i8& n, fvector<wp>& values,
                                   const bool* have_first, const wp* first, std::string_view name);

// One diagonal element per line (its first number).
void READ_DIAGONAL_MATRIX_FROM_UNITNO(ERROR_HANDLER& eh, i4 unit, i8 file_kind, i8& n, fvector<wp>& values,
                                      const bool* have_first, const wp* first, std::string_view name);

// A direct-access .rgrm file: single-precision words, 0 to 3 header words
// (order, groups, log-determinant) then the packed triangle; the order comes
// from the file size.
void READ_MATRIX_FROM_RGRM_UNITNO(ERROR_HANDLER& eh, std::string_view name, i8& n, fvector<wp>& values,
                                  wp& log_det, i8& groups);

}  // namespace miv
