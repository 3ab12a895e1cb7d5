// A model for the predict-statement readers: a factor table and model terms
// written column by column in the test.
#pragma once

#include <string>
#include <vector>

#include "job/predict/predict_model.hpp"
#include "run/prediction_tables_type.hpp"
#include "job_test_support.hpp"
#include "run/communication_type.hpp"

namespace miv::job_test {

// One factor-table entry.
struct ENTRY {
  std::string name;
  // These four become rows 1 to 4 of INTER in this order; the field is therefore read as INTER(3,
  // entry).
  i8 kind = 0, inter2 = 0, field = 0, inter4 = 0;
  i8 flevel = 1, nlev = 1;
};

// One model term.
struct TERM {
  // Number of the factor-table entry, counted from 1 in the order of the entries list.
  i8 entry = 0;
  i8 tyfact = 0;
  i8 submds = 0;
};

// Owns all the arrays that a PREDICT_MODEL is made from. A test derives from it or fills further
// members, such as summary, and then calls model().
struct PREDICT_MODEL_FIXTURE {
  COMMUNICATION ct = model_settings();
  std::vector<std::string> names;
  fvector<i8> NLEV, FLEVEL, NEWORD, SUBMDS, TYFACT;
  fmatrix<i8> INTER;
  fmatrix<wp> summary;
  fmatrix<i8> spline_records;
  std::vector<std::vector<wp>> spline_points;
  std::vector<wp> stored_points;
  // Handed over by model() as they are at that moment, so set them before the call.
  i8 section = 0, link = 0;

  PREDICT_MODEL_FIXTURE(const std::vector<ENTRY>& entries, const std::vector<TERM>& terms) {
    std::vector<i8> nlev, flevel, inter, neword, submds, tyfact;
    for (const ENTRY& e : entries) {
      names.push_back(e.name);
      nlev.push_back(e.nlev);
      flevel.push_back(e.flevel);
      // Adds one whole column, since the matrix below is filled column by column.
      inter.insert(inter.end(), {e.kind, e.inter2, e.field, e.inter4});
    }
    for (const TERM& t : terms) {
      neword.push_back(t.entry);
      submds.push_back(t.submds);
      tyfact.push_back(t.tyfact);
    }
    NLEV = vec(nlev);
    FLEVEL = vec(flevel);
    NEWORD = vec(neword);
    SUBMDS = vec(submds);
    TYFACT = vec(tyfact);
    INTER = fmatrix<i8>(inter, 4, static_cast<i8>(entries.size()));
  }

  PREDICT_MODEL model() const {
    // The result holds pointers to summary and spline_records of this object, so the fixture has
    // to outlive it. FACTOR, NFACT and the other arrays come from the same two lists and agree in
    // length.
    return PREDICT_MODEL{.ct = ct,
                         .NFACT = static_cast<i8>(names.size()),
                         .FACTOR = names,
                         .NLEV = NLEV,
                         .FLEVEL = FLEVEL,
                         .INTER = INTER,
                         .NFACTP = NEWORD.size(),
                         .NEWORD = NEWORD,
                         .SUBMDS = SUBMDS,
                         .TYFACT = TYFACT,
                         .section = section,
                         .link = link,
                         .summary = &summary,
                         .spline_records = &spline_records,
                         .spline_points = spline_points,
                         .stored_points = stored_points};
  }
};

// Column j of block 0 (rows 1 to 8).
inline std::vector<i8> prdfac_column(const fmatrix<i8>& t, i8 j) {
  std::vector<i8> c;
  // The table counts rows from 1, while the returned vector starts at 0: row 8 is element 7.
  for (i8 r = 1; r <= 8; ++r) c.push_back(t(r, j));
  return c;
}

// PVALS(from) ... PVALS(from + n - 1).
inline std::vector<wp> pvals(const PREDICTION_TABLES& p, i8 from, i8 n) {
  std::vector<wp> v;
  // Nothing is read when n is 0.
  for (i8 k = 0; k < n; ++k) v.push_back(p.PVALS(from + k));
  return v;
}

}  // namespace miv::job_test
