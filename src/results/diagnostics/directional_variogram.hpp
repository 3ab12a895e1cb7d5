// The directional sample variogram of values at points with one or two
// coordinates, written as a table and a character plot.
// Directional sample variogram: DIRECTIONAL_VARIOGRAM
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Pairs of points in 13 distance classes (and 4, 6 or 8 direction sectors
// for two coordinates, by the direction option), the semivariance of each
// class as a percentage of the mean square of the values with the pair
// counts, the 35-line plot and the legend of the sectors, on `unit`.
// Coordinate d of point k is X[d - 1 + dim (k - 1)].  Values at the missing
// code (-1e-37) stay out of the pairs and of the mean square.  When all the
// points share their coordinates no pair is counted.  The title names the
// section `number` when it is at least 1, otherwise the label (its first
// label_length characters).  Registers nothing; reports nothing.
void DIRECTIONAL_VARIOGRAM(i8 number, const wp* X, i8 n, i8 dim, const wp* v, i4 unit, bool unused,
                           std::string_view label, i8 direction, i8 label_length);

// The fitting driver's call for the residuals of a one-dimensional spatial
// section (st.section) from its coordinate entry (st.section.coordinates):
// section number s, the entry's coordinates, points and coordinate count,
// residual column 1 from the section's offset, the ".res" file, the section
// label and direction option 0.
void DIRECTIONAL_VARIOGRAM(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
