// The record reader: one data record of a text data file into its real
// values.  Lines come from the line reader, are prepared for splitting,
// and each field is converted by the code of its data field (FLLCODE, see
// data/identifiers/factor_labels.hpp): variates (and factors of inferred kind) as
// numbers, label factors as level numbers (new levels added as they appear),
// pedigree identifiers as pedigree rows, dates and times as day or second
// counts.  Fields are blank-separated (free format) or at fixed columns.
//
// Each label table keeps a sorted index of its levels 1 ... s (s = 17 *
// floor(count / 17)) in level_index; the newest levels form an unsorted tail
// that is searched first, and every 17 new levels are merged into the index.
// Holds RDDATA, FIND_INTEGER_LEVEL, FIND_LABEL_LEVEL, MERGE_INTEGER_LEVEL_INDEX,
//   MERGE_LABEL_LEVEL_INDEX.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/line_reader.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

// Filter results set by the reader.
inline constexpr i8 RDDATA_FILTER_REACHED = -90999;
inline constexpr i8 RDDATA_FILTER_HOLDS = -90909;

struct RDDATA_ARGS {
  GTLINE_DATA& gd;                      // the line reader of the data file
  i4& unit;                             // the data file
  std::span<wp> values;                 // out: field k in values[k - 1]
  i8 n;                                 // fields read per record
  i8& field_counter;                    // out: the field being read
  bool& csv;                            // comma-separated file
  bool& dsv;                            // semicolon-separated file
  bool hash_is_ordinary;                // "#" is an ordinary character (!SPECIALCHAR)
  i8 pedigree_count;                    // identifiers of the pedigree
  i8 pedigree_mode;                     // identifier mode of the pedigree table (AIPACK key mode)
  bool upper_case;                      // identifiers upper-cased before the look-up
  fvector<i8>& pedigree_codes;          // the packed identifier codes, one per pedigree row
  fvector<i8>& pedigree_lookup;         // the sorted look-up order of the identifiers
  i8& not_found;                        // identifiers not found (AIPACK's count)
  i8& date_errors;                      // dates that could not be read, over all records
  i8& continuation_lines;               // out: further lines this record took beyond its format's own
  const fmatrix<i8>* columns;           // 2 x n fixed-format column layout; absent: free format
  i8 filter_field;                      // label filter: the field,
  i8& filter_result;                    //   the result (set to -90999 / -90909),
  i8 filter_mode;                       //   0: the field must equal the text, else differ,
  i8 filter_length;                     //   the text length h (0: no filter),
  std::string_view filter_text;         //   the 24-character text
  std::vector<RAGGED_COLUMN>& level_index;   // per label table t, element t - 1
  i8 record_number;                     // 1 for the first record
  std::vector<RAGGED_COLUMN>& level_values;  // per label table t, element t - 1 (integer factors)
  i8& NFCTRLL;
  variable_text_vector& FCTRLL;
  fmatrix<i8>& FLLKEY;
  i8 stored_columns;                    // data columns stored per record
  std::span<const i8> skip_counts;      // fields to pass over before each field (negative: next line)
  i8& short_records;                    // comma-separated records that ended early
  const fvector<i2>& FLLCODE;
  i8 label_length;                      // labels are cut to this many characters
  std::string_view file_name;           // for the line reader
  i8& error_locator;                    // out: 0, or -(500 * field + column) on a field error
  bool* extra_fields = nullptr;         // out (when given): a free-format record's line holds fields
                                        // beyond the n read, which are passed over
};

// Reads one record.  Returns early at the end of the input (the field counter
// tells how far it got), on termination, or on a field error (error_locator).
void RDDATA(ERROR_HANDLER& eh, RDDATA_ARGS& a);

// The level of an integer value, or a label, among the s sorted levels; 0 when absent.
i8 FIND_INTEGER_LEVEL(i8 value, i8 s, const RAGGED_COLUMN& level_index, const RAGGED_COLUMN& level_values);
i8 FIND_LABEL_LEVEL(std::string_view text, i8 s, const RAGGED_COLUMN& level_index, const variable_text_vector& labels,
                    i8 offset);

// Extend a sorted index of s entries by the k levels s+1 ... s+k (equal keys:
// the older level first).
void MERGE_INTEGER_LEVEL_INDEX(ERROR_HANDLER& eh, i8 k, i8 s, RAGGED_COLUMN& level_index,
                               const RAGGED_COLUMN& level_values);
void MERGE_LABEL_LEVEL_INDEX(ERROR_HANDLER& eh, i8 k, i8 s, RAGGED_COLUMN& level_index,
                             const variable_text_vector& labels, i8 offset);

}  // namespace miv
