// Holds WRITE_ANALYSIS_HEADER, WRITE_RELATIONSHIP_MATRIX_LIST, SKIP_EMPTY_PARAMETERS,
//   DEFAULT_MAXIMUM_ITERATIONS (declared in job/options/analysis_header.hpp).

#include "job/options/analysis_header.hpp"

#include <cstdlib>
#include <string>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

void WRITE_ANALYSIS_HEADER(const COMMUNICATION& ct, i8 m, i8 NYFAC, const fixed_text_vector& VARNAME,
                           const fvector<i8>& responses) {
  if (!ct.OUTPUT_TO_FILE) return;
  if (m == 1) {
    UNIT_WRITE(UNIT_LISTING, " Univariate analysis of " + VARNAME(NYFAC));
  } else if (m == 2) {
    // The first name comes from NYFAC and only the second from the list, so responses needs at
    // least two entries here. The sign of the second is dropped before it indexes VARNAME.
    UNIT_WRITE(UNIT_LISTING, " Bivariate analysis of " + trim(VARNAME(NYFAC)) + " and " +
                                 trim(VARNAME(std::abs(responses(2)))));
  } else {
    std::string line = " Multivariate analysis of";
    // The size test comes before the read, so a list with no closing zero ends at its last entry.
    for (i8 i = 1; i <= responses.size() && responses(i) > 0; ++i) line += " " + trim(VARNAME(responses(i)));
    UNIT_WRITE(UNIT_LISTING, line);
  }
}

void WRITE_RELATIONSHIP_MATRIX_LIST(const AINV_MTXS& store, const COMMUNICATION& ct, i8 NRMNAMES) {
  if (!ct.OUTPUT_TO_FILE || !store.allocated || NRMNAMES < 2) return;
  // Position 1 is passed over and the printed number is p - 2, so numbering starts at 0: NRMNAMES
  // 4 gives GIV 0, 1 and 2. An entry skipped below leaves a gap and does not renumber those after
  // it.
  for (i8 p = 2; p <= NRMNAMES && p <= static_cast<i8>(store.AINV_IDS.size()); ++p) {
    const i8 id = store.AINV_IDS[static_cast<std::size_t>(p - 1)];
    // Ids count from 1 while M counts from 0; an id outside 1 ... M.size() has no entry to print.
    if (id < 1 || id > static_cast<i8>(store.M.size())) continue;
    const AINV_MTX& e = store.M[static_cast<std::size_t>(id - 1)];
    if (e.nrow <= 0) continue;
    const std::string name = e.name.value_or("");
    const bool dominance = text_eq(name, "Dominance") || text_eq(name, "Cov_AD") || text_eq(name, "H_Dominance");
    // An entry of the three dominance names with no stored values prints 0.
    const wp value = dominance ? (e.AINV.size() > 0 ? e.AINV(1) : 0.0) : e.logdet;
    const std::string label = JUSTIFY_STRING(name, 12);
    UNIT_WRITE_FORMATTED(UNIT_LISTING, "(A,I0,2X,A,2I8,G12.5)",
                         {std::string_view(" GIV"), p - 2, std::string_view(label), e.nrow, e.storage, value});
  }
}

void SKIP_EMPTY_PARAMETERS(i8& b, i8 n, const fvector<wp>& g) {
  const auto empty = [&](i8 i) { return g(i) == MISSING_VALUE || g(i) == 0.0; };
  // b >= n is tested first, so g is not read at or past n. With n = 6 and g(3) = 0, g(4) missing,
  // g(5) = 0.5, a b of 3 moves to 5; were g(5) empty too, b would end at 6.
  if (b >= n || !empty(b)) return;
  while (b < n && empty(b)) ++b;
}

void DEFAULT_MAXIMUM_ITERATIONS(i8& maxiterations, i8 impute, i8 link1, i8 link2, i8 NSECT, i8 n, i8 b) {
  if (maxiterations != MAXIT_NOT_SET) return;
  if (impute > 0) {
    maxiterations = 11 * impute;
  } else if (link1 > 0 || link2 > 0) {
    maxiterations = 100;
  } else if (NSECT <= 1) {
    maxiterations = 10;
  } else {
    // The division is between integers and drops the remainder: n = 57 and b = 12 give 20 + 45 /
    // 10 = 24.
    maxiterations = 20 + (n - b) / 10;
  }
}

}  // namespace miv
