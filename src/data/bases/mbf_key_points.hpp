// The key points of the records of a basis-function term (mbf, mdz): each
// record's key value matched against the sorted keys of the term's covariate
// file.
// Holds MBF_SBF_ZED.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {

struct MBF_SBF_ZED_ARGS {
  bool print = false;          // list the unmatched values above the first key too
  i8 c = 0;                    // key column
  i8 n = 0;                    // records
  i8 record_length = 0;        // values per record
  DATA_STORE* store = nullptr;
  std::span<const wp> keys;    // p(1) < ... < p(e)
  bool nearest = false;        // an unmatched value takes its nearest key
};

// For visit i (record n + 1 - i), point_index(i) is the number of the key the
// record's value matches within 1e-7, 0 when it matches none (or its nearest
// key with `nearest`) and 0 for a missing value.  `unmatched` counts the
// present values without a match, `missing` the missing ones.  A value below the
// first key is listed on the main listing whatever `print`; the others only
// with it; no more than 49 are listed.  A failed record read ends the routine
// (terminating).
void MBF_SBF_ZED(ERROR_HANDLER& eh, const MBF_SBF_ZED_ARGS& a, std::span<i8> point_index, i8& unmatched,
                 i8& missing);

}  // namespace miv
