// Holds LINK_NAMES_STRUCTURES, LINK_STRUCTURE_COUNT, LINK_FIRST_STRUCTURE, STRUCTURE_KIND_NAME,
//   GROW_GAMMA_ARRAYS (declared in model/parameters/variance_structures.hpp).

#include "model/parameters/variance_structures.hpp"

#include "run/core_data_type.hpp"

namespace miv {

// Looks up structure kind names in the given table and enlarges the parameter vectors before new
// parameters are added.
std::string STRUCTURE_KIND_NAME(const STRUCTURE_NAME_TABLE& table, i8 kind) { return table.name(kind); }

void GROW_GAMMA_ARRAYS(ERROR_HANDLER& eh, i8 n, i8 ngamma, fvector<wp>& gammas, fvector<i8>& codes,
                       fvector<i8>* third) {
  MIV_ROUTINE(eh, "GROW_GAMMA_ARRAYS");
  const i8 want = ngamma + n;
  REALLOCATE_REAL_WP_1D(eh, gammas, {.new_size = want, .keep = true, .exact = false, .fill = 0.0});
  // A failure stops before the later arrays, while those already enlarged keep their new size, so
  // the caller must check eh.terminate before using the new entries.
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_1D(eh, codes, {.new_size = want, .keep = true, .exact = false, .fill = 0});
  if (eh.terminate) return;
  if (third != nullptr) REALLOCATE_INTEGER_I8B_1D(eh, *third, {.new_size = want + 1, .keep = true, .exact = false, .fill = 0});
}

}  // namespace miv
