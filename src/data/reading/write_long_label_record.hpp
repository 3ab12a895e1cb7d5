// The transformed-data listing (.mip): one kept record as comma-separated
// text, factor levels shown by their labels and pedigree identifiers by their
// names, so that the file can be read again as a data file.
// Holds APPEND_REAL_ITEM, APPEND_INTEGER_ITEM, WRITE_LONG_LABEL_RECORD.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

inline constexpr std::size_t MIP_LINE_LENGTH = 1000;

// Appends the number and a comma at the 1-based position of the line buffer
// and moves the position on; false ("does not fit") when position + length
// exceeds 1000, the buffer unchanged.  Reals are shown as 32-bit values in
// free format without trailing zeros or a bare point (3 for 3.0, 0.125,
// 1E+10 for 1e10).
bool APPEND_REAL_ITEM(std::string& buffer, i8& position, wp value);
bool APPEND_INTEGER_ITEM(std::string& buffer, i8& position, i8 value);

struct LONG_LABEL_RECORD_ARGS {
  i4 unit;                                   // the listing
  i8 first, last;                            // fields first ... last
  std::span<const wp> record;                // field k at [k - 1]
  i8 identifier_kind;                        // 1: integer identifiers; else packed (UNPACK_IDENTIFIER's mode)
  i8 identifier_count;                       // identifiers in the table
  std::span<const i8> identifier_table;
  const std::vector<RAGGED_COLUMN>& level_values;  // integer labels of table t at [t - 1]
  const variable_text_vector& FCTRLL;
  const fmatrix<i8>& FLLKEY;
  const fvector<i2>& FLLCODE;
};

// Writes one record as one or more lines: "0" for 0, "*" for missing, labels
// of label factors, identifiers of pedigree fields, reals otherwise (also a
// code that names no level of its table or no identifier); a record
// over 1000 characters goes on over further lines with the Notice "Long
// record written to .mip file written over multiple lines" (held once).
void WRITE_LONG_LABEL_RECORD(ERROR_HANDLER& eh, const LONG_LABEL_RECORD_ARGS& a);

}  // namespace miv
