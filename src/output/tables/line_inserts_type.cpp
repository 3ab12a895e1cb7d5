// Holds LITS_RESET (declared in output/tables/line_inserts_type.hpp).

#include "output/tables/line_inserts_type.hpp"

namespace miv {

void LITS_RESET(LINE_INSERTS& lits) {
  lits.n_inserts = 0;
  lits.inserts.reset();
}

}  // namespace miv
