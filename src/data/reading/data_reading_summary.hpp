// The outcome of reading a data source: records kept, unusual records, the
// column filter, records with a missing response, and whether enough records
// remain for an analysis.  Messages only; no data change.
// Holds L_DATA_READING_SUMMARY.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct DATA_READING_SUMMARY_ARGS {
  i8 records_stored;            // rows written to the record store
  i8 records_read;              // records taken into processing
  i8 lines_read_now;            // the line reader's lines_read now
  i8 lines_read_at_start;       //   and when reading began
  i8 multi_line_records;        // records read from more than one line
  i8 max_line_length;           // 4096
  i8 short_records;             // records with fewer fields than read per record
  i8 binary_kind;               // 0 text, otherwise binary
  i8 transformations;           // number of transformations
  i8 alphanumeric_fields;       // number of alphanumeric fields
  i8 missing_responses;         // records whose response is missing
  i8 all_traits_missing;        // records dropped because all traits are missing
  i8 filter_text_length;        // 0 when the select and exclude values are numbers
  i8 missing_action;            // 0, -1, -2 or other
  std::span<const std::string> field_names;  // field k at [k - 1]
  const fmatrix<i8>& FLLKEY;
  const fvector<i2>& FLLCODE;
  std::string_view filter_text;  // 24 characters
  i8 power_missing;             // missing values made by power transformations
  bool csv;                     // comma-separated file
  i8 filter_column;             // 0: no filter
  i8 exclude_value;             // 0: none
  bool stop_on_missing;         // stop on a missing response
  i8 records_retained;
  i8 select_value;
};

// The ten checks in order: a Note of the records kept, Warnings on multi-line
// and short records, Notices on binary transformations and the filter, the
// handling of missing responses (an Error that ends the checks with the stop
// setting), all-missing records, power-transformation missing values, and
// the Errors when fewer than two records were retained.
void L_DATA_READING_SUMMARY(ERROR_HANDLER& eh, const DATA_READING_SUMMARY_ARGS& a);

}  // namespace miv
