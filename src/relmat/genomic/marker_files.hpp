// Marker and regressor files named in a job: the markers of one file read
// into the marker data.
// Holds GETMARKERS.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "run/data_variable_table.hpp"
#include "json/json_core.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// Genotype records read when the entry gives no "ids".
inline constexpr i8 MARKER_DEFAULT_IDS = 1000;
// Genotype records allowed by "ids" 0 when the job's pedigree is smaller.
inline constexpr i8 MARKER_LEAST_IDS = 10000;
// Labels of declared alphanumeric factors this long or longer make the
// genotype identifiers alphanumeric.
inline constexpr i8 MARKER_ALPHANUMERIC_LABEL_LENGTH = 25;

// What the reader of a marker file takes besides the marker data.
struct GETMARKERS_ARGS {
  bool echo = false;                    // progress lines to the listings
  JSON_CORE* json = nullptr;
  JPTR entry = nullptr;                 // the "marker_file" (or "grm_file") entry
  // The factor tables and label tables of the job's data; genotype
  // identifiers become class names of the "gidname" factor.  The longest
  // declared label (MAXLABLEN) chooses alphanumeric identifiers.
  DATA_VARIABLE_TABLE* tables = nullptr;
  i8 NVAR = 0;                          // factors in the tables
  std::string_view file_text;           // handed on to the line reader
  std::string_view file_root;           // root of the job's output files
  i8 pedigree_ids = 0;                  // individuals of the job's pedigree, 0 without one
  // Leading fields skipped before the identifier of each record; set to 0.
  i8* leading_fields = nullptr;
};

// Reads the marker or regressor file that the entry names, with its options,
// into `markers`: the label line (alphanumeric labels or marker numbers), up
// to "ids" genotype records packed by the storage mode, the identifiers as
// class names of the "gidname" factor when it is a declared alphanumeric
// factor, then the column statistics, centring and Fast Bayes weights.  Its
// notes name the records and markers read.  When a further record follows
// record "ids" a Warning says that only the first "ids" were read.  An
// unreadable file is the error "failed to open GRR file <name>" (code
// ehc_io, terminating).  On every path the line reader's held text is
// checked, pending JSON errors are reported and the file is closed.
void GETMARKERS(ERROR_HANDLER& eh, const GETMARKERS_ARGS& a, MARKER_DATA& markers);

}  // namespace miv
