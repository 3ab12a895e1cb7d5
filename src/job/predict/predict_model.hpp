// What the set-up of the predict statements reads of the model: the factor
// table, the model terms, the data summary and the point tables of spline
// and covariate terms.  All read only.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

struct COMMUNICATION;

struct PREDICT_MODEL {
  const COMMUNICATION& ct;              // names of JSON term nodes
  // The factor table, entries 1 ... NFACT.
  i8 NFACT = 0;
  std::span<const std::string> FACTOR;  // names, entry e at [e - 1]
  const fvector<i8>& NLEV;              // levels (equations)
  const fvector<i8>& FLEVEL;            // data fields read: 0 none, 1, or D >= 2
  const fmatrix<i8>& INTER;             // 4 x NFACT: kind, component or parameter, data field or link, parameter
  // The model terms, 1 ... NFACTP.
  i8 NFACTP = 0;
  const fvector<i8>& NEWORD;            // factor-table entry of each term
  const fvector<i8>& SUBMDS;            // section of each term
  const fvector<i8>& TYFACT;            // 0 for a fixed term
  i8 section = 0;                       // the section being fitted
  i8 link = 0;                          // the model's link code
  // Column d + 1 for data field d: rows 1 to 3 (row 2 the value at which a
  // covariate is predicted), 5 the smallest and 6 the largest value.
  const fmatrix<wp>* summary = nullptr;
  // Spline-like terms: row 1 of column INTER(2, S) names a point record
  // (0 none); record r is spline_points[r - 1].
  const fmatrix<i8>* spline_records = nullptr;
  std::span<const std::vector<wp>> spline_points;
  // The stored points, position k at [k - 1]: a covariate's points from
  // INTER(2), a marker term's map positions after INTER(2).
  std::span<const wp> stored_points;

  i8 kind(i8 e) const { return INTER(1, e); }
  const std::string& name(i8 e) const { return FACTOR[static_cast<std::size_t>(e - 1)]; }
};

}  // namespace miv
