// Holds TAINV_INITIAL_VALUES (declared in relmat/pedigree/pedigree_record.hpp).

#include "relmat/pedigree/pedigree_record.hpp"

namespace miv {

// Empties a pedigree record at two depths: the reset leaves logdet standing, while the other
// function assigns a newly constructed record over everything.
void TAINVERSE::TAINV_RESET() noexcept {
  n_individuals = 0;
  has_selfing_levels = false;
  has_sex = false;
  inverted = false;
  uid.SAT_RESET();
  pedigree.release();
  values.release();
  inbreeding.release();
  SMTX.SPMT_RESET(true);
}

void TAINV_INITIAL_VALUES(TAINVERSE& record) noexcept { record = TAINVERSE{}; }

}  // namespace miv
