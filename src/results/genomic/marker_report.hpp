// The standard errors of the marker effects of a genomic model and the
// marker report (summary on unit 7, the "mef" file, the larger effects on
// unit 11).
// Marker standard errors and the marker report: GBLUPREPORT, GBLUPPEV, GBLUP_EFFECTS_TABLE
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "results/genomic/marker_effects.hpp"
#include "results/solutions/stored_inverse.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// What the standard errors of the marker effects read.
struct GBLUPPEV_ARGS {
  std::span<const wp> giv;        // the inverse genomic matrix A, packed by rows
  std::span<wp> se;               // out: one per marker
  MARKER_DATA& markers;           // pev becomes 0 when no structure is built on the marker set
  const STORED_INVERSE& inverse;  // the inverse coefficient matrix, dense and sparse parts
  const GBLUP_MODEL& model;
  i8 marker_set = 0;
};

// What the marker report reads.
struct GBLUPREPORT_ARGS {
  std::span<const wp> se;         // standard errors of the marker effects
  const MARKER_DATA& markers;
  wp genomic_variance = 0.0;      // printed as S^2 in the weight-model summary
  std::string_view file_root;
  std::string_view open_position;
  i8 kind = 0;                    // the solutions-file kind
};

// y(1 .. r) := rows 1 ... r of P x, P symmetric of order n packed by rows;
// y(r + 1 ...) is not touched.
void PACKED_SYMMETRIC_PRODUCT(std::span<wp> y, std::span<const wp> x, std::span<const wp> P, i8 n, i8 r);

// Standard errors of the marker effects: with C the scale times the marker
// term's block of the inverse coefficient matrix and M = A C A, marker i with
// weight d and centred values x gets d sqrt(|I| v + x'Mx), I = 1/d - x'Ax (q
// = 0 for d = 0), negative when I <= 0; v is the genomic variance.  pev below
// 1 gives zeros; no structure on the marker set (or no marker term) gives
// zeros and sets pev to 0.
void GBLUPPEV(ERROR_HANDLER& eh, const GBLUPPEV_ARGS& a);

// The marker report (nothing for a negative method): the weight-model
// summary of a method above 2 on unit 7, then, unless every effect is 0, one
// line per marker on the "mef" file and the markers with large effects or
// weights, with a bar of stars, on the .res file.
void GBLUPREPORT(ERROR_HANDLER& eh, const GBLUPREPORT_ARGS& a);

// The marker effects for the host, whether or not listings are written: the
// table "TABLE_MARKER_EFFECTS" with one row per marker, its name (as the
// report names it), effect, standard error and weight in G.
void GBLUP_EFFECTS_TABLE(ERROR_HANDLER& eh, std::span<const wp> se, const MARKER_DATA& md, OUTPUT_TABLE& table);

}  // namespace miv
