// Reports a data field that could not be read, with the context a user needs
// to find and mend it, and tells the reading loop what to do next.
// Holds REPORT_DATA_READING_ERRORS_AND_WARNINGS.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

// Verdicts for the reading loop.
inline constexpr i8 READING_GO_ON = 0;
inline constexpr i8 READING_DROP_RECORD = 140;
inline constexpr i8 READING_STOP = 180;

struct READING_ERROR_ARGS {
  i4 unit;                               // the data file
  i8 error_locator;                      // -(500 * field + column)
  std::string_view line;                 // the data line
  i8 records_read;                       // R: the failing record is R + 1
  i8 lines_read_now;                     // lines_read of the line reader now
  i8 lines_read_at_start;                //   and when reading started
  i8 fields;                             // fields per record
  std::span<const std::string> field_names;   // field k at [k - 1]
  std::span<const i8> field_kind;        // first row of the field table: -1 for a pedigree identifier
  i8& identifier_errors;                 // unknown pedigree identifiers reported so far
  i8& not_found;                         // the reader's count of identifiers not found (cleared)
  i8 stored_columns;                     // data columns stored per record
  std::span<const wp> values;            // the failing record, field k at [k - 1]
  const std::vector<RAGGED_COLUMN>& level_values;  // per label table t at [t - 1]
  const fmatrix<i8>& FLLKEY;
  const variable_text_vector& FCTRLL;
  std::span<const i8> declared_levels;   // per field, [k - 1]
  i8 binary_kind;                        // 0 for a text file
  const fvector<i2>& FLLCODE;
  i8 record_limit;                       // negative: reporting is off
  bool from_file;                        // reading from a file
};

// The first message "error at field f [...] of record r [line l" (an Error
// that terminates, except for the first nine unknown pedigree identifiers),
// then its continuation lines; the verdict: 0 go on, 140 drop the record,
// 180 stop reading (nothing reported).
i8 REPORT_DATA_READING_ERRORS_AND_WARNINGS(ERROR_HANDLER& eh, READING_ERROR_ARGS& a);

}  // namespace miv
