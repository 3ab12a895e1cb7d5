// The state that the data-file reading loop works on, every setting at a
// plain default (no tables, no transformations, no filter, records kept),
// shared by the tests of the loop and of the data-file reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/reading/reading_loop.hpp"

namespace miv::testing_loop {

struct LOOP_STATE {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED doc;
  i8 stored = 0, retained = 0, read = 0, grid = -1;
  std::vector<std::string> names;
  std::vector<i8> kinds;
  fvector<i8> declared;
  fmatrix<i8> FLLKEY = fmatrix<i8>(std::vector<i8>(10, 0), 5, 2);
  variable_text_vector FCTRLL;
  fvector<i8> grid_keys;
  std::vector<RAGGED_COLUMN> level_values;
  fvector<i8> ped_codes, ped_lookup;
  i8 NFCTRLL = 0;
  TRANSFORMATION_LIST tl;
  fvector<i2> FLLCODE;
  fvector<i8> zeros, missing;
  fmatrix<wp> stats;
  std::vector<i8> traits = {1};
  i8 all_missing = 0;
  wp checked = 0;
  i8 select = 0;
  bool not_found = false, csv = false;
  RANDOM_STATE random;
  i4 unit = -1;
  DATA_STORE store;
  USER_DATASET_STORE datasets;
  FACTOR_ADJUSTMENTS adjustments;
  GTLINE_DATA gd;

  explicit LOOP_STATE(i8 n)
      : names(static_cast<std::size_t>(n), "v"),
        kinds(static_cast<std::size_t>(n), 0),
        declared(std::vector<i8>(static_cast<std::size_t>(n), 0)),
        FLLCODE(std::vector<i2>(static_cast<std::size_t>(n), 0)) {}
  LOOP_STATE(const LOOP_STATE&) = delete;
  LOOP_STATE& operator=(const LOOP_STATE&) = delete;

  // The loop's arguments over this state for n fields.
  READING_LOOP_ARGS args(i8 n, std::string_view path, i8 binary_kind, bool from_file) {
    return {.json = json, .description = doc.get(), .records_stored = stored, .records_retained = retained,
            .records_read = read, .grid_records = grid, .NFLD = n, .fields = n, .field_names = names,
            .field_kind = kinds, .declared_levels = declared, .FLLKEY = FLLKEY, .FCTRLL = FCTRLL, .skip_counts = {},
            .grid_keys = grid_keys, .level_values = level_values, .listing_unit = 0, .LREAD = n, .upper_case = false,
            .pedigree_mode = 1, .pedigree_codes = ped_codes, .listing_first = 1, .listing_last = n,
            .NFCTRLL = NFCTRLL, .transformations = tl, .FLLCODE = FLLCODE, .binary_kind = binary_kind,
            .zero_counts = zeros, .missing_counts = missing, .response_column = 1, .filter_text = "",
            .statistics = stats, .pedigree_count = 0, .pedigree_lookup = ped_lookup, .missing_action = 1,
            .checked_column = 0, .traits = 1, .trait_columns = traits, .code_numeric_factors = false,
            .columns = nullptr, .all_traits_missing = all_missing, .checked_value = checked, .filter_column = 0,
            .filter_text_length = 0, .select_value = select, .exclude_value = 0, .pedigree_not_found = not_found,
            .alphanumeric_fields = 0, .csv = csv, .record_limit = 0, .copy_mode = 0, .copy_unit = 0,
            .label_length = 8, .file_name = path, .random = random, .grid_fields = {},
            .hash_is_ordinary = false, .from_file = from_file, .unit = unit, .store = store, .datasets = &datasets,
            .adjustments = adjustments, .stop_on_missing = false, .gd = gd};
  }
};

}  // namespace miv::testing_loop
