// The data-file reading loop: every record of a job's data (a text file, a
// file of unformatted 32-bit or 64-bit records, or the first user dataset)
// into the record store, with the transformations, the column filter, the
// missing-response rules, column statistics, grid completion, binary copies,
// the transformed-data listing and the reading summary.
// Holds L_140_160_170_180_LP.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "data/reading/grid_filler.hpp"
#include "job/statements/line_reader.hpp"
#include "numeric/special_functions/random_numbers.hpp"
#include "data/transformations/transformation_list.hpp"
#include "json/json_core.hpp"
#include "store/data_store_type.hpp"
#include "store/factor_adjustments_type.hpp"
#include "store/ragged_column_type.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {

// Copy modes of the binary copy of the records.
inline constexpr i8 COPY_TEXT_RECORDS_SP = 1;   // text records as read, 32-bit reals
inline constexpr i8 COPY_TEXT_RECORDS_DP = -1;  // text records as read, 64-bit reals
inline constexpr i8 COPY_TRANSFORMED = 3;       // records after the transformations, 64-bit reals
inline constexpr i8 COPY_TRANSFORMED_DP = -2;   // the same

// The loop's arguments, gathered into one record (the order of the roles is
// that of the caller in the data-file handling).
struct READING_LOOP_ARGS {
  JSON_CORE& json;                           // for the supplied numeric levels
  JPTR description;                          //   the data description
  i8& records_stored;                        // out
  i8& records_retained;                      // out
  i8& records_read;                          // out
  i8& grid_records;                          // 0 grid asked for, negative none, positive its size
  i8 NFLD;                                   // columns stored per record
  i8 fields;                                 // for the reading-error reports:
  std::span<const std::string> field_names;  //   field k at [k - 1]
  std::span<const i8> field_kind;            //   -1 for a pedigree identifier
  fvector<i8>& declared_levels;              // per field; also the transformations' counters
  fmatrix<i8>& FLLKEY;
  variable_text_vector& FCTRLL;
  std::span<const i8> skip_counts;
  fvector<i8>& grid_keys;
  std::vector<RAGGED_COLUMN>& level_values;  // per label table t at [t - 1]
  i4 listing_unit;                           // transformed-data listing; 0: none
  i8 LREAD;                                  // fields read from each input record
  bool upper_case;                           // pedigree identifiers upper-cased
  i8 pedigree_mode;                          // identifier mode of the pedigree table
  fvector<i8>& pedigree_codes;               // packed identifier codes
  i8 listing_first, listing_last;            // fields of the listing
  i8& NFCTRLL;
  TRANSFORMATION_LIST& transformations;
  const fvector<i2>& FLLCODE;
  i8 binary_kind;                            // 0 text, positive 32-bit, negative 64-bit records
  fvector<i8>& zero_counts;                  // column statistics
  fvector<i8>& missing_counts;
  i8 response_column;                        // first trait column
  std::string_view filter_text;              // 24 characters
  fmatrix<wp>& statistics;                   // 6 x NFLD
  i8 pedigree_count;
  fvector<i8>& pedigree_lookup;
  i8 missing_action;                         // 0 drop, -1 drop when every trait is missing, other keep
  i8 checked_column;
  i8 traits;
  std::span<const i8> trait_columns;
  bool code_numeric_factors;                 // binary and matrix records go through factor coding
  const fmatrix<i8>* columns;                // fixed-format column layout
  i8& all_traits_missing;
  wp& checked_value;
  i8 filter_column;
  i8 filter_text_length;
  i8& select_value;
  i8 exclude_value;
  bool& pedigree_not_found;
  i8 alphanumeric_fields;
  bool& csv;
  i8 record_limit;                           // positive: stop after this many records read
  i8 copy_mode;
  i4 copy_unit;
  i8 label_length;
  std::string_view file_name;
  RANDOM_STATE& random;
  FILLGRID_FIELDS grid_fields;
  bool hash_is_ordinary;
  bool from_file;                            // false: the first user dataset is the input
  i4& unit;                                  // the data file
  DATA_STORE& store;
  const USER_DATASET_STORE* datasets;
  const FACTOR_ADJUSTMENTS& adjustments;
  bool stop_on_missing;
  GTLINE_DATA& gd;
};

void L_140_160_170_180_LP(ERROR_HANDLER& eh, READING_LOOP_ARGS& a);

}  // namespace miv
