// The covariate file of a basis-function (mbf) statement: for each key a row
// of covariate values, read into a known-matrix entry.
// Holds GETMBF, L_CHKMBFORD, L_SPSMBF.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/statement_model.hpp"

namespace miv {

// Reads the file that the statement `text` names for the factor `name`
// whose INTER column is `inter` (elements 1 and 4 read and changed).
//
// The statement's qualifiers are read and blanked in this order: !SK (lines
// skipped at the top of a text file), !KEY (field of the key), !NOK (no key
// field), !FAC (each key maps to one level code), !F (first value field),
// !RF (first value field counted from the key), !SP (the sparse form), then
// !REC with its recode pairs (OLD=NEW;... texts of equal length applied to
// each text line, or old=new;... numbers applied to the values).  The file
// name starts at column 12 and ends before three blanks (quotes dropped);
// ".bin" and ".dbl" name single- and double-precision binary files of
// 4-byte framed records, anything else a text file.  The text becomes the
// name, and for text files each data line in turn.
//
// Dense form: one record per key, the key (or the record's position with no
// key field) and nval values, nval declared by INTER(4) or, when that is 0,
// decided by the first record (INTER(4) then set).  `values` receives the
// table of nrec keys in increasing order and their values, column by column
// (nrec x (nval + 1)), `index` no elements.  Repeated keys are errors, each
// reported.  With !FAC, INTER(1) becomes -35 and nval the largest value.
// Sparse form: see L_SPSMBF; INTER(1) becomes -34.
//
// `failed` becomes 1 (without a message of its own) when the statement or
// file cannot be used: no recode list, no file name, a file that does not
// open, no declared size with !SP, a first record without values, a binary
// file framed otherwise.  Line errors, missing keys and repeated keys are
// errors on the handler.  `brief` 0 writes the note "MBF factor <name>,
// <nrec> of <nval> fields".
void GETMBF(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<wp>& values, fvector<i8>& index, std::string_view name,
            std::span<i8> inter, std::string& text, i8& nval, i8& nrec, i8 brief, i8& failed);

// The records of `table` (nrow records of ncol reals, the key first) ordered
// by key: `order` receives the 0-based numbers of the records kept, by
// increasing key, equal keys in file order.  A record whose key an earlier
// record holds is dropped with the error "duplicated data in MBF file
// dropped, KEY: <key>", one for each such record in file order; nrow becomes
// the number kept.
void L_CHKMBFORD(ERROR_HANDLER& eh, std::span<const wp> table, i8 ncol, i8& nrow, std::vector<i8>& order);

// The sparse covariate file open on `unit` (named `path`), one row per
// logical line read by GTLINE: a key, then pairs of a column and a value
// (at most 2n + 6 values a line).  Keys must increase from row to row,
// columns within a row and stay at most n.  With NR rows, A the length of
// the rows laid end to end (each as a 0 marker and its values) and O = A + 2,
// `values` holds the keys (1 ... NR), O at NR + 1 and the pair values from NR
// + 2 on; `index` holds at O + k the position before row k's first value (k
// = 1 ... NR + 1, the last closing the last row) and at O + i the column of
// the value at position i.  `success` is A, or 0 on failure: no rows, keys
// that do not increase (no message; it stops after 10), a line with an even
// number of values or whose list does not read; columns out of order or
// above n are errors on the handler.
void L_SPSMBF(ERROR_HANDLER& eh, i4 unit, std::string_view path, i8& NR, i8 n, fvector<i8>& index,
              fvector<wp>& values, i8& success);

}  // namespace miv
