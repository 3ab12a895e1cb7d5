#include "job/analysis_header.hpp"

namespace miv {

void WRITE_RELATIONSHIP_MATRIX_LIST() {}

void WRITE_ANALYSIS_HEADER() {}

void DEFAULT_MAXIMUM_ITERATIONS(i8& /*maxiterations*/) {}

}  // namespace miv
