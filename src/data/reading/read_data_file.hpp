// Reading the job's data into the record store: the data_file part of the
// job (file, kind, header lines, selection, recoding, listing, binary copy,
// format, scratch storage), the column skips of the data description, the
// opening and positioning of the file, and the reading loop.
// Holds READ_DATA_FILE, L_EXTRACT_COLUMN_SKIP_INFORMATION.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "data/reading/reading_loop.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The names of the binary copy of the records.
inline constexpr std::string_view DATA_COPY_SINGLE = "mivdata.bin";
inline constexpr std::string_view DATA_COPY_DOUBLE = "mivdata.dbl";

// What the routine reads of the model state besides the loop's own record.
struct READ_DATA_FILE_ARGS {
  JPTR job = nullptr;      // the job's root
  JPTR dataset = nullptr;  // the primary data description (its "variables")
  i8 nvar = 0;             // data variables: the fields a record is read into
  i8 record_length = 0;    // values per stored record
  i8 NFACT = 0;
  const fixed_text_vector* FACTOR = nullptr;
  const fmatrix<i8>* INTER = nullptr;
  bool pedigree = false;   // the job has a pedigree
  i8 label_factors = 0;
  std::string_view file_root;   // names "<root>.mip"
  i8 second_save_request = 0;   // added to save in the level-file rule
  // A cycle of k-fold cross-validation: above 0, a numeric exclude value
  // gives way to this fold, so that the cycle leaves out the records whose
  // filter value is its own number.
  i8 cycle_fold = 0;
  std::optional<std::string> scratch_folder;  // where a scratch record file goes [the system's]
  // Writes (binary kind 0) or reads back (otherwise) the factor-level file;
  // called by the level-file rule when given.
  std::function<void(ERROR_HANDLER&, i8 binary_kind)> level_file;
};

// Every value that READ_DATA_FILE decides for the reading loop (also left
// for the later steps of the job).
struct DATA_FILE_SETTINGS {
  bool from_file = false;
  std::string name;          // the data file
  i8 binary_kind = 0;        // 0 text, 1 single, -1 double precision
  bool csv = false;
  i8 skip = 0, rskip = 0, rrec = 0, recode = 0, print = 0, save = 0;
  i8 filter_field = 0;       // first data field of the filter factor, 0 none
  i8 filter_factor = 0;      // the filter factor, 0 none
  i8 select_value = 0, exclude_value = 0;
  std::string selection_label = std::string(24, ' ');
  i8 label_length = 0;
  std::vector<i8> skips;     // column skip per variable (empty: none)
  fmatrix<i8> format;        // 2 x n field layout; 2 x 1 zeros: free format
  std::string format_text;   // the job's format as given; empty: free format
  std::string copy_name;     // the binary copy, blank when none
  i4 data_unit = -1, listing_unit = 0, copy_unit = -1;
  i8 listing_first = 0, listing_last = 0;
};

// Reads the job's data (see the header comment) into loop.store through the
// reading loop.  `loop` carries the model state passed through to the loop;
// the values decided here (file, kind, skips, selection, copy, listing) are
// set in it and in `settings`.  Failures are recorded; errors terminate.
void READ_DATA_FILE(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, const READ_DATA_FILE_ARGS& a,
                    READING_LOOP_ARGS& loop, DATA_FILE_SETTINGS& settings);

// The per-variable column skips of the data description (its "variables",
// each with "column_number" and "group"), over the first nvar variables.
void L_EXTRACT_COLUMN_SKIP_INFORMATION(ERROR_HANDLER& eh, JSON_CORE& json, JPTR dataset, i8 nvar,
                                       std::vector<i8>& skips);

}  // namespace miv
