// The data-record file of a fit: every data record with its residuals (and
// the working weights of a generalised linear fit) as one record of a
// sequential unformatted file "<root>.srs" (32-bit reals) or "<root>.drs"
// (64-bit reals), which the data reader takes back as a binary data file.
// The data-record file of a fit (.srs or .drs): DATA_RECORD_WRITER
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "run/communication_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {

struct DATA_RECORD_ARGS {
  i8 records = 0;                   // N
  i8 residuals = 0;                 // t, per record
  std::span<const wp> weights;      // t per record, in record order
  DST_TABLE level_table;            // handed on to DST_READ_ROW
  i8 n_entries = 0;
  DST_TABLE factor_table;
  i8 translation_mode = 0;
  std::span<const wp> residual_values;  // column 1 of the residual matrix
  // The design row of each residual when the residuals are in the order of
  // the residual structures (empty: residual i is row i); the file keeps the
  // order of the records.
  std::span<const i8> value_rows;
  i8 width = 0;                     // v, fields of a stored record
  bool keep_missing = false;        // records with a missing response have residual rows
  std::string_view root;            // file root of the run
  std::array<i8, 4> glm{1, 1, 1, 1};  // distribution and link codes, both pairs
  i8 response_field = 1;
  i8 precision = 1;                 // > 0 single, < 0 double
  i8 weight_switch = 0;             // 1: weight fields when the fit is a GLM
  i8 nhsect = 0;                    // HGLM sections
};

// Writes the file (replacing one of the name) and, with OUTPUT_TO_FILE, the
// line "  " I4 " data, " t " residual and " w " weight field(s) written to "
// and the name with ".srs in single precision binary" or ".drs in double
// precision binary".  The name is the whole root and the extension.  A file
// that cannot be opened is the terminating error "unable to open file " and
// the name.
void DATA_RECORD_WRITER(ERROR_HANDLER& eh, const COMMUNICATION& ct, DATA_STORE& store, const DATA_RECORD_ARGS& a);

}  // namespace miv
