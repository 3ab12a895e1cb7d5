// Marker and regressor files named in a job: the markers of one file read
// into the marker data.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "run/data_variable_table.hpp"
#include "json/json_core.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// What the reader of a marker file takes besides the marker data.
struct GETMARKERS_ARGS {
  bool echo = false;                    // progress lines to the listings
  JSON_CORE* json = nullptr;
  JPTR entry = nullptr;                 // the "marker_file" (or "grm_file") entry
  // The factor tables and label tables of the job's data; genotype
  // identifiers are matched against them and new labels added.
  DATA_VARIABLE_TABLE* tables = nullptr;
  i8 NVAR = 0;                          // factors in the tables
  std::string_view file_text;           // handed on to the line reader
  std::string_view file_root;           // root of the job's output files
  i8 pedigree_ids = 0;                  // individuals of the job's pedigree, 0 without one
};

// Reads the marker or regressor file that the entry names, with its options,
// into `markers`.
// This build records "GETMARKERS is not available in this build" (code
// ehc_not_implemented, terminating) and reads nothing.
void GETMARKERS(ERROR_HANDLER& eh, const GETMARKERS_ARGS& a, MARKER_DATA& markers);

}  // namespace miv
