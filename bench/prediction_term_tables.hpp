// The model tables a prediction design reads, owned together and pointed
// to by the design's model, for the benchmarks of the predictions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "results/prediction/prediction_terms.hpp"
#include "store/design_mtx_type.hpp"

namespace miv_bench {

using namespace miv;

struct PredictionTermTables {
  fixed_text_vector FACTOR{20};
  fvector<i8> NLEV, FLEVEL, NEWORD, SUBMDS, TYFACT;
  fmatrix<i8> INTER;
  fvector<wp> FACONST;
  std::vector<wp> means;
  PREDICTION_TERM_MODEL model;

  // Entries named `names` with their level and field counts, INTER rows 1
  // to 3 by entry, one model term per entry in order (random where
  // `random` is 1), covariate means 0 of fields 0 ... nfield.
  PredictionTermTables(std::vector<std::string> names, std::vector<i8> levels, std::vector<i8> fields,
                       const std::vector<i8>& kind, const std::vector<i8>& link, const std::vector<i8>& p1,
                       std::vector<i8> random, i8 nfield) {
    const i8 n = static_cast<i8>(names.size());
    FACTOR.adopt(std::move(names), 20);
    NLEV = fvector<i8>(std::move(levels));
    FLEVEL = fvector<i8>(std::move(fields));
    FACONST = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(n), 0.0));
    INTER = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(4 * n), 0), 4, n);
    std::vector<i8> order;
    for (i8 e = 1; e <= n; ++e) {
      INTER(1, e) = kind[static_cast<std::size_t>(e - 1)];
      INTER(2, e) = link[static_cast<std::size_t>(e - 1)];
      INTER(3, e) = p1[static_cast<std::size_t>(e - 1)];
      order.push_back(e);
    }
    NEWORD = fvector<i8>(std::move(order));
    SUBMDS = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(n), 0));
    TYFACT = fvector<i8>(std::move(random));
    means.assign(static_cast<std::size_t>(nfield + 1), 0.0);
    model.FACTOR = &FACTOR;
    model.NLEV = &NLEV;
    model.FLEVEL = &FLEVEL;
    model.INTER = &INTER;
    model.FACONST = &FACONST;
    model.NFACT = n;
    model.NEWORD = &NEWORD;
    model.SUBMDS = &SUBMDS;
    model.TYFACT = &TYFACT;
    model.NFACTP = n;
    model.NFIELD = nfield;
    model.means = means;
    model.mu_name = "mu";
  }
  PredictionTermTables(const PredictionTermTables&) = delete;
  PredictionTermTables& operator=(const PredictionTermTables&) = delete;
};

// The design rows of the records: row i from entry nrow[i] + 1 (a leading
// (1, y) entry, then the row's equations with their values), with the
// closing zero entry the design matrix keeps after them.
inline void set_design_rows(DESIGN_MTX& records, std::vector<i8> nrow, std::vector<i8> key, std::vector<wp> val) {
  records.entry_count = static_cast<i8>(key.size());
  key.push_back(0);
  val.push_back(0.0);
  records.NROW = fvector<i8>(std::move(nrow));
  records.KEYD = fvector<i8>(std::move(key));
  records.LYXZ = fvector<wp>(std::move(val));
}

}  // namespace miv_bench
