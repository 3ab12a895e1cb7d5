// The design matrix handed to the job's output: as the output table
// TABLE_DESIGN_MTX (one row per stored entry) or, for statement-style jobs,
// as the dense text file "<root>.des".  Both read the matrix in its row-wise
// sparse form: R rows, E entries, values[k] and columns[k] of entry k + 1,
// row i holding entries starts[i - 1] + 1 ... starts[i] (starts[R] taken as E),
// in increasing column order with column 1 (the response) first.
// Holds STORE_DESIGN_MTX_TABLE, DESIGN_FILE_FIELD, WRITEDESIGNMAT.
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// Registers TABLE_DESIGN_MTX with the columns VALUES (real), ROWID and COLID
// (integers): one table row per stored entry, the response included, in row
// order.  Stops at once when a table row cannot be started.
void STORE_DESIGN_MTX_TABLE(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8 R, i8 E, std::span<const wp> values,
                            std::span<const i8> columns, std::span<const i8> starts);

// One value as the .des file writes it into its 16-character field: F13.7
// for magnitudes strictly between 0.0010000000474974513 and 10, G14.5
// otherwise (0 included), the trailing zeros of a number without exponent
// blanked, and the field padded to 16 characters.
std::string DESIGN_FILE_FIELD(wp value);

// Writes "<root>.des": one line per design row, a blank and then the values
// of columns 2 ... C in 16-character fields (0 for a column the row does not
// store), each line cut at its last non-blank.  Notice "design matrix written
// to <name>" at the end; Error "unable to open file <name>" when the file
// cannot be opened.
void WRITEDESIGNMAT(ERROR_HANDLER& eh, i8 R, i8 C, i8 E, std::span<const wp> values, std::span<const i8> columns,
                    std::span<const i8> starts, std::string_view file_root);

}  // namespace miv
