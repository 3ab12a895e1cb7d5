// The statistics that finish the marker store once its records are read:
// marker means and 2p(1-p), missing values replaced by the marker's mean, the
// histogram of means, the range check, the centring point, the sums that
// scale the genomic relationship matrix, and the Fast Bayes weights (from an
// earlier fit's .mef file for method 4 and more).
// Holds L_MARKER_COLUMN_STATS, L_MARKER_SCALING.
#pragma once

#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "relmat/genomic/marker_records.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// Classes of the histogram of marker means.
inline constexpr i8 MARKER_MEAN_CLASSES = 201;

// Per-marker means into `histogram` (MARKER_MEAN_CLASSES counts), md.centres,
// md.het, md.sum_het (sum of 2p(1-p)) and md.sum_het2 (sum of its squares);
// missing values replaced by the marker's mean; rs.low_mean and rs.high_mean
// set.  A centre of 0 is first replaced by the middle of rs.range.
void L_MARKER_COLUMN_STATS(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md,
                           std::vector<i8>& histogram);

// The column statistics, then the histogram on the .res listing, the range
// check ("error processing <name>", terminating), the centring point, the
// prior degrees of freedom, the base weight and the per-marker weights, and
// for method 4 and more the effects and weights of "<file_root>.mef".
void L_MARKER_SCALING(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md, std::string_view file_root);

}  // namespace miv
